import { useId } from "react";
import { AlertMessage } from "../../components/AlertMessage";
import { formatCode } from "../../lib/code";
import { CodeCopyButton } from "./codeAtStake";
import { ItemGroup } from "./ItemGroup";
import { AddFolderCard, groupItems, HistorySwitch, Totals } from "./SelectionParts";
import { UpdateCodeForm } from "./UpdateCodeForm";
import { useBackupList } from "./useBackupList";

// Asked before a start that would drop the code of a stopped upload the user has not copied.
function ConfirmStart({ code, onStart, onCancel }: { code: string; onStart: () => void; onCancel: () => void }) {
  return (
    <div role="group" aria-label="Confirm start" className="bk-warning">
      <p>
        <strong>You have not copied the code of the stopped backup.</strong> Starting another backup removes it from
        this app, and the stopped upload can only be continued with it.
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
        />
      )}
      {list.heldCode && <ConfirmStart code={list.heldCode} onStart={list.startAnyway} onCancel={list.keepHeldCode} />}
    </>
  );
}
