import { useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { api } from "../../api";
import { pickFolder } from "../../bridge";
import { normaliseUpdateCode } from "../../lib/code";
import { errorText } from "../../lib/format";
import { forExample, isAbsoluteFolderPath, pathExamples } from "../../lib/paths";
import { routes, type BackupListRouteState } from "../../routes";
import { useSession } from "../../session/SessionProvider";
import type { RunningJob } from "../../session/state";
import { usePageStores } from "../../stores/PageStores";
import { useAppInfo } from "../../stores/useAppInfo";
import type { BackupMode, ScanItem, ScanResult } from "../../types";
import { useCodeAtStake } from "./codeAtStake";

interface StartRequest {
  mode: BackupMode;
  code?: string;
}

// A newer scan overtook this one; its answer is on the way, so the failure is not news.
const isSuperseded = (e: unknown) => errorText(e).includes("superseded");
// The scan has nothing to scan yet: the normal state of a first visit, not a failure.
const isNothingRemembered = (e: unknown) => errorText(e).includes("none remembered");

// The backup list's state and actions: the scans, the busy runs that change the selection, and the start.
export function useBackupList() {
  const { selection, setSelection, patchBackup, resetBackup, runningJob } = useSession();
  const { backupProgress } = usePageStores();
  const navigate = useNavigate();
  const location = useLocation();
  const examples = pathExamples(useAppInfo()?.os ?? null);
  const [routeState] = useState(() => (location.state ?? {}) as BackupListRouteState);

  const [scanning, setScanning] = useState(selection === null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(routeState.note ?? null);
  const [noFolders, setNoFolders] = useState(false);
  // The job that stopped a start, named in the running notice.
  const [runningNotice, setRunningNotice] = useState<RunningJob>(null);
  const [updateOpen, setUpdateOpen] = useState(routeState.resume === true);
  // A start that would drop a backup code the user has not copied, held until they let the code go.
  const [pendingStart, setPendingStart] = useState<StartRequest | null>(null);
  const { code: heldCode, unsaved, finished: heldFinished } = useCodeAtStake();
  const historyChoice = useRef(selection?.history.included ?? false);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const scan = async () => {
    try {
      const result = await api.scanSelection(historyChoice.current);
      if (!shown.current) return;
      historyChoice.current = result.history.included;
      setNoFolders(false);
      setSelection(result);
    } catch (e) {
      if (!shown.current || isSuperseded(e)) return;
      if (isNothingRemembered(e)) setNoFolders(true);
      else setError(errorText(e));
    }
  };

  useEffect(() => {
    if (selection !== null) return;
    scan().finally(() => shown.current && setScanning(false));
    // The first scan runs once, when the screen is shown without a selection.
  }, []);

  // Yields whether the action succeeded.
  const busyRun = async (action: () => Promise<ScanResult | void>): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      const result = await action();
      if (result && shown.current) setSelection(result);
      return true;
    } catch (e) {
      if (shown.current) setError(errorText(e));
      return false;
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  const addFolder = (path: string) =>
    busyRun(async () => {
      await api.addFolder(path);
      await scan();
    });

  const pick = async () => {
    try {
      const folder = await pickFolder();
      if (folder !== null) await addFolder(folder);
    } catch (e) {
      setError(errorText(e));
    }
  };

  // Yields whether the shell took the path, so the form empties its field then and keeps a refused path for
  // correction.
  const addPath = async (text: string): Promise<boolean> => {
    const path = text.trim();
    if (!path) {
      setError("Type or paste a folder path first.");
      return false;
    }
    if (!isAbsoluteFolderPath(path)) {
      setError(`Use the full path of the folder${forExample(examples?.folders)}.`);
      return false;
    }
    return (await addFolder(path)) && shown.current;
  };

  const toggle = (item: ScanItem, included: boolean) => {
    if (!selection) return;
    busyRun(() => api.toggleItem(selection.selection_id, item.key, included));
  };

  const setHistory = (included: boolean) => {
    if (!selection) return;
    historyChoice.current = included;
    busyRun(() => api.setHistory(selection.selection_id, included));
  };

  const start = async ({ mode, code }: StartRequest, codeLetGo = false) => {
    // A running job is the reason first: while it runs the list cannot be scanned either.
    if (runningJob) return setRunningNotice(runningJob);
    if (!selection) {
      // Only the update form can be sent before there is a list: a resumed upload opens it at once.
      setError(
        scanning
          ? "The folders are still being scanned; send the code again in a moment."
          : "Add a folder first: an update starts from the list of folders, also when it resumes an upload.",
      );
      return;
    }
    // A finished backup is restored, and a stopped upload resumed, only with its code, which a new start removes from
    // the page: ask first, unless this start is an update with that very code.
    const continuesHeld = mode === "update_with_code" && heldCode !== null && code === normaliseUpdateCode(heldCode);
    if (unsaved && !continuesHeld && !codeLetGo) return setPendingStart({ mode, code });
    setPendingStart(null);
    setBusy(true);
    setError(null);
    if (!resetBackup()) {
      setRunningNotice("backup");
      setBusy(false);
      return;
    }
    try {
      backupProgress.reset();
      await backupProgress.subscribe(patchBackup);
      const req = mode === "new" ? { selection_id: selection.selection_id, mode } : { selection_id: selection.selection_id, mode, code };
      const started = await api.startBackup(req);
      patchBackup({ jobId: started.job_id, status: "running", isUpdate: mode === "update_with_code" });
      navigate(routes.backupProgress);
    } catch (e) {
      if (shown.current) {
        setError(errorText(e));
        setBusy(false);
      }
    }
  };

  return {
    selection,
    examples,
    scanning,
    busy,
    error,
    dismissError: () => setError(null),
    notice,
    dismissNotice: () => setNotice(null),
    noFolders,
    runningNotice,
    dismissRunningNotice: () => setRunningNotice(null),
    openProgress: () => navigate(runningNotice === "restore" ? routes.restoreProgress : routes.backupProgress),
    updateOpen,
    setUpdateOpen,
    // The screen was opened by Home's "Continue" to resume an upload with its code.
    resumed: routeState.resume === true,
    pick,
    addPath,
    toggle,
    setHistory,
    start: (mode: BackupMode, code?: string) => start({ mode, code }),
    heldCode: pendingStart ? heldCode : null,
    heldFinished,
    // Once the held code is copied in the question, the question no longer says it was not.
    heldCopied: !unsaved,
    startAnyway: () => pendingStart && start(pendingStart, true),
    keepHeldCode: () => setPendingStart(null),
  };
}
