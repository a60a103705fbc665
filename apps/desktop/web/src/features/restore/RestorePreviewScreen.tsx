import { useLayoutEffect, useRef, type RefObject } from "react";
import { Navigate } from "react-router";
import { Spinner } from "../../components/badges";
import { formatSize, plural } from "../../lib/format";
import { routes } from "../../routes";
import type { RestorePreview } from "../../types";
import { PlanView } from "./PlanView";
import { RestoreOptionsForm } from "./RestoreOptionsForm";
import { useRestorePreview } from "./useRestorePreview";

// What the restore will do, files and repositories alike: a repository folder moved aside is replaced too. One
// line in the bar at the bottom; where the window is too narrow for it, the whole sentence is its tooltip.
function PlanSummary({ plan }: { plan: RestorePreview }) {
  const t = plan.totals;
  const { will_rebuild: rebuilt, will_move_aside: movedAside } = plan.repos;
  const head =
    `Will write ${plural(t.create, "new file")} and replace ${plural(t.different, "existing file")}` +
    ` (${formatSize(t.bytes_to_write)})` +
    (rebuilt > 0 ? `, rebuild ${plural(rebuilt, "repository", "repositories")}` : "") +
    (movedAside > 0 ? ` (${plural(movedAside, "existing repository folder")} moved aside first)` : "") +
    (t.different + movedAside > 0 ? ", keeping a backup copy of what is replaced unless you chose otherwise" : "") +
    ", under ";
  const redirected = plan.redirected_items.length;
  const tail = (redirected > 0 ? `, plus ${plural(redirected, "item")} at their real locations` : "") + ".";
  return (
    <p className="rs-summary" title={head + plan.target_root + tail}>
      {head}
      <strong className="rs-path">{plan.target_root}</strong>
      {tail}
    </p>
  );
}

// The bar sticks over the bottom of the page, so the page keeps its height free whenever something is scrolled
// into view (a focused field, the notice's link, a click of a driver): nothing can end up hidden under it.
function useRoomAbove(bar: RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const page = document.documentElement.style;
    const observer = new ResizeObserver(() => {
      page.scrollPaddingBottom = `${el.getBoundingClientRect().height}px`;
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      page.scrollPaddingBottom = "";
    };
  }, [bar]);
}

export function RestorePreviewScreen() {
  const p = useRestorePreview();
  const bar = useRef<HTMLElement>(null);
  const confirmBox = useRef<HTMLInputElement>(null);
  useRoomAbove(bar);
  // The confirmation can be far above the bar: bring it into view, ready to tick.
  const showConfirmation = () => {
    confirmBox.current?.scrollIntoView({ block: "center" });
    confirmBox.current?.focus({ preventScroll: true });
  };
  if (!p.sessionId || !p.opened) return <Navigate to={routes.home} replace />;
  const summary = p.opened.summary;

  return (
    <>
      <h1>Restore preview</h1>
      <p className="muted">
        Backup from {summary.created} ({summary.source_os}): {plural(summary.items.length, "item")},{" "}
        {plural(summary.total_files, "file")}, {formatSize(summary.total_bytes)}. Nothing is written until you approve.
      </p>
      {summary.warnings.map((w, i) => (
        <p key={i} className="notice">
          {w}
        </p>
      ))}
      <RestoreOptionsForm
        options={p.options}
        target={p.target}
        plan={p.plan}
        items={summary.items}
        onChange={p.edit}
        onChooseFolder={p.chooseFolder}
      />
      <div className="rs-status" aria-live="polite">
        {p.updating ? (
          <Spinner label="Updating the preview..." />
        ) : (
          p.target === "empty" && <p className="muted">Choose where to restore to, to see the plan.</p>
        )}
      </div>
      <div aria-live="assertive">
        {p.previewError && <p className="error">{p.previewError}</p>}
        {p.applyError && <p className="error">{p.applyError}</p>}
      </div>
      {p.plan && (
        <PlanView
          // A note the summary above already shows is not shown again.
          plan={{ ...p.plan, warnings: p.plan.warnings.filter((w) => !summary.warnings.includes(w)) }}
          dimmed={p.updating}
          confirmed={p.confirmed}
          onConfirm={p.confirm}
          installExtensions={p.installExtensions}
          onInstallExtensions={(install) => p.edit({ install_extensions: install })}
          confirmRef={confirmBox}
        />
      )}
      <section className="card rs-approve" ref={bar}>
        <h2 className="rs-sr">Summary</h2>
        {p.plan ? (
          <PlanSummary plan={p.plan} />
        ) : (
          <p className="muted rs-summary">The summary appears when the plan is ready.</p>
        )}
        {p.needsConfirmation && !p.confirmed && (
          <p className="notice">
            Tick{" "}
            <button type="button" className="bk-link" onClick={showConfirmation}>
              the confirmation about real locations
            </button>{" "}
            above to continue.
          </p>
        )}
        <div className="row">
          <button type="button" className="button primary" disabled={!p.canRestore} onClick={p.restoreNow}>
            {p.starting ? "Starting..." : "Restore now"}
          </button>
          <button type="button" className="button" onClick={p.cancel}>
            Cancel
          </button>
        </div>
      </section>
    </>
  );
}
