import { useEffect, useState } from "react";
import { Navigate, useNavigate } from "react-router";
import { api } from "../../api";
import { AlertMessage } from "../../components/AlertMessage";
import { routes, type BackupListRouteState } from "../../routes";
import { formatCode } from "../../lib/code";
import { errorText, formatSize, percent, timeLeftText, WAITING_FOR_SERVER } from "../../lib/format";
import { useSession } from "../../session/SessionProvider";
import type { JobStatus } from "../../session/state";
import { useBackupProgress } from "../../stores/backupProgress";
import { usePageStores } from "../../stores/PageStores";
import { CodeCopyButton } from "./codeAtStake";

const PHASES = [
  { phase: "packing", label: "Packing" },
  { phase: "uploading", label: "Uploading" },
  { phase: "finalizing", label: "Finalizing" },
];

function PhaseList({ current }: { current: number }) {
  return (
    <ol className="bk-phases" aria-label="Backup phases">
      {PHASES.map(({ phase, label }, i) => {
        const state = current >= 0 && i < current ? "done" : i === current ? "active" : "todo";
        return (
          <li key={phase} className={`bk-phase ${state}`} aria-current={state === "active" ? "step" : undefined}>
            <span aria-hidden="true">{state === "done" ? "✓" : i + 1}</span> {label}
            <span className="bk-sr">{state === "done" ? " (done)" : state === "active" ? " (in progress)" : ""}</span>
          </li>
        );
      })}
    </ol>
  );
}

function heading(isUpdate: boolean, status: JobStatus): string {
  if (status === "error") return isUpdate ? "Update failed" : "Backup failed";
  if (status === "cancelled") return isUpdate ? "Update stopped" : "Backup stopped";
  return isUpdate ? "Updating your backup" : "Backing up";
}

export function BackupProgressScreen() {
  const { backup, patchBackup } = useSession();
  const { backupProgress } = usePageStores();
  const snap = useBackupProgress(backupProgress);
  const navigate = useNavigate();
  const [subscribeError, setSubscribeError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [cancelling, setCancelling] = useState(false);
  const [cancelError, setCancelError] = useState<string | null>(null);

  useEffect(() => {
    backupProgress.subscribe(patchBackup).catch((e) => setSubscribeError(errorText(e)));
  }, [backupProgress, patchBackup]);

  const failed = backup.status === "error";
  const ended = failed || backup.status === "cancelled";
  const stalled = !ended && snap.stalled;
  // Once the backup has ended its code is kept only when the upload had started, for an update with it
  // resumes the upload; stopped before that, there is nothing to resume. An update runs under the code the user
  // just typed: while it runs there is no new code to save.
  const keptCode = backup.code && (ended ? snap.uploadStarted : !backup.isUpdate) ? backup.code : null;

  useEffect(() => {
    if (backup.status === "done") navigate(routes.backupCode, { replace: true });
    else if (backup.status === "cancelled" && !keptCode) {
      const state: BackupListRouteState = { note: backup.error ?? "Cancelled." };
      navigate(routes.backupList, { replace: true, state });
    }
  }, [backup.status, keptCode, backup.error, navigate]);

  if (backup.status === "idle") return <Navigate to={routes.home} replace />;

  const pct = percent(snap.done, snap.total);
  const current = PHASES.findIndex((p) => p.phase === snap.phase);
  const secondsLeft = snap.rate !== null && snap.rate > 0 && snap.total > snap.done ? (snap.total - snap.done) / snap.rate : undefined;

  const stop = async () => {
    if (!backup.jobId) return;
    setCancelling(true);
    setConfirming(false);
    try {
      await api.cancelJob(backup.jobId);
    } catch (e) {
      setCancelError(errorText(e));
      setCancelling(false);
    }
  };

  return (
    <>
      <h1>{heading(backup.isUpdate, backup.status)}</h1>
      {ended && (
        <AlertMessage kind={failed ? "error" : "notice"}>
          {backup.error ?? (failed ? "The backup failed." : "The backup was stopped.")}
        </AlertMessage>
      )}
      {subscribeError && <AlertMessage onDismiss={() => setSubscribeError(null)}>{subscribeError}</AlertMessage>}
      {keptCode && (
        <section className="card bk-codecard">
          <h2>{ended ? "Your code (kept so you can resume)" : "Your code is ready"}</h2>
          <p className="muted">
            {ended
              ? "The backup did not finish. To continue it, start an update with this same code. Without the code nothing can be restored."
              : "Save it now, the backup is still being uploaded. Without it nothing can be restored."}
          </p>
          <div className="row">
            <span className="bk-code-mono">{formatCode(keptCode)}</span>
            <CodeCopyButton code={keptCode} />
          </div>
        </section>
      )}
      {ended && (
        <div className="row">
          <button type="button" className="button primary" onClick={() => navigate(routes.backupList)}>
            Back to the list
          </button>
        </div>
      )}
      {!ended && (
        <section className="card">
          <PhaseList current={current} />
          <div
            className={pct === undefined ? "progress-bar indeterminate" : "progress-bar"}
            role="progressbar"
            aria-label="Backup progress"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={pct}
          >
            <div className="progress-fill" style={pct === undefined ? undefined : { width: `${pct}%` }} />
          </div>
          <p className="bk-stats muted" aria-live="polite">
            <span>
              {pct === undefined ? "Working..." : `${pct}%`}
              {snap.total > 0 && ` · ${formatSize(snap.done)} of ${formatSize(snap.total)}`}
            </span>
            {stalled ? (
              <span>{WAITING_FOR_SERVER}</span>
            ) : (
              <>
                {snap.rate !== null && <span>{formatSize(snap.rate)}/s</span>}
                {secondsLeft !== undefined && <span>{timeLeftText(secondsLeft)}</span>}
              </>
            )}
          </p>
          <p className="bk-message" aria-live="polite">
            {snap.message || "Starting..."}
          </p>
          {cancelError && <AlertMessage onDismiss={() => setCancelError(null)}>{cancelError}</AlertMessage>}
          <div className="row">
            {confirming ? (
              <div role="group" aria-label="Confirm cancel" className="row tight">
                <span>Stop this backup?</span>
                <button type="button" className="button danger" autoFocus onClick={stop}>
                  Yes, stop
                </button>
                <button type="button" className="button" onClick={() => setConfirming(false)}>
                  Keep going
                </button>
              </div>
            ) : (
              <button
                type="button"
                className="button"
                disabled={cancelling || !backup.jobId}
                onClick={() => setConfirming(true)}
              >
                {cancelling ? "Cancelling..." : "Cancel"}
              </button>
            )}
          </div>
          <p className="muted">A started upload can be continued later: start an update with the same code.</p>
        </section>
      )}
    </>
  );
}
