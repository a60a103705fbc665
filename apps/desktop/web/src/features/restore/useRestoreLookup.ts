import { useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { api } from "../../api";
import { listen } from "../../bridge";
import { normaliseRestoreCode } from "../../lib/code";
import { errorText } from "../../lib/format";
import { restoreErrorHint } from "../../lib/restoreHints";
import { routes } from "../../routes";
import { useSession } from "../../session/SessionProvider";
import { initialRestore } from "../../session/state";
import { useAppInfo } from "../../stores/useAppInfo";
import { EVENTS, type ProgressPayload, type StalledPayload } from "../../types";

export interface LookupError {
  text: string;
  hint?: string;
}

// The code screen's state and its one lookup at a time: the code as typed and its check, the lookup's
// progress, and what its end or cancel left to show.
// What the shell answers to a cancelled lookup; a lookup cancelled before it was asked for says the same.
const CANCELLED = "Cancelled. Nothing was written.";

export function useRestoreLookup() {
  const { restore, patchRestore, resetRestore, setLookupRunning } = useSession();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const serverUrl = useAppInfo()?.server_url ?? null;
  const [codeText, setCodeText] = useState("");
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<ProgressPayload | null>(null);
  // The shell reports that the download stands still.
  const [stalled, setStalled] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<LookupError | null>(null);
  const lookupId = useRef<string | null>(null);
  // Cancel may be pressed before the lookup is asked for, when the shell knows no job to cancel yet.
  const cancelPressed = useRef(false);
  const shown = useRef(true);
  const currentPath = useRef(pathname);
  currentPath.current = pathname;

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      // A lookup holds the job slot: one left running would block every later job, unseen.
      if (lookupId.current !== null) stop(lookupId.current);
    };
  }, []);

  // The quit dialog tells that quitting stops the lookup too.
  useEffect(() => {
    if (!busy) return;
    setLookupRunning(true);
    return () => setLookupRunning(false);
  }, [busy, setLookupRunning]);

  // A session opened earlier but never applied is of no use once the user is back here.
  useEffect(() => {
    if (restore.sessionId && restore.status === "idle") {
      api.restoreDiscard(restore.sessionId);
      resetRestore();
    }
    // Checked once, when the screen is shown.
  }, []);

  const check = normaliseRestoreCode(codeText);

  // Stops the lookup in the shell, or keeps it from being asked for when its listener is still registering.
  function stop(id: string | null) {
    cancelPressed.current = true;
    api.restoreCancel(id);
  }

  const lookUp = async () => {
    if (!check.valid || busy) return;
    const id = crypto.randomUUID();
    lookupId.current = id;
    cancelPressed.current = false;
    setError(null);
    setNotice(null);
    setProgress(null);
    setStalled(false);
    setBusy(true);
    let listening = true;
    const ours = (jobId: string) =>
      listening && shown.current && (lookupId.current === null || jobId === lookupId.current);
    // The shell tells of a stall no sooner than 10 s into the download: its listener registers beside the lookup.
    const stallListener = listen<StalledPayload>(EVENTS.restoreStalled, (p) => {
      if (ours(p.job_id)) setStalled(p.stalled);
    }).catch(() => null);
    // Hear the lookup's progress from its first event: register before asking for it.
    let progressListener: (() => void) | null = null;
    try {
      progressListener = await listen<ProgressPayload>(EVENTS.restoreProgress, (p) => {
        if (ours(p.job_id)) setProgress(p);
      });
    } catch {
      // Progress is a nicety; the lookup goes on without it.
    }
    try {
      if (cancelPressed.current) {
        if (shown.current) setNotice(CANCELLED);
        return;
      }
      const opened = await api.restoreOpen(check.normalised, id);
      if (!shown.current || currentPath.current !== routes.restore) {
        api.restoreDiscard(opened.session_id);
        return;
      }
      patchRestore({ ...initialRestore(), sessionId: opened.session_id, opened });
      setCodeText("");
      navigate(routes.restorePreview);
    } catch (e) {
      if (!shown.current) return;
      const shownError = restoreErrorHint(errorText(e), serverUrl);
      if (shownError.text.toLowerCase().includes("cancelled")) setNotice(shownError.text);
      else setError(shownError);
    } finally {
      listening = false;
      progressListener?.();
      stallListener.then((off) => off?.());
      lookupId.current = null;
      if (shown.current) setBusy(false);
    }
  };

  const cancel = () => stop(lookupId.current);

  // An edit makes the last lookup's error stale.
  const edit = (text: string) => {
    setCodeText(text);
    setError(null);
  };

  return { codeText, edit, check, busy, progress, stalled, notice, error, lookUp, cancel };
}
