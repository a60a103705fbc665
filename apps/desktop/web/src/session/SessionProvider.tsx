import { createContext, useContext, useEffect, useMemo, type ReactNode } from "react";
import { listen } from "../bridge";
import { Store, useStore } from "../lib/store";
import {
  EVENTS,
  type BackupDonePayload,
  type CodePayload,
  type CurrentBackup,
  type ErrorPayload,
  type RestoreDonePayload,
  type ScanResult,
} from "../types";
import {
  backupFromShell,
  guardedPatch,
  initialBackup,
  initialRestore,
  initialSession,
  onBackupCode,
  onBackupDone,
  onBackupError,
  onRestoreDone,
  onRestoreError,
  runningJobOf,
  type BackupState,
  type RestoreState,
  type RunningJob,
  type SessionState,
} from "./state";

export interface SessionApi {
  selection: ScanResult | null;
  setSelection: (value: ScanResult | null) => void;
  backup: BackupState;
  patchBackup: (patch: Partial<BackupState>) => void;
  resetBackup: () => boolean;
  restore: RestoreState;
  patchRestore: (patch: Partial<RestoreState>) => void;
  resetRestore: () => boolean;
  lookupRunning: boolean;
  setLookupRunning: (running: boolean) => void;
  backupChecked: boolean;
  // Takes the shell's answer on the backup it keeps (null: none, or no answer); yields whether the page took that
  // backup up, which it does unless it already follows another one. What the page already took of that very backup
  // stands over the answer.
  takeBackBackup: (record: CurrentBackup | null) => boolean;
  jobRunning: boolean;
  runningJob: RunningJob;
  jobBlockReason: string | null;
}

interface Actions {
  store: Store<SessionState>;
  setSelection: SessionApi["setSelection"];
  patchBackup: SessionApi["patchBackup"];
  resetBackup: SessionApi["resetBackup"];
  patchRestore: SessionApi["patchRestore"];
  resetRestore: SessionApi["resetRestore"];
  setLookupRunning: SessionApi["setLookupRunning"];
  takeBackBackup: SessionApi["takeBackBackup"];
}

const SessionContext = createContext<Actions | null>(null);

function makeActions(): Actions {
  const store = new Store<SessionState>(initialSession());
  return {
    store,
    setSelection: (selection) => store.set((s) => ({ ...s, selection })),
    patchBackup: (patch) => store.set((s) => ({ ...s, backup: guardedPatch(s.backup, patch) })),
    patchRestore: (patch) => store.set((s) => ({ ...s, restore: guardedPatch(s.restore, patch) })),
    resetBackup: () => {
      if (store.get().backup.status === "running") return false;
      store.set((s) => ({ ...s, backup: initialBackup() }));
      return true;
    },
    resetRestore: () => {
      if (store.get().restore.status === "running") return false;
      store.set((s) => ({ ...s, restore: initialRestore() }));
      return true;
    },
    setLookupRunning: (lookupRunning) => store.set((s) => (s.lookupRunning === lookupRunning ? s : { ...s, lookupRunning })),
    takeBackBackup: (record) => {
      const { backup } = store.get();
      const take = record !== null && (backup.status === "idle" || backup.jobId === record.job_id);
      store.set((s) => ({ ...s, backupChecked: true, backup: take ? backupFromShell(record, s.backup) : s.backup }));
      return take;
    },
  };
}

export function SessionProvider({ children }: { children: ReactNode }) {
  const actions = useMemo(makeActions, []);

  useEffect(() => {
    const { store } = actions;
    const backup = (f: (b: BackupState) => BackupState) => store.set((s) => ({ ...s, backup: f(s.backup) }));
    const restore = (f: (r: RestoreState) => RestoreState) => store.set((s) => ({ ...s, restore: f(s.restore) }));
    let removed = false;
    const offs: (() => void)[] = [];
    const on = <P,>(event: string, handler: (p: P) => void) => {
      listen<P>(event, (p) => {
        if (!removed) handler(p);
      }).then(
        (off) => (removed ? off() : offs.push(off)),
        () => undefined,
      );
    };
    on<CodePayload>(EVENTS.backupCode, (p) => backup((b) => onBackupCode(b, p)));
    on<BackupDonePayload>(EVENTS.backupDone, (p) => backup((b) => onBackupDone(b, p)));
    on<ErrorPayload>(EVENTS.backupError, (p) => backup((b) => onBackupError(b, p)));
    on<RestoreDonePayload>(EVENTS.restoreDone, (p) => restore((r) => onRestoreDone(r, p)));
    on<ErrorPayload>(EVENTS.restoreError, (p) => restore((r) => onRestoreError(r, p)));
    return () => {
      removed = true;
      offs.forEach((off) => off());
    };
  }, [actions]);

  return <SessionContext.Provider value={actions}>{children}</SessionContext.Provider>;
}

export function useSession(): SessionApi {
  const actions = useContext(SessionContext);
  if (!actions) throw new Error("useSession must be used inside <SessionProvider>");
  const state = useStore(actions.store);
  const runningJob = runningJobOf(state);
  return {
    selection: state.selection,
    setSelection: actions.setSelection,
    backup: state.backup,
    patchBackup: actions.patchBackup,
    resetBackup: actions.resetBackup,
    restore: state.restore,
    patchRestore: actions.patchRestore,
    resetRestore: actions.resetRestore,
    lookupRunning: state.lookupRunning,
    setLookupRunning: actions.setLookupRunning,
    backupChecked: state.backupChecked,
    takeBackBackup: actions.takeBackBackup,
    jobRunning: runningJob !== null,
    runningJob,
    jobBlockReason: runningJob
      ? `Another job is running (${runningJob}). Wait for it to finish or cancel it first.`
      : null,
  };
}
