import { useEffect, useRef } from "react";
import { api } from "../api";
import { CodeCopyButton, useCodeAtStake } from "../features/backup/codeAtStake";
import { formatCode } from "../lib/code";
import { useSession } from "../session/SessionProvider";

// Asked on every close the shell refused: while a job runs, or while the page holds a backup code the user has not
// copied (quitting would lose it: it cannot be shown again, and a stopped upload resumes only with it). `shellJob` is
// whether the shell said it runs a job for this close (null: it said nothing).
export function QuitDialog({ shellJob, onClose }: { shellJob: boolean | null; onClose: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  const { jobRunning, lookupRunning } = useSession();
  const { code, unsaved } = useCodeAtStake();
  // A restore lookup is a job too. The shell's word counts as well, so that the page asks as the window does: a page
  // loaded anew knows nothing of a restore (or its lookup) that runs. Once the job has ended, only the code is at
  // stake. Without the shell's word, a close refused with no code at stake here reads as one refused for a job.
  const forJob = jobRunning || lookupRunning || (shellJob ?? !code);
  const title = forJob ? "Quit while a job is running?" : unsaved ? "Quit without copying the code?" : "Quit now?";

  // A modal dialog: Escape closes it, and Tab and Shift+Tab go round its buttons without leaving it.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onClose();
        return;
      }
      if (e.key !== "Tab" || !dialog.current) return;
      const buttons = Array.from(dialog.current.querySelectorAll("button"));
      const first = buttons[0];
      const last = buttons[buttons.length - 1];
      const inside = dialog.current.contains(document.activeElement);
      if (e.shiftKey && (document.activeElement === first || !inside)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (document.activeElement === last || !inside)) {
        e.preventDefault();
        first.focus();
      }
    };
    // Taken before the screens' own keys, so that Escape closes the dialog and does not also leave the screen.
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [onClose]);

  return (
    <div className="overlay">
      <div ref={dialog} className="dialog" role="dialog" aria-modal="true" aria-labelledby="quit-title">
        <h2 id="quit-title">{title}</h2>
        {forJob && (
          <p>
            Quitting stops the current backup or restore and cleans up temporary files. An interrupted upload can be
            resumed later with the same code.
          </p>
        )}
        {code && (
          <div className="bk-warning">
            <p>The backup code is removed when the app quits and cannot be shown again. Copy it first:</p>
            <div className="row">
              <span className="bk-code-mono">{formatCode(code)}</span>
              <CodeCopyButton code={code} />
            </div>
          </div>
        )}
        <div className="row end">
          <button type="button" className="button" onClick={onClose} autoFocus>
            Keep working
          </button>
          <button type="button" className="button danger" onClick={() => api.exitApp()}>
            {forJob ? "Stop and quit" : "Quit"}
          </button>
        </div>
      </div>
    </div>
  );
}
