import { useEffect, useRef } from "react";
import { api } from "../api";
import { CopyButton } from "../components/CopyButton";
import { formatCode } from "../lib/code";
import { useSession } from "../session/SessionProvider";

export function QuitDialog({ onClose }: { onClose: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  const { backup } = useSession();
  // A backup that finished while the dialog was open has a code nobody has seen yet; quitting would lose it.
  const code = backup.status === "done" ? backup.code : null;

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
        <h2 id="quit-title">Quit while a job is running?</h2>
        <p>
          Quitting stops the current backup or restore and cleans up temporary files. An interrupted upload can be
          resumed later with the same code.
        </p>
        {code && (
          <div className="bk-warning">
            <p>
              <strong>Your backup has finished.</strong> Its code is removed when the app quits and cannot be shown
              again. Copy it first:
            </p>
            <div className="row">
              <span className="bk-code-mono">{formatCode(code)}</span>
              <CopyButton kind="code" label="Copy code" text={formatCode(code)} />
            </div>
          </div>
        )}
        <div className="row end">
          <button type="button" className="button" onClick={onClose} autoFocus>
            Keep working
          </button>
          <button type="button" className="button danger" onClick={() => api.exitApp()}>
            Stop and quit
          </button>
        </div>
      </div>
    </div>
  );
}
