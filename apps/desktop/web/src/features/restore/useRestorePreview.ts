import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { api } from "../../api";
import { pickFolder } from "../../bridge";
import { errorText } from "../../lib/format";
import { leaveTimer } from "../../lib/leaveTimer";
import { isAbsoluteTarget } from "../../lib/paths";
import { redirectSignature } from "../../lib/plan";
import { routes } from "../../routes";
import { useSession } from "../../session/SessionProvider";
import { usePageStores } from "../../stores/PageStores";
import type { RestoreOptionsIn, RestorePreview } from "../../types";
import type { TargetState } from "./RestoreOptionsForm";

const PREVIEW_PAUSE_MS = 350;
const leaving = leaveTimer();

// The preview screen's state: the options as edited, the plan asked for after each pause in the editing,
// the confirmation of redirected items, and the session's three ways out (started, cancelled, left).
export function useRestorePreview() {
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
  const confirm = (on: boolean) => setAck(on && plan ? redirectSignature(plan) : null);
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
    if (!canRestore || !sessionId) return;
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
    if (!sessionId) return;
    handedOver.current = true;
    await api.restoreDiscard(sessionId);
    restoreRun.reset();
    resetRestore();
    navigate(routes.home);
  };

  return {
    sessionId,
    opened,
    options,
    target,
    plan,
    updating,
    previewError,
    applyError,
    starting,
    needsConfirmation,
    confirmed,
    confirm,
    installExtensions,
    canRestore,
    edit,
    chooseFolder,
    restoreNow,
    cancel,
  };
}
