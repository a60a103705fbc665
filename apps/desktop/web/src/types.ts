// The JSON records exchanged with the shell: command answers, event payloads and request records.
// Keys are the shell's snake_case keys; an absent optional value arrives as null.

export interface RememberedFolder {
  path: string;
  last_backup: string | null;
  exists: boolean;
}

export interface ScanItem {
  key: string;
  name: string;
  kind: string;
  bytes: number;
  files: number;
  secret: boolean;
  warnings: string[];
  included: boolean;
  info: string[];
}

export interface ScanTotals {
  items: number;
  files: number;
  bytes: number;
}

export interface HistoryInfo {
  found: boolean;
  bytes: number;
  included: boolean;
}

export interface ScanResult {
  selection_id: string;
  items: ScanItem[];
  totals: ScanTotals;
  warnings: string[];
  history: HistoryInfo;
}

export interface JobStarted {
  job_id: string;
}

export interface PendingUpload {
  kind: string;
  parts_done: number;
  total_parts: number;
  size_bytes: number;
  started: string;
  blob_present: boolean;
}

export interface ResumeStatus {
  interrupted: boolean;
  uploads: PendingUpload[];
}

export interface DeleteResult {
  deleted: boolean;
  message: string;
  local_upload_kept: boolean;
}

export interface ExpiryInfo {
  warning: string | null;
  days_left: number | null;
  last_backup: string | null;
}

export interface AppInfo {
  version: string;
  state_dir_display: string;
  os: string;
  // The base URL of the backup server the program talks to, as it was set.
  server_url: string;
}

export interface RestoreSummaryItem {
  name: string;
  kind: string;
  secret: boolean;
  files: number;
  bytes: number;
  // The item's name in the backup, as it is: item_policies and conflicts name the item by it.
  key: string;
}

export interface RestoreSummary {
  items: RestoreSummaryItem[];
  total_files: number;
  total_bytes: number;
  created: string;
  source_os: string;
  tool: string;
  warnings: string[];
}

export interface RestoreOpened {
  session_id: string;
  job_id: string;
  summary: RestoreSummary;
}

export interface PlanCounts {
  create: number;
  identical: number;
  different: number;
  skipped: number;
  bytes_to_write: number;
}

export interface PreviewItem {
  name: string;
  secret: boolean;
  redirected_to: string | null;
  counts: PlanCounts;
}

export interface ConflictInfo {
  item: string;
  count: number;
  example: string | null;
  policy: string;
  key: string;
}

export interface ReposPreview {
  count: number;
  lines: string[];
  has_conflicts: boolean;
  will_rebuild: number;
  will_move_aside: number;
}

export interface ExtensionsPreview {
  vscode: string[];
  zed: string[];
  notes: string[];
  will_install: boolean;
}

export interface RestorePreview {
  target_root: string;
  target_exists: boolean;
  items: PreviewItem[];
  totals: PlanCounts;
  overwritten: string[];
  skipped: string[];
  list_cap: number;
  redirected_items: string[];
  needs_redirect_ack: boolean;
  conflicts: ConflictInfo[];
  repos: ReposPreview;
  extensions: ExtensionsPreview;
  warnings: string[];
}

export interface BackupSummary {
  code: string;
  bytes: number;
  items: number;
  item_names: string[];
  warnings: string[];
  expires_note: string;
  resumed: boolean;
  changes: string | null;
  is_update: boolean;
}

export interface OutcomeCounts {
  created: number;
  identical: number;
  backed_up: number;
  skipped_existing: number;
  skipped_by_plan: number;
  failed: number;
  links_failed: number;
}

export interface PathNote {
  path: string;
  other: string;
}

export interface RepoStep {
  name: string;
  ok: boolean;
  detail: string;
}

export interface RepoReport {
  dir_name: string;
  status: string;
  summary: string;
  backed_up: string | null;
  hint: string | null;
  steps: RepoStep[];
  warnings: string[];
}

export interface ExtensionsReport {
  ran: boolean;
  skipped_reason: string | null;
  installed: string[];
  failed: PathNote[];
  cli_missing: boolean;
  interrupted: boolean;
  limit_reached: boolean;
  zed: string[];
  notes: string[];
}

export interface RestoreReport {
  outcome: string;
  counts: OutcomeCounts;
  aborted: string | null;
  interrupted: boolean;
  created: string[];
  created_more: number;
  backed_up: PathNote[];
  skipped_existing: string[];
  skipped_by_plan: PathNote[];
  failed: PathNote[];
  links_failed: PathNote[];
  warnings: string[];
  repos: RepoReport[];
  repos_not_processed: number;
  extensions: ExtensionsReport;
  not_installed_note: string;
  list_cap: number;
}

// Event payloads.

export interface ProgressPayload {
  job_id: string;
  phase: string;
  done_bytes: number;
  total_bytes: number;
  message: string;
}

// Whether a job's transfer stands still: the shell tells when no byte has moved for a while, and again once bytes
// move.
export interface StalledPayload {
  job_id: string;
  stalled: boolean;
}

export interface ErrorPayload {
  job_id: string;
  message: string;
  cancelled: boolean;
}

export interface CodePayload {
  job_id: string;
  code: string;
}

export interface BackupDonePayload {
  job_id: string;
  summary: BackupSummary;
}

export interface RestoreDonePayload {
  job_id: string;
  session_id: string;
  report: RestoreReport;
}

// The latest backup job as the shell keeps it for a page loaded anew: the last payload of each of its events (null
// when none was sent), and whether a page or the window said its code was copied. Null when there is none: no backup
// ran, or its code was let go.
export interface CurrentBackup {
  job_id: string;
  is_update: boolean;
  upload_started: boolean;
  code_copied: boolean;
  code: CodePayload | null;
  progress: ProgressPayload | null;
  stalled: StalledPayload | null;
  done: BackupDonePayload | null;
  error: ErrorPayload | null;
}

// A close of the window the shell refused, for the page to ask about: its number (each refused close has a greater
// one) and whether the shell runs a job now (a backup, a restore, or a restore lookup that downloads).
export interface CloseRequestedPayload {
  close: number;
  job_running: boolean;
}

// The window's own question for this close and every earlier one was answered "Keep working".
export interface CloseAnsweredPayload {
  close: number;
}

export const EVENTS = {
  backupProgress: "backup://progress",
  backupCode: "backup://code",
  backupDone: "backup://done",
  backupError: "backup://error",
  backupStalled: "backup://stalled",
  restoreProgress: "restore://progress",
  restoreDone: "restore://done",
  restoreError: "restore://error",
  restoreStalled: "restore://stalled",
  closeRequested: "app://close-requested",
  closeAnswered: "app://close-answered",
} as const;

// Request records.

export interface ScanRequest {
  folders?: string[];
  include_configs?: boolean;
  include_history?: boolean;
  excludes?: string[];
  includes?: string[];
  forgets?: string[];
  reset_excluded?: boolean;
}

export type BackupMode = "new" | "update_with_code";

export interface StartBackupRequest {
  selection_id: string;
  mode: BackupMode;
  code?: string | null;
  force?: boolean;
}

export type ConflictPolicy = "backup" | "skip" | "stop";

export interface RestoreOptionsIn {
  target_root: string;
  on_conflict?: string | null;
  item_policies?: Record<string, string>;
  no_configs?: boolean;
  no_history?: boolean;
  no_extensions?: boolean;
  no_repos?: boolean;
  allow_redirect?: boolean;
  install_extensions?: boolean | null;
}
