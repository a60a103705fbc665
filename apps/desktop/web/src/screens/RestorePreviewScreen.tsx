import { useEffect, useRef, useState } from "react";
import { Navigate, useNavigate } from "react-router";
import { api } from "../api";
import { pickFolder } from "../bridge";
import { Spinner } from "../components/badges";
import { routes } from "../frame/routes";
import { errorText, formatSize, plural } from "../lib/format";
import { leaveTimer } from "../lib/leaveTimer";
import { isAbsoluteTarget } from "../lib/paths";
import { redirectSignature } from "../lib/plan";
import { useSession } from "../session/SessionProvider";
import { usePageStores } from "../stores/PageStores";
import type { RestoreOptionsIn, RestorePreview } from "../types";
import { PlanView } from "./PlanView";
import { RestoreOptionsForm, type TargetState } from "./RestoreOptionsForm";

const PREVIEW_PAUSE_MS = 350;
const leaving = leaveTimer();

export function RestorePreviewScreen() {
  const { restore, patchRestore, resetRestore } = useSession();
  const { restoreRun } = usePageStores();
  const navigate = useNavigate();
  const { sessionId, opened, options } = restore;

  const [plan, setPlan] = useState<RestorePreview | null>(restore.preview);
  const [updating, setUpdating] = useState(false);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [ack, setAck] = useState<string | null>(null);
  const [applyError, setApplyError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const generation = useRef(0);
  const handedOver = useRef(false);

  const trimmed = options.target_root.trim();
  const target: TargetState = !trimmed ? "empty" : isAbsoluteTarget(trimmed) ? "absolute" : "relative";

  // An opened session that the user walks away from is discarded, once.
  useEffect(() => {
    leaving.shown();
    return () => {
      if (handedOver.current || !sessionId) return;
      leaving.left(() => {
        if (handedOver.current) return;
        handedOver.current = true;
        api.restoreDiscard(sessionId);
        resetRestore();
      });
    };
  }, [sessionId, resetRestore]);

  // Answers that arrive after the screen is gone belong to nobody.
  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  const optionsKey = JSON.stringify([
    options.target_root,
    options.on_conflict,
    options.item_policies,
    options.no_configs,
    options.no_history,
    options.no_extensions,
    options.no_repos,
    options.install_extensions,
  ]);

  // One preview request per pause in the editing; only the latest request's answer is used.
  useEffect(() => {
    setApplyError(null);
    generation.current += 1;
    if (!sessionId || target !== "absolute") {
      setPlan(null);
      setPreviewError(null);
      setUpdating(false);
      return;
    }
    const mine = generation.current;
    const asked = options;
    setUpdating(true);
    const timer = setTimeout(async () => {
      try {
        const answer = await api.restorePreview(sessionId, asked);
        if (mine !== generation.current) return;
        setPlan(answer);
        setPreviewError(null);
        patchRestore({ preview: answer });
      } catch (e) {
        if (mine !== generation.current) return;
        setPlan(null);
        setPreviewError(errorText(e));
      } finally {
        if (mine === generation.current) setUpdating(false);
      }
    }, PREVIEW_PAUSE_MS);
    return () => clearTimeout(timer);
    // The key stands for the options that shape the plan.
  }, [sessionId, optionsKey]);

  if (!sessionId || !opened) return <Navigate to={routes.home} replace />;

  const edit = (changes: Partial<RestoreOptionsIn>) => patchRestore({ options: { ...options, ...changes } });

  const chooseFolder = async () => {
    try {
      const folder = await pickFolder();
      if (folder !== null) edit({ target_root: folder });
    } catch (e) {
      setPreviewError(errorText(e));
    }
  };

  const needsConfirmation = plan?.needs_redirect_ack === true;
  const confirmed = needsConfirmation && plan !== null && ack === redirectSignature(plan);
  const hasExtensions = plan !== null && (plan.extensions.vscode.length > 0 || plan.extensions.zed.length > 0);
  const installExtensions = typeof options.install_extensions === "boolean" ? options.install_extensions : hasExtensions;
  const canRestore =
    target === "absolute" &&
    plan !== null &&
    !updating &&
    previewError === null &&
    (!needsConfirmation || confirmed) &&
    !starting;

  const restoreNow = async () => {
    if (!canRestore) return;
    setStarting(true);
    setApplyError(null);
    try {
      const jobId = await restoreRun.start(sessionId, {
        ...options,
        allow_redirect: confirmed,
        install_extensions: installExtensions,
      });
      handedOver.current = true;
      patchRestore({ jobId, status: "running", report: null, error: null });
      navigate(routes.restoreProgress);
    } catch (e) {
      setApplyError(errorText(e));
      setStarting(false);
    }
  };

  const cancel = async () => {
    handedOver.current = true;
    await api.restoreDiscard(sessionId);
    restoreRun.reset();
    resetRestore();
    navigate(routes.home);
  };

  const summary = opened.summary;
  const t = plan?.totals;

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
        options={options}
        target={target}
        plan={plan}
        items={summary.items}
        onChange={edit}
        onChooseFolder={chooseFolder}
      />
      <div className="rs-status" aria-live="polite">
        {updating ? (
          <Spinner label="Updating the preview..." />
        ) : (
          target === "empty" && <p className="muted">Choose where to restore to, to see the plan.</p>
        )}
      </div>
      <div aria-live="assertive">
        {previewError && <p className="error">{previewError}</p>}
        {applyError && <p className="error">{applyError}</p>}
      </div>
      {plan && (
        <PlanView
          plan={plan}
          dimmed={updating}
          confirmed={confirmed}
          onConfirm={(on) => setAck(on ? redirectSignature(plan) : null)}
          installExtensions={installExtensions}
          onInstallExtensions={(install) => edit({ install_extensions: install })}
        />
      )}
      <section className="card rs-approve">
        <h2>Summary</h2>
        {plan && t ? (
          <p>
            Will write {plural(t.create, "new file")} and replace {plural(t.different, "existing file")} (
            {formatSize(t.bytes_to_write)})
            {t.different > 0 && ", keeping a backup copy of what is replaced unless you chose otherwise"}, under{" "}
            <strong className="rs-path">{plan.target_root}</strong>
            {plan.redirected_items.length > 0 &&
              `, plus ${plural(plan.redirected_items.length, "item")} at their real locations`}
            .
          </p>
        ) : (
          <p className="muted">The summary appears when the plan is ready.</p>
        )}
        {needsConfirmation && !confirmed && (
          <p className="notice">Tick the confirmation about real locations above to continue.</p>
        )}
        <div className="row">
          <button type="button" className="button primary" disabled={!canRestore} onClick={restoreNow}>
            {starting ? "Starting..." : "Restore now"}
          </button>
          <button type="button" className="button" onClick={cancel}>
            Cancel
          </button>
        </div>
      </section>
    </>
  );
}
