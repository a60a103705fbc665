import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { Link, useLocation, useNavigate } from "react-router";
import { api } from "../api";
import { listen } from "../bridge";
import { RestoreProgressBar } from "../components/RestoreProgressBar";
import { routes } from "../frame/routes";
import { normaliseRestoreCode } from "../lib/code";
import { errorText, formatSize } from "../lib/format";
import { restoreErrorHint } from "../lib/restoreHints";
import { useSession } from "../session/SessionProvider";
import { initialRestore } from "../session/state";
import { EVENTS, type ProgressPayload } from "../types";

function phaseLabel(progress: ProgressPayload | null): string {
  if (!progress) return "Contacting the server";
  if (progress.phase === "downloading") return "Downloading the backup";
  if (progress.phase === "verifying") return "Checking that nothing was changed";
  return progress.phase;
}

export function RestoreCodeScreen() {
  const { restore, patchRestore, resetRestore } = useSession();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const [codeText, setCodeText] = useState("");
  const [shownCode, setShownCode] = useState(false);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<ProgressPayload | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<{ text: string; hint?: string } | null>(null);
  const lookupId = useRef<string | null>(null);
  // Cancel may be pressed before the lookup is asked for, when the shell knows no job to cancel yet.
  const cancelPressed = useRef(false);
  const shown = useRef(true);
  const currentPath = useRef(pathname);
  currentPath.current = pathname;
  const ids = { field: useId(), message: useId() };

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  // A session opened earlier but never applied is of no use once the user is back here.
  useEffect(() => {
    if (restore.sessionId && restore.status === "idle") {
      api.restoreDiscard(restore.sessionId);
      resetRestore();
    }
    // Checked once, when the screen is shown.
  }, []);

  const check = normaliseRestoreCode(codeText);

  const lookUp = async () => {
    if (!check.valid || busy) return;
    const id = crypto.randomUUID();
    lookupId.current = id;
    cancelPressed.current = false;
    setError(null);
    setNotice(null);
    setProgress(null);
    setBusy(true);
    // Hear the lookup's progress from its first event: register before asking for it.
    let unlisten: (() => void) | null = null;
    let listening = true;
    try {
      unlisten = await listen<ProgressPayload>(EVENTS.restoreProgress, (p) => {
        if (!listening || !shown.current) return;
        if (lookupId.current === null || p.job_id === lookupId.current) setProgress(p);
      });
    } catch {
      // Progress is a nicety; the lookup goes on without it.
    }
    try {
      if (cancelPressed.current) return;
      const opened = await api.restoreOpen(check.normalised, id);
      if (!shown.current || currentPath.current !== routes.restore) {
        api.restoreDiscard(opened.session_id);
        return;
      }
      patchRestore({ ...initialRestore(), sessionId: opened.session_id, opened });
      setCodeText("");
      navigate(routes.restorePreview);
    } catch (e) {
      if (!shown.current) return;
      const shownError = restoreErrorHint(errorText(e));
      if (shownError.text.toLowerCase().includes("cancelled")) setNotice(shownError.text);
      else setError(shownError);
    } finally {
      listening = false;
      unlisten?.();
      lookupId.current = null;
      if (shown.current) setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    lookUp();
  };

  const messageText = check.valid ? "Looks good." : (check.message ?? "");

  return (
    <>
      <h1>Restore: enter your code</h1>
      <p className="muted">
        Enter the 16-character code you got when you made the backup. Capitals, dashes and spaces do not matter.
      </p>
      <form className="card" aria-busy={busy} onSubmit={submit}>
        <label htmlFor={ids.field}>Backup code</label>
        <div className="row tight">
          <input
            id={ids.field}
            className="rs-code-input"
            type={shownCode ? "text" : "password"}
            value={codeText}
            disabled={busy}
            autoComplete="off"
            autoCorrect="off"
            spellCheck={false}
            autoCapitalize="characters"
            aria-invalid={check.invalid || undefined}
            aria-describedby={ids.message}
            onChange={(e) => setCodeText(e.target.value)}
          />
          <button
            type="button"
            className="button"
            aria-pressed={shownCode}
            disabled={busy}
            onClick={() => setShownCode((s) => !s)}
          >
            {shownCode ? "Hide" : "Show"}
          </button>
        </div>
        <p id={ids.message} className={check.invalid ? "rs-field-error" : "muted"} aria-live="polite">
          {messageText}
        </p>
        {busy && (
          <div className="rs-block" role="status">
            <div>{phaseLabel(progress)}</div>
            <RestoreProgressBar
              done={progress?.done_bytes ?? 0}
              total={progress?.total_bytes ?? 0}
              label={phaseLabel(progress)}
            />
            {progress && progress.total_bytes > 0 && (
              <p className="muted">
                {formatSize(progress.done_bytes)} of {formatSize(progress.total_bytes)}
              </p>
            )}
          </div>
        )}
        {notice && (
          <p className="notice" role="status">
            {notice}
          </p>
        )}
        <div aria-live="assertive">
          {error && (
            <div className="error">
              <p>{error.text}</p>
              {error.hint && <p>{error.hint}</p>}
            </div>
          )}
        </div>
        <div className="row">
          {busy ? (
            <button
              type="button"
              className="button"
              onClick={() => {
                cancelPressed.current = true;
                api.restoreCancel(lookupId.current);
              }}
            >
              Cancel
            </button>
          ) : (
            <>
              <button type="submit" className="button primary" disabled={!check.valid}>
                Look up backup
              </button>
              <Link className="button" to={routes.home}>
                Back
              </Link>
            </>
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
