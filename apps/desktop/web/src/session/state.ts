// The page's session record and the pure rules that change it.
import type {
  BackupDonePayload,
  BackupSummary,
  CodePayload,
  CurrentBackup,
  ErrorPayload,
  RestoreDonePayload,
  RestoreOpened,
  RestoreOptionsIn,
  RestorePreview,
  RestoreReport,
  ScanResult,
} from "../types";

export type JobStatus = "idle" | "running" | "done" | "error" | "cancelled";

export interface BackupState {
  jobId: string | null;
  status: JobStatus;
  code: string | null;
  summary: BackupSummary | null;
  error: string | null;
  isUpdate: boolean;
  // The code the user copied last (null: none); a new code is not covered by it.
  copiedCode: string | null;
}

export interface RestoreState {
  sessionId: string | null;
  opened: RestoreOpened | null;
  options: RestoreOptionsIn;
  preview: RestorePreview | null;
  jobId: string | null;
  status: JobStatus;
  report: RestoreReport | null;
  error: string | null;
}

export interface SessionState {
  selection: ScanResult | null;
  backup: BackupState;
  restore: RestoreState;
  // A restore lookup is downloading: no job for the page, but quitting stops it.
  lookupRunning: boolean;
  // The shell has said which backup job it keeps for the page (or that it keeps none, or could not say).
  backupChecked: boolean;
}

export const initialBackup = (): BackupState => ({
  jobId: null,
  status: "idle",
  code: null,
  summary: null,
  error: null,
  isUpdate: false,
  copiedCode: null,
});

export const initialRestore = (): RestoreState => ({
  sessionId: null,
  opened: null,
  options: { target_root: "" },
  preview: null,
  jobId: null,
  status: "idle",
  report: null,
  error: null,
});

export const initialSession = (): SessionState => ({
  selection: null,
  backup: initialBackup(),
  restore: initialRestore(),
  lookupRunning: false,
  backupChecked: false,
});

export function isTerminal(status: JobStatus): boolean {
  return status === "done" || status === "error" || status === "cancelled";
}

// A job's end event can arrive before the screen that started it records it as running: a "running"
// patch for the same (or an unnamed) job must not undo the end.
export function guardedPatch<S extends { status: JobStatus; jobId: string | null }>(state: S, patch: Partial<S>): S {
  const next = { ...state, ...patch };
  if (patch.status === "running" && isTerminal(state.status) && (!patch.jobId || patch.jobId === state.jobId)) {
    next.status = state.status;
  }
  return next;
}

// The code of a new backup that only the page holds, or null: from its arrival while the backup runs, once it is
// done, and after a stop once the upload had started (the code then resumes it). An update's code is the one the
// user typed.
export function codeAtStake(b: BackupState, uploadStarted: boolean): string | null {
  if (!b.code || b.isUpdate) return null;
  const stopped = b.status === "error" || b.status === "cancelled";
  return b.status === "running" || b.status === "done" || (stopped && uploadStarted) ? b.code : null;
}

export function onBackupCode(b: BackupState, p: CodePayload): BackupState {
  const keep = isTerminal(b.status) && b.jobId === p.job_id;
  return { ...b, jobId: p.job_id, code: p.code, status: keep ? b.status : "running" };
}

// The shell says what the backup ended as: an update that resumed a first backup never finished is a new backup.
export function onBackupDone(b: BackupState, p: BackupDonePayload): BackupState {
  return {
    ...b,
    jobId: p.job_id,
    status: "done",
    code: p.summary.code,
    summary: p.summary,
    error: null,
    isUpdate: p.summary.is_update,
  };
}

export function onBackupError(b: BackupState, p: ErrorPayload): BackupState {
  return { ...b, jobId: p.job_id, status: p.cancelled ? "cancelled" : "error", error: p.message };
}

// The backup a page loaded anew takes back from the shell: the job's last events, in the order they are sent, with its
// code copied once a page or the window said so. The answer can come after events of that very job which the page
// has already taken (`followed`): such a job never moves backwards, so the page's end and code stand over the answer.
export function backupFromShell(r: CurrentBackup, followed: BackupState = initialBackup()): BackupState {
  let b: BackupState = { ...initialBackup(), jobId: r.job_id, status: "running", isUpdate: r.is_update };
  if (r.code) b = onBackupCode(b, r.code);
  if (r.done) b = onBackupDone(b, r.done);
  if (r.error) b = onBackupError(b, r.error);
  if (r.code_copied) b = { ...b, copiedCode: b.code };
  if (followed.jobId !== r.job_id) return b;
  // Of the page's events only a done says whether the job is an update; otherwise the shell's word stands.
  const end = isTerminal(followed.status)
    ? {
        status: followed.status,
        summary: followed.summary,
        error: followed.error,
        isUpdate: followed.summary?.is_update ?? b.isUpdate,
      }
    : {};
  return { ...b, ...end, code: followed.code ?? b.code, copiedCode: followed.copiedCode ?? b.copiedCode };
}

// A restore whose report says it failed or was interrupted has not finished: it is never marked "done".
export function restoreStatusOf(report: RestoreReport): JobStatus {
  return report.outcome === "done" ? "done" : "error";
}

export function onRestoreDone(r: RestoreState, p: RestoreDonePayload): RestoreState {
  return { ...r, jobId: p.job_id, status: restoreStatusOf(p.report), report: p.report, error: null };
}

export function onRestoreError(r: RestoreState, p: ErrorPayload): RestoreState {
  return { ...r, jobId: p.job_id, status: p.cancelled ? "cancelled" : "error", error: p.message };
}

export type RunningJob = "backup" | "restore" | null;

export function runningJobOf(s: SessionState): RunningJob {
  if (s.backup.status === "running") return "backup";
  if (s.restore.status === "running") return "restore";
  return null;
}
