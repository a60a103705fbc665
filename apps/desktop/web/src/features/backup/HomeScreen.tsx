import { useEffect, useState } from "react";
import { Link, useNavigate } from "react-router";
import { api } from "../../api";
import { AlertMessage } from "../../components/AlertMessage";
import { routes, type BackupListRouteState } from "../../routes";
import { errorText, formatDate, formatSize } from "../../lib/format";
import { useSession } from "../../session/SessionProvider";
import type { PendingUpload, RememberedFolder } from "../../types";

// With every part on the server the completion may still be missing, or it may have reached the server with only
// its answer lost: the next run finds out which. Until the completion is done the server holds what it held before
// the upload: nothing for a new backup, the previous version for an update.
function resumeText(upload: PendingUpload): string {
  const update = upload.kind === "update";
  const what = `${update ? "Update" : "Backup"} of ${formatSize(upload.size_bytes)}`;
  const started = `(started ${formatDate(upload.started)})`;
  if (upload.total_parts > 0 && upload.parts_done >= upload.total_parts)
    return `${what}, all ${upload.total_parts} parts uploaded ${started}. The completion may be missing, or it reached the server and only its answer was lost: Continue with the same code makes sure the ${
      update ? "update is complete. Until then a restore may bring back the backup as it was before this update." : "backup is complete."
    }`;
  return `${what}, ${upload.parts_done} of ${upload.total_parts} parts uploaded ${started}. It continues where it stopped when you start an update with the same code.`;
}

function ResumeBox({ upload }: { upload: PendingUpload }) {
  const navigate = useNavigate();
  const state: BackupListRouteState = { resume: true };
  return (
    <section className="bk-resume" aria-label="Interrupted upload">
      <div>
        <strong>An upload was interrupted.</strong>
        <div className="muted">{resumeText(upload)}</div>
      </div>
      <button type="button" className="button" onClick={() => navigate(routes.backupList, { state })}>
        Continue
      </button>
    </section>
  );
}

function FolderRow({ folder, onRemove }: { folder: RememberedFolder; onRemove: () => void }) {
  return (
    <li>
      <div>
        <div className="bk-path">{folder.path}</div>
        <div className="bk-sub muted">
          {!folder.exists && <span className="bk-badge warn">folder missing</span>}{" "}
          {folder.last_backup === null ? "Not backed up yet" : `Last backup ${formatDate(folder.last_backup)}`}
        </div>
      </div>
      <button type="button" className="button" aria-label={`Remove ${folder.path} from the list`} onClick={onRemove}>
        Remove
      </button>
    </li>
  );
}

export function HomeScreen() {
  const { backupChecked, runningJob } = useSession();
  const [folders, setFolders] = useState<RememberedFolder[] | null>(null);
  const [upload, setUpload] = useState<PendingUpload | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let shown = true;
    api.listRememberedFolders().then(
      (list) => shown && setFolders(list),
      (e) => {
        if (!shown) return;
        setFolders([]);
        setError(errorText(e));
      },
    );
    api.getResumeStatus().then(
      (status) => shown && setUpload(status.interrupted ? (status.uploads[0] ?? null) : null),
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, []);

  const remove = (path: string) => {
    api.removeFolder(path).then(setFolders, (e) => setError(errorText(e)));
  };

  return (
    <>
      <h1>zembra</h1>
      <p className="muted">Back up your working environment to a code, or bring it back on another PC.</p>
      {error && <AlertMessage onDismiss={() => setError(null)}>{error}</AlertMessage>}
      {/* The upload of a backup that still runs is not interrupted; until the shell has said which backup it keeps,
          a page loaded anew cannot tell. */}
      {upload && backupChecked && runningJob !== "backup" && <ResumeBox upload={upload} />}
      <div className="bk-actions">
        <Link className="button primary bk-big" to={routes.backupList}>
          <span className="bk-big-title">Back up this PC</span>
          <span className="bk-big-sub">Pick folders, get a code</span>
        </Link>
        <Link className="button bk-big" to={routes.restore}>
          <span className="bk-big-title">Restore on this PC</span>
          <span className="bk-big-sub">Enter a code to bring everything back</span>
        </Link>
      </div>
      <h2>Remembered folders</h2>
      {folders === null ? (
        <p className="muted" role="status">
          Loading...
        </p>
      ) : folders.length === 0 ? (
        <p className="muted">No folders yet. Add some when you start a backup; they are remembered for next time.</p>
      ) : (
        <ul className="bk-folders">
          {folders.map((folder) => (
            <FolderRow key={folder.path} folder={folder} onRemove={() => remove(folder.path)} />
          ))}
        </ul>
      )}
    </>
  );
}
