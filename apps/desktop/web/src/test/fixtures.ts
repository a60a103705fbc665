// Small records for tests, built with the keys the shell writes.
import type {
  BackupSummary,
  RestoreOpened,
  RestorePreview,
  RestoreReport,
  ScanItem,
  ScanResult,
} from "../types";

export function scanItem(over: Partial<ScanItem> = {}): ScanItem {
  return { key: "repo:/home/u/dev/app", name: "app", kind: "repo", bytes: 2048, files: 3, secret: false, warnings: [], included: true, info: [], ...over };
}

export function scanResult(over: Partial<ScanResult> = {}): ScanResult {
  const items = over.items ?? [scanItem()];
  const ticked = items.filter((i) => i.included);
  return {
    selection_id: "sel-1",
    items,
    totals: {
      items: ticked.length,
      files: ticked.reduce((n, i) => n + i.files, 0),
      bytes: ticked.reduce((n, i) => n + i.bytes, 0),
    },
    warnings: [],
    history: { found: false, bytes: 0, included: false },
    ...over,
  };
}

export function backupSummary(over: Partial<BackupSummary> = {}): BackupSummary {
  return {
    code: "ABCD-EFGH-JKMN-PQRS",
    bytes: 4096,
    items: 1,
    item_names: ["app"],
    warnings: [],
    expires_note: "",
    resumed: false,
    changes: null,
    is_update: false,
    ...over,
  };
}

export function restoreOpened(over: Partial<RestoreOpened> = {}): RestoreOpened {
  return {
    session_id: "rs-1",
    job_id: "lookup",
    summary: {
      items: [
        { name: "app", kind: "repo", secret: false, files: 3, bytes: 2048, key: "repos/app" },
        { name: "ssh", kind: "config", secret: true, files: 2, bytes: 800, key: "configs/ssh" },
      ],
      total_files: 5,
      total_bytes: 2848,
      created: "2026-03-01T10:00:00Z",
      source_os: "linux",
      tool: "zembra 0.1.0",
      warnings: [],
    },
    ...over,
  };
}

export function restorePreview(over: Partial<RestorePreview> = {}): RestorePreview {
  return {
    target_root: "/home/u/restored",
    target_exists: true,
    items: [{ name: "app", secret: false, redirected_to: null, counts: { create: 3, identical: 0, different: 0, skipped: 0, bytes_to_write: 2048 } }],
    totals: { create: 3, identical: 0, different: 0, skipped: 0, bytes_to_write: 2048 },
    overwritten: [],
    skipped: [],
    list_cap: 200,
    redirected_items: [],
    needs_redirect_ack: false,
    conflicts: [],
    repos: { count: 0, lines: [], has_conflicts: false, will_rebuild: 0, will_move_aside: 0 },
    extensions: { vscode: [], zed: [], notes: [], will_install: false },
    warnings: [],
    ...over,
  };
}

export function restoreReport(over: Partial<RestoreReport> = {}): RestoreReport {
  return {
    outcome: "done",
    counts: { created: 1, identical: 0, backed_up: 0, skipped_existing: 0, skipped_by_plan: 0, failed: 0, links_failed: 0 },
    aborted: null,
    interrupted: false,
    created: ["/home/u/restored/app/a.txt"],
    created_more: 0,
    backed_up: [],
    skipped_existing: [],
    skipped_by_plan: [],
    failed: [],
    links_failed: [],
    warnings: [],
    repos: [],
    repos_not_processed: 0,
    extensions: { ran: false, skipped_reason: null, installed: [], failed: [], cli_missing: false, interrupted: false, limit_reached: false, zed: [], notes: [] },
    not_installed_note: "",
    list_cap: 500,
    ...over,
  };
}
