import { useEffect, useState, type ReactNode } from "react";
import { Navigate, useNavigate } from "react-router";
import { useGuardedLeave, useLeaveGuard } from "../../components/leaveGuard";
import { routes } from "../../routes";
import { formatCode } from "../../lib/code";
import { formatSize, plural } from "../../lib/format";
import { leaveTimer } from "../../lib/leaveTimer";
import { useSession } from "../../session/SessionProvider";
import { usePageStores } from "../../stores/PageStores";
import { CodeCopyButton, useCodeAtStake } from "./codeAtStake";

const NAMES_SHOWN = 10;
const leaving = leaveTimer();

export function BackupCodeScreen() {
  const { backup, resetBackup, setSelection } = useSession();
  const { backupProgress } = usePageStores();
  const navigate = useNavigate();
  const [hidden, setHidden] = useState(false);
  const { unsaved } = useCodeAtStake();
  const [pendingLeave, setPendingLeave] = useState<(() => void) | null>(null);
  const guardedLeave = useGuardedLeave();

  // Until the code of a new backup has been copied, every way out of this screen asks first: the code cannot be
  // shown again.
  useLeaveGuard((leave) => {
    if (!unsaved) return false;
    setPendingLeave(() => leave);
    return true;
  });

  // The code leaves the page with this screen, however the screen is left.
  useEffect(() => {
    leaving.shown();
    return () => leaving.left(() => resetBackup());
  }, [resetBackup]);

  const code = backup.code ?? backup.summary?.code ?? null;
  if (!code) return <Navigate to={routes.home} replace />;
  const summary = backup.summary;
  if (!summary) return null;

  const shownCode = formatCode(code);
  const names = summary.item_names.slice(0, NAMES_SHOWN);
  const more = summary.item_names.length - names.length;

  // The code's copy button takes the focus wherever it is drawn: saving the code is what this screen is for.
  const copyButton = (beside: ReactNode) => (
    <CodeCopyButton code={code} autoFocus beside={beside} />
  );

  const done = () =>
    guardedLeave(() => {
      resetBackup();
      setSelection(null);
      backupProgress.reset();
      navigate(routes.home, { replace: true });
    });

  return (
    <>
      <h1>{backup.isUpdate ? "Backup updated" : "Your backup is ready"}</h1>
      {backup.isUpdate && <p>This backup was updated; your code did not change.</p>}
      <section className="card">
        <input
          className={hidden ? "bk-code-big blurred" : "bk-code-big"}
          readOnly
          value={hidden ? "XXXX-XXXX-XXXX-XXXX" : shownCode}
          aria-label={hidden ? "Backup code (hidden)" : "Backup code"}
          // A text box does not honour whole-text selection styles, so one click selects the code here.
          onClick={(e) => !hidden && e.currentTarget.select()}
        />
        <div className="row">
          {copyButton(
            <button type="button" className="button" aria-pressed={hidden} onClick={() => setHidden((h) => !h)}>
              {hidden ? "Show code" : "Hide code"}
            </button>,
          )}
        </div>
      </section>
      <div className="bk-warning">
        <strong>Keep this code safe.</strong> This code is the only way to restore. There is no account and no recovery:
        if you lose it, the backup cannot be opened by anyone. Keep it somewhere safe, not in the folders you backed up.
      </div>
      {summary.expires_note && <p className="muted bk-expiry">{summary.expires_note}</p>}
      <section className="card">
        <h2>Summary</h2>
        <dl className="facts">
          <dt>Size</dt>
          <dd>{formatSize(summary.bytes)}</dd>
          <dt>Items</dt>
          <dd>{summary.items}</dd>
          {summary.changes && (
            <>
              <dt>Changes</dt>
              <dd>{summary.changes}</dd>
            </>
          )}
          {summary.resumed && (
            <>
              <dt>Upload</dt>
              <dd>Continued from an interrupted upload</dd>
            </>
          )}
        </dl>
        {names.length > 0 && (
          <>
            <h3 className="bk-h3">Backed up</h3>
            <ul className="bk-names">
              {names.map((name, i) => (
                <li key={i}>{name}</li>
              ))}
              {more > 0 && <li className="muted">and {more} more</li>}
            </ul>
          </>
        )}
        {summary.warnings.length > 0 && (
          <>
            <h3 className="bk-h3">{plural(summary.warnings.length, "warning")}</h3>
            <ul className="bk-names">
              {summary.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          </>
        )}
      </section>
      {pendingLeave ? (
        <div role="group" aria-label="Confirm leaving" className="bk-warning">
          <p>
            <strong>You have not copied the code.</strong> Leaving this screen removes it from this app and it cannot
            be shown again.
          </p>
          <div className="row">
            {copyButton(
              <>
                <button type="button" className="button danger" onClick={() => pendingLeave()}>
                  Leave
                </button>
                <button type="button" className="button" onClick={() => setPendingLeave(null)}>
                  Stay
                </button>
              </>,
            )}
          </div>
        </div>
      ) : (
        <div className="row">
          <button type="button" className="button primary" onClick={done}>
            Done
          </button>
          <span className="muted">Leaving this screen removes the code from this app. Make sure you saved it.</span>
        </div>
      )}
    </>
  );
}
