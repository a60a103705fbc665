import { FoldList, LineList } from "../../components/lists";
import { plural } from "../../lib/format";
import { pathNoteText } from "../../lib/report";
import type { RepoReport, RestoreReport } from "../../types";

const BAD_REPO = ["failed", "incomplete", "interrupted"];

function RepoReportRow({ repo }: { repo: RepoReport }) {
  const bad = BAD_REPO.includes(repo.status);
  return (
    <li className={bad ? "rs-repo-bad" : undefined}>
      <div className="rs-itemname">
        <strong>{repo.dir_name}</strong>
        {bad && (
          <span className="rs-badge rs-incomplete">
            {repo.status === "failed" ? "incomplete: failed" : `incomplete: ${repo.status}`}
          </span>
        )}
      </div>
      <div>{repo.summary}</div>
      {repo.backed_up && <div className="muted">Old folder kept at {repo.backed_up}</div>}
      {bad && repo.hint && <div>{repo.hint}</div>}
      {repo.steps
        .filter((step) => !step.ok)
        .map((step, i) => (
          <div key={i} className="muted">
            {step.name} failed: {step.detail}
          </div>
        ))}
      {repo.warnings.map((w, i) => (
        <div key={`w${i}`} className="muted">
          {w}
        </div>
      ))}
    </li>
  );
}

// Each list's figure is its count, which stands for as many entries as its lines do: a secret item's line stands
// for all of its entries and says how many.
export function ReportBody({ report }: { report: RestoreReport }) {
  const c = report.counts;
  const ext = report.extensions;
  return (
    <>
      <dl className="facts rs-counts">
        <dt>Created</dt>
        <dd>{c.created}</dd>
        <dt>Replaced (old copy kept)</dt>
        <dd>{c.backed_up}</dd>
        <dt>Already identical</dt>
        <dd>{c.identical}</dd>
        <dt>Skipped</dt>
        <dd>{c.skipped_existing + c.skipped_by_plan}</dd>
        <dt>Failed</dt>
        <dd>{c.failed + c.links_failed}</dd>
      </dl>
      {report.warnings.map((w, i) => (
        <p key={i} className="notice">
          {w}
        </p>
      ))}
      <FoldList
        title="Created"
        count={c.created - report.created_more}
        extra={report.created_more > 0 ? `shown, ${report.created_more} more not listed` : undefined}
      >
        <LineList texts={report.created} />
      </FoldList>
      <FoldList title="Replaced; the old version was kept next to it with a backup suffix" count={c.backed_up}>
        <LineList texts={report.backed_up.map((n) => pathNoteText(n, "old copy at"))} />
      </FoldList>
      <FoldList title="Skipped (already there)" count={c.skipped_existing}>
        <LineList texts={report.skipped_existing} />
      </FoldList>
      <FoldList title="Skipped by plan" count={c.skipped_by_plan}>
        <LineList texts={report.skipped_by_plan.map((n) => pathNoteText(n, "-"))} />
      </FoldList>
      {c.failed > 0 && (
        <section className="card rs-failed">
          <h2>Failed ({c.failed})</h2>
          <LineList texts={report.failed.map((n) => pathNoteText(n, "-"))} />
        </section>
      )}
      {c.links_failed > 0 && (
        <section className="card rs-failed">
          <h2>Links that could not be created ({c.links_failed})</h2>
          <LineList texts={report.links_failed.map((n) => pathNoteText(n, "-"))} />
        </section>
      )}
      {(report.repos.length > 0 || report.repos_not_processed > 0) && (
        <section className="card">
          <h2>Repositories</h2>
          <ul className="rs-lines">
            {report.repos.map((repo, i) => (
              <RepoReportRow key={i} repo={repo} />
            ))}
          </ul>
          {report.repos_not_processed > 0 && (
            <p className="notice">{plural(report.repos_not_processed, "repository", "repositories")} not processed.</p>
          )}
        </section>
      )}
      <section className="card">
        <h2>Extensions</h2>
        {ext.ran ? (
          <p>
            {plural(ext.installed.length, "extension")} installed
            {ext.failed.length > 0 && `, ${ext.failed.length} failed`}.
          </p>
        ) : (
          <p className="muted">{ext.skipped_reason ? `Not run: ${ext.skipped_reason}` : "Not run."}</p>
        )}
        {ext.cli_missing && <p className="notice">The VS Code command line tool was not found, so nothing was installed.</p>}
        {ext.interrupted && <p className="notice">Extension installation was interrupted.</p>}
        {ext.limit_reached && <p className="notice">Some extensions were not tried because a limit was reached.</p>}
        <FoldList title="Failed extensions" count={ext.failed.length}>
          <LineList texts={ext.failed.map((n) => pathNoteText(n, ":"))} />
        </FoldList>
        <FoldList title="Zed extensions (install them in Zed)" count={ext.zed.length}>
          <LineList texts={ext.zed} />
        </FoldList>
        <LineList texts={ext.notes} />
        {report.not_installed_note && <p className="muted">{report.not_installed_note}</p>}
      </section>
    </>
  );
}
