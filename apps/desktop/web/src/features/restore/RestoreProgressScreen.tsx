import { useEffect, useState } from "react";
import { Navigate, useNavigate } from "react-router";
import { api } from "../../api";
import { RestoreProgressBar } from "../../components/RestoreProgressBar";
import { routes } from "../../routes";
import { formatSize } from "../../lib/format";
import { useSession } from "../../session/SessionProvider";
import { restoreStatusOf } from "../../session/state";
import { usePageStores } from "../../stores/PageStores";
import { useRestoreRun } from "../../stores/restoreRun";

const PHASES = [
  { phase: "applying", label: "Writing files" },
  { phase: "repos", label: "Repositories" },
  { phase: "extensions", label: "Extensions" },
];

export function RestoreProgressScreen() {
  const { restore, patchRestore } = useSession();
  const { restoreRun } = usePageStores();
  const run = useRestoreRun(restoreRun);
  const navigate = useNavigate();
  const [confirming, setConfirming] = useState(false);
  const [stopAsked, setStopAsked] = useState(false);

  useEffect(() => {
    if (run.report) {
      patchRestore({ status: restoreStatusOf(run.report), report: run.report, error: null });
      navigate(routes.restoreReport, { replace: true });
    } else if (run.error) {
      patchRestore({ status: run.error.cancelled ? "cancelled" : "error", error: run.error.message });
      navigate(routes.restoreReport, { replace: true });
    }
  }, [run.report, run.error, patchRestore, navigate]);

  if (!run.started && !restore.jobId) return <Navigate to={routes.home} replace />;

  const progress = run.progress;
  const current = progress ? PHASES.findIndex((p) => p.phase === progress.phase) : -1;
  const message = progress?.message || "Starting";
  const total = progress?.total_bytes ?? 0;
  const done = progress?.done_bytes ?? 0;

  const stop = () => {
    setStopAsked(true);
    setConfirming(false);
    api.restoreCancel(run.jobId ?? restore.jobId ?? null);
  };

  return (
    <>
      <h1>Restoring</h1>
      <ol className="rs-phases" aria-label="Phases">
        {PHASES.map(({ phase, label }, i) => {
          const isDone = current >= 0 && i < current;
          const isNow = i === current;
          return (
            <li key={phase} className={isDone ? "done" : isNow ? "now" : undefined} aria-current={isNow ? "step" : undefined}>
              {label}
              {isDone && " (done)"}
            </li>
          );
        })}
      </ol>
      <section className="card" role="status" aria-live="polite">
        <p>{stopAsked ? "Stopping after the current step..." : message}</p>
        <RestoreProgressBar done={done} total={total} label={message} />
        {total > 0 &&
          (progress?.phase === "applying" ? (
            <p className="muted">
              {formatSize(done)} of {formatSize(total)}
            </p>
          ) : (
            <p className="muted">
              Step {Math.min(done + 1, total)} of {total}
            </p>
          ))}
      </section>
      {confirming ? (
        <section
          className="card rs-confirm"
          role="alertdialog"
          aria-labelledby="rs-stop-title"
          aria-describedby="rs-stop-text"
        >
          <h2 id="rs-stop-title">Stop the restore?</h2>
          <p id="rs-stop-text">
            Files that were already written stay where they are, and nothing is deleted. The restore stops after the
            current step, and the report shows what was done and what was not.
          </p>
          <div className="row">
            <button type="button" className="button danger" onClick={stop} autoFocus>
              Yes, stop
            </button>
            <button type="button" className="button" onClick={() => setConfirming(false)}>
              Keep restoring
            </button>
          </div>
        </section>
      ) : (
        <div className="row">
          <button type="button" className="button" disabled={stopAsked} onClick={() => setConfirming(true)}>
            Cancel restore
          </button>
        </div>
      )}
    </>
  );
}
