export const routes = {
  home: "/",
  backupList: "/backup/list",
  backupProgress: "/backup/progress",
  backupCode: "/backup/code",
  restore: "/restore",
  restorePreview: "/restore/preview",
  restoreProgress: "/restore/progress",
  restoreReport: "/restore/report",
} as const;

// Route state read by the backup list.
export interface BackupListRouteState {
  note?: string;
  resume?: boolean;
}
