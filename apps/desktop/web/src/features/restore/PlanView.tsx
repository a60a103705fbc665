import type { RefObject } from "react";
import { FoldList, LineList } from "../../components/lists";
import { SecretBadge } from "../../components/badges";
import { formatSize, plural } from "../../lib/format";
import { conflictLabel } from "../../lib/plan";
import type { RestorePreview } from "../../types";

export function PlanView({
  plan,
  dimmed,
  confirmed,
  onConfirm,
  installExtensions,
  onInstallExtensions,
  confirmRef,
}: {
  plan: RestorePreview;
  dimmed: boolean;
  confirmed: boolean;
  onConfirm: (confirmed: boolean) => void;
  installExtensions: boolean;
  onInstallExtensions: (install: boolean) => void;
  confirmRef: RefObject<HTMLInputElement | null>;
}) {
  const redirected = plan.items.filter((item) => item.redirected_to);
  const t = plan.totals;
  const ext = plan.extensions;
  return (
    <div className={dimmed ? "rs-plan-wrap rs-stale" : "rs-plan-wrap"}>
      {!plan.target_exists && <p className="notice">The target folder does not exist yet; it will be created.</p>}
      {plan.warnings.map((w, i) => (
        <p key={i} className="notice">
          {w}
        </p>
      ))}
      {plan.needs_redirect_ack && (
        <section className="card rs-redirect">
          <h2>Some items go outside the target folder</h2>
          <ul className="rs-lines">
            {redirected.length > 0
              ? redirected.map((item) => (
                  <li key={item.name}>
                    <strong>{item.name}</strong> will be written to its real location outside the target root:{" "}
                    <span className="rs-path">{item.redirected_to}</span>
                  </li>
                ))
              : plan.redirected_items.map((name) => (
                  <li key={name}>
                    <strong>{name}</strong> will be written to its real location outside the target root.
                  </li>
                ))}
          </ul>
          <label className="rs-check">
            <input ref={confirmRef} type="checkbox" checked={confirmed} onChange={(e) => onConfirm(e.target.checked)} />
            I understand and allow these items to be written outside the target folder
          </label>
        </section>
      )}
      <section className="card">
        <h2>Plan</h2>
        <p>
          {plural(t.create, "file")} to create, {t.different} to replace, {t.identical} already identical, {t.skipped}{" "}
          skipped ({formatSize(t.bytes_to_write)} to write).
        </p>
        <ul className="rs-lines rs-plan">
          {plan.items.length === 0 ? (
            <li className="muted">Nothing to write with these options.</li>
          ) : (
            plan.items.map((item) => (
              <li key={item.name}>
                <span className="rs-itemname">
                  {item.name}
                  {item.secret && <SecretBadge />}
                  {item.redirected_to && <span className="rs-badge rs-warn">outside target</span>}
                </span>
                <span className="muted">
                  create {item.counts.create} / exists {item.counts.identical} / overwrite {item.counts.different} / skip{" "}
                  {item.counts.skipped}
                </span>
              </li>
            ))
          )}
        </ul>
      </section>
      {plan.conflicts.length > 0 && (
        <section className="card">
          <h2>Conflicts</h2>
          <ul className="rs-lines">
            {plan.conflicts.map((c, i) => (
              <li key={i}>
                <strong>{c.item}</strong>: {plural(c.count, "conflict")}. Action: {conflictLabel(c.policy)}.
                {c.example && <span className="muted"> For example {c.example}</span>}
              </li>
            ))}
          </ul>
        </section>
      )}
      <FoldList title="Files that will be replaced" count={plan.overwritten.length}>
        <LineList texts={plan.overwritten} />
      </FoldList>
      <FoldList title="Files that will be skipped" count={plan.skipped.length}>
        <LineList texts={plan.skipped} />
      </FoldList>
      {plan.repos.count > 0 && (
        <section className="card">
          <h2>Repositories ({plan.repos.count})</h2>
          {plan.repos.has_conflicts && (
            <p className="notice">Some repository folders already exist; the conflict action applies to them.</p>
          )}
          <LineList texts={plan.repos.lines} />
        </section>
      )}
      {(ext.vscode.length > 0 || ext.zed.length > 0 || ext.notes.length > 0) && (
        <section className="card">
          <h2>Extensions</h2>
          <label className="rs-check">
            <input type="checkbox" checked={installExtensions} onChange={(e) => onInstallExtensions(e.target.checked)} />
            Install editor extensions (VS Code extensions are installed with the code command)
          </label>
          <FoldList title="VS Code extensions" count={ext.vscode.length}>
            <LineList texts={ext.vscode} />
          </FoldList>
          <FoldList title="Zed extensions (listed only, install them in Zed)" count={ext.zed.length}>
            <LineList texts={ext.zed} />
          </FoldList>
          <LineList texts={ext.notes} />
        </section>
      )}
    </div>
  );
}
