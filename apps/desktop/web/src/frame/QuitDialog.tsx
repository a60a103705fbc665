import { api } from "../api";

export function QuitDialog({ onClose }: { onClose: () => void }) {
  return (
    <div className="overlay">
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="quit-title">
        <h2 id="quit-title">Quit while a job is running?</h2>
        <p>
          Quitting stops the current backup or restore and cleans up temporary files. An interrupted upload can be
          resumed later with the same code.
        </p>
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
