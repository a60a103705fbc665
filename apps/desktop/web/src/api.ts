// Typed calls of the shell's commands, with the argument objects the page sends.
import { invoke } from "./bridge";
import type {
  AppInfo,
  CurrentBackup,
  ExpiryInfo,
  JobStarted,
  RememberedFolder,
  RestoreOpened,
  RestoreOptionsIn,
  RestorePreview,
  ResumeStatus,
  ScanResult,
  StartBackupRequest,
} from "./types";

export const api = {
  appInfo: () => invoke<AppInfo>("app_info"),
  expiryStatus: () => invoke<ExpiryInfo>("expiry_status"),
  listRememberedFolders: () => invoke<RememberedFolder[]>("list_remembered_folders"),
  removeFolder: (path: string) => invoke<RememberedFolder[]>("remove_folder", { path }),
  getResumeStatus: () => invoke<ResumeStatus>("get_resume_status"),
  addFolder: (path: string) => invoke<RememberedFolder[]>("add_folder", { path }),
  scanSelection: (includeHistory: boolean) =>
    invoke<ScanResult>("scan_selection", {
      req: { folders: [], include_configs: true, include_history: includeHistory },
    }),
  toggleItem: (selectionId: string, key: string, included: boolean) =>
    invoke<ScanResult>("toggle_item", { selection_id: selectionId, key, included }),
  setHistory: (selectionId: string, included: boolean) =>
    invoke<ScanResult>("set_history", { selection_id: selectionId, included }),
  startBackup: (req: StartBackupRequest) => invoke<JobStarted>("start_backup", { req }),
  cancelJob: (jobId: string) => invoke<unknown>("cancel_job", { job_id: jobId }),
  restoreOpen: (code: string, jobId: string | null) => invoke<RestoreOpened>("restore_open", { code, job_id: jobId }),
  restorePreview: (sessionId: string, options: RestoreOptionsIn) =>
    invoke<RestorePreview>("restore_preview", { session_id: sessionId, options }),
  restoreApply: (sessionId: string, options: RestoreOptionsIn) =>
    invoke<JobStarted>("restore_apply", { session_id: sessionId, options }),
  // The two calls below are tidy-ups: their answer and failure are of no use to the page.
  restoreCancel: (id: string | null) => invoke<unknown>("restore_cancel", { id }).catch(() => undefined),
  restoreDiscard: (sessionId: string) =>
    invoke<unknown>("restore_discard", { session_id: sessionId }).catch(() => undefined),
  exitApp: () => {
    invoke<unknown>("exit_app").catch(() => undefined);
  },
  currentBackup: () => invoke<CurrentBackup | null>("current_backup"),
  // The page no longer shows that backup's code. A refusal (the backup still runs) changes nothing.
  dropCurrentBackup: (jobId: string) => {
    invoke<unknown>("drop_current_backup", { job_id: jobId }).catch(() => undefined);
  },
  // The user copied that backup's code: the shell keeps the word for a page loaded anew and for its close guard. A
  // job it does not keep changes nothing, and a failure leaves the page nothing to do.
  codeCopied: (jobId: string) => {
    invoke<unknown>("code_copied", { job_id: jobId }).catch(() => undefined);
  },
};
