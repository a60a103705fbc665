import { useEffect, useId, useRef, type FormEvent } from "react";
import { Link, useNavigate } from "react-router";
import { CodeField } from "../../components/CodeField";
import { RestoreProgressBar } from "../../components/RestoreProgressBar";
import { formatSize, WAITING_FOR_SERVER } from "../../lib/format";
import { useEscape } from "../../lib/useEscape";
import { routes } from "../../routes";
import type { ProgressPayload } from "../../types";
import { useRestoreLookup, type LookupError } from "./useRestoreLookup";

function phaseLabel(progress: ProgressPayload | null): string {
  if (!progress) return "Contacting the server";
  if (progress.phase === "downloading") return "Downloading the backup";
  if (progress.phase === "verifying") return "Checking that nothing was changed";
  return progress.phase;
}

function LookupProgress({ progress, stalled }: { progress: ProgressPayload | null; stalled: boolean }) {
  return (
    <div className="rs-block" role="status">
      <div>{phaseLabel(progress)}</div>
      <RestoreProgressBar done={progress?.done_bytes ?? 0} total={progress?.total_bytes ?? 0} label={phaseLabel(progress)} />
      {progress && progress.total_bytes > 0 && (
        <p className="muted">
          {formatSize(progress.done_bytes)} of {formatSize(progress.total_bytes)}
        </p>
      )}
      {stalled && <p className="muted">{WAITING_FOR_SERVER}</p>}
    </div>
  );
}

function LookupErrorBox({ error }: { error: LookupError | null }) {
  return (
    <div aria-live="assertive">
      {error && (
        <div className="error">
          <p>{error.text}</p>
          {error.hint && <p>{error.hint}</p>}
        </div>
      )}
    </div>
  );
}

export function RestoreCodeScreen() {
  const { codeText, edit, check, busy, progress, stalled, notice, error, lookUp, cancel } = useRestoreLookup();
  const messageId = useId();
  const field = useRef<HTMLInputElement>(null);
  const navigate = useNavigate();
  // Escape does what the button beside "Look up backup" does.
  useEscape(busy ? cancel : () => navigate(routes.home));

  // After a failed lookup the user corrects the code: the focus goes back to it.
  useEffect(() => {
    if (error && !busy) field.current?.focus();
  }, [error, busy]);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    lookUp();
  };

  // A code the server refused, or could not be asked about, does not look good.
  const messageText = check.valid ? (error ? "" : "Looks good.") : (check.message ?? "");

  return (
    <>
      <h1>Restore: enter your code</h1>
      <p className="muted">
        Enter the 16-character code you got when you made the backup. Capitals, dashes and spaces do not matter.
      </p>
      <form className="card" aria-busy={busy} onSubmit={submit}>
        <CodeField
          className="rs-code-input"
          value={codeText}
          disabled={busy}
          invalid={check.invalid}
          describedBy={messageId}
          onChange={edit}
          inputRef={field}
          autoFocus
        />
        <p id={messageId} className={check.invalid ? "rs-field-error" : "muted"} aria-live="polite">
          {messageText}
        </p>
        {busy && <LookupProgress progress={progress} stalled={stalled} />}
        {notice && (
          <p className="notice" role="status">
            {notice}
          </p>
        )}
        <LookupErrorBox error={error} />
        <div className="row">
          {/* The primary button keeps its place, so a double click on Cancel does not start a lookup. */}
          <button type="submit" className="button primary" disabled={!check.valid || busy}>
            Look up backup
          </button>
          {busy ? (
            <button type="button" className="button" onClick={cancel}>
              Cancel
            </button>
          ) : (
            <Link className="button" to={routes.home}>
              Back
            </Link>
          )}
        </div>
      </form>
      <p className="muted">
        The code is only kept in memory while you restore. Nothing is written to your computer until you approve the
        preview.
      </p>
    </>
  );
}
