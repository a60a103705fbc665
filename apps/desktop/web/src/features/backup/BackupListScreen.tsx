import { useEffect, useId, useRef } from "react";
import { AlertMessage } from "../../components/AlertMessage";
import { formatCode } from "../../lib/code";
import { CodeCopyButton } from "./codeAtStake";
import { ItemGroup } from "./ItemGroup";
import { AddFolderCard, groupItems, HistorySwitch, Totals } from "./SelectionParts";
import { UpdateCodeForm } from "./UpdateCodeForm";
import { useBackupList } from "./useBackupList";

// The start question's words by what the code belongs to; its first line as it stands before and after a copy.
const CONFIRM_START = {
  finished: {
    notCopied: "You have not copied the code of the finished backup.",
    copied: "You have copied the code of the finished backup.",
    loss: "Starting another backup removes it from this app, and without it the backup cannot be restored.",
  },
  stopped: {
    notCopied: "You have not copied the code of the stopped backup.",
    copied: "You have copied the code of the stopped backup.",
    loss: "Starting another backup removes it from this app, and the stopped upload can only be continued with it.",
  },
};

// Asked before a start that would drop the code of a finished backup, or of a stopped upload, that the user has not
// copied. A copy made here leaves the question open, no longer saying the code was not copied.
function ConfirmStart({
  code,
  finished,
  copied,
  onStart,
  onCancel,
}: {
  code: string;
  finished: boolean;
  copied: boolean;
  onStart: () => void;
  onCancel: () => void;
}) {
  const words = finished ? CONFIRM_START.finished : CONFIRM_START.stopped;
  return (
    <div role="group" aria-label="Confirm start" className="bk-warning">
      <p>
        <strong>{copied ? words.copied : words.notCopied}</strong> {words.loss}
      </p>
      <div className="row">
        <span className="bk-code-mono">{formatCode(code)}</span>
        <CodeCopyButton
          code={code}
          autoFocus
          beside={
            <>
              <button type="button" className="button danger" onClick={onStart}>
                Start anyway
              </button>
              <button type="button" className="button" onClick={onCancel}>
                Cancel
              </button>
            </>
          }
        />
      </div>
    </div>
  );
}

function NothingFound() {
  return (
    <p className="muted">
      Nothing found yet. Add a folder above: a repo, or a parent folder such as <code>dev</code>, whose repos are all
      listed.
    </p>
  );
}

export function BackupListScreen() {
  const list = useBackupList();
  const { selection, busy } = list;
  const reasonId = useId();
  const codeField = useRef<HTMLInputElement>(null);

  // Opened by Home's "Continue", the screen is there for the update form's code field, which takes the focus: keep it
  // in view, also once the scan's list, drawn above it, has pushed it down. Not once the user has moved on from it.
  const listShown = selection !== null;
  useEffect(() => {
    const field = codeField.current;
    if (list.resumed && field && field === document.activeElement) field.scrollIntoView({ block: "center" });
  }, [list.resumed, listShown, list.scanning]);

  const groups = selection ? groupItems(selection.items) : null;
  const listed = groups ? [...groups.folders, ...groups.configs, ...groups.other] : [];
  const ticked = listed.filter((item) => item.included).length;
  const startReason = ticked === 0 ? "Tick at least one item to back up." : null;

  return (
    <>
      <h1>Folders and configs</h1>
      <p className="muted">
        Add the folders you work in. Configs are found automatically. Everything is encrypted on this PC before it is
        uploaded.
      </p>
      {list.notice && (
        <AlertMessage kind="notice" onDismiss={list.dismissNotice}>
          {list.notice}
        </AlertMessage>
      )}
      {list.error && <AlertMessage onDismiss={list.dismissError}>{list.error}</AlertMessage>}
      {list.runningNotice && (
        <AlertMessage kind="notice" onDismiss={list.dismissRunningNotice}>
          A {list.runningNotice} is already running.{" "}
          <button type="button" className="button" onClick={list.openProgress}>
            Open progress
          </button>
        </AlertMessage>
      )}
      <AddFolderCard busy={busy} placeholder={list.examples?.folder} onPick={list.pick} onAddPath={list.addPath} />
      {list.scanning && (
        <p className="muted" role="status">
          Scanning...
        </p>
      )}
      {list.noFolders && !selection && <NothingFound />}
      {selection && groups && (
        <>
          <div aria-busy={busy}>
            {selection.items.length === 0 && <NothingFound />}
            <ItemGroup title="Folders and repos" items={groups.folders} busy={busy} onToggle={list.toggle} />
            <ItemGroup title="Configs and extensions" items={groups.configs} busy={busy} onToggle={list.toggle} />
            <ItemGroup title="Other" items={groups.other} busy={busy} onToggle={list.toggle} />
            {selection.history.found && <HistorySwitch history={selection.history} busy={busy} onChange={list.setHistory} />}
          </div>
          {selection.warnings.length > 0 && (
            <ul className="bk-warn-list notice">
              {selection.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          )}
          <Totals totals={selection.totals} />
          <div className="row">
            <button
              type="button"
              className="button primary"
              disabled={busy || startReason !== null}
              aria-describedby={startReason ? reasonId : undefined}
              onClick={() => list.start("new")}
            >
              Start backup
            </button>
            <button
              type="button"
              className="button"
              aria-expanded={list.updateOpen}
              disabled={busy || ticked === 0}
              onClick={() => list.setUpdateOpen((open) => !open)}
            >
              Update an existing backup with its code
            </button>
            {startReason && (
              <span id={reasonId} className="muted">
                {startReason}
              </span>
            )}
          </div>
        </>
      )}
      {list.updateOpen && (
        <UpdateCodeForm
          busy={busy}
          onSubmit={(code) => list.start("update_with_code", code)}
          onCancel={() => list.setUpdateOpen(false)}
          fieldRef={codeField}
        />
      )}
      {list.heldCode && (
        <ConfirmStart
          code={list.heldCode}
          finished={list.heldFinished}
          copied={list.heldCopied}
          onStart={list.startAnyway}
          onCancel={list.keepHeldCode}
        />
      )}
    </>
  );
}
