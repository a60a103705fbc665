import { Navigate } from "react-router";
import { CopyButton } from "../../components/CopyButton";
import { formatRestoreReport } from "../../lib/report";
import { routes } from "../../routes";
import { ReportBody } from "./ReportBody";
import { useRestoreReport } from "./useRestoreReport";

const BANNERS: Record<string, { cls: string; title: string }> = {
  done: { cls: "ok", title: "Restore finished" },
  interrupted: { cls: "warn", title: "Restore was interrupted" },
};

export function RestoreReportScreen() {
  const { report, error, target, done } = useRestoreReport();
  if (!report && !error) return <Navigate to={routes.home} replace />;

  const outcome = report?.outcome ?? "failed";
  const banner = BANNERS[outcome] ?? { cls: "bad", title: "Restore failed" };

  return (
    <>
      <h1>Restore report</h1>
      <div className={`rs-banner ${banner.cls}`} role="status">
        <strong>{banner.title}</strong>
        {report?.aborted && <p>{report.aborted}</p>}
        {error && <p>{error}</p>}
        {outcome !== "done" && <p>Files that were already written stay in place, and nothing was deleted.</p>}
      </div>
      {report && <ReportBody report={report} />}
      {target && (
        <p>
          Target folder: <span className="rs-path">{target}</span> <CopyButton kind="text" text={target} label="Copy path" />
        </p>
      )}
      <div className="row">
        <CopyButton kind="text" text={formatRestoreReport(report, error, target)} label="Copy report" />
        <button type="button" className="button primary" onClick={done}>
          Done
        </button>
      </div>
    </>
  );
}
