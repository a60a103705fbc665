// The shell's golden JSON texts (apps/desktop/tests/golden/, written and checked by the C++ tests) against the
// record types of types.ts: the same keys, in the same order, with values of the declared kinds. Each shape below
// is checked by the compiler to name every key of its type and no other, so a key renamed, added or dropped on
// either side fails here.
import { golden } from "./test/golden";
import type {
  AppInfo,
  BackupDonePayload,
  BackupSummary,
  CloseAnsweredPayload,
  CloseRequestedPayload,
  CodePayload,
  DeleteResult,
  ErrorPayload,
  ExpiryInfo,
  ExtensionsReport,
  JobStarted,
  PathNote,
  PlanCounts,
  ProgressPayload,
  RememberedFolder,
  RestoreDonePayload,
  RestoreOpened,
  RestorePreview,
  RestoreReport,
  ResumeStatus,
  ScanResult,
  StalledPayload,
} from "./types";

type Leaf = "string" | "number" | "boolean" | "string|null" | "number|null" | "string[]";
type Spec<V> = V extends (infer E)[] ? (E extends object ? [Spec<E>] : "string[]") : V extends object ? Shape<V> : Leaf;
type Shape<T> = { [K in keyof T]-?: Spec<T[K]> };

const planCounts: Shape<PlanCounts> = {
  create: "number",
  identical: "number",
  different: "number",
  skipped: "number",
  bytes_to_write: "number",
};
const pathNote: Shape<PathNote> = { path: "string", other: "string" };
const backupSummary: Shape<BackupSummary> = {
  code: "string",
  bytes: "number",
  items: "number",
  item_names: "string[]",
  warnings: "string[]",
  expires_note: "string",
  resumed: "boolean",
  changes: "string|null",
  is_update: "boolean",
};
const extensionsReport: Shape<ExtensionsReport> = {
  ran: "boolean",
  skipped_reason: "string|null",
  installed: "string[]",
  failed: [pathNote],
  cli_missing: "boolean",
  interrupted: "boolean",
  limit_reached: "boolean",
  zed: "string[]",
  notes: "string[]",
};
const restoreReport: Shape<RestoreReport> = {
  outcome: "string",
  counts: {
    created: "number",
    identical: "number",
    backed_up: "number",
    skipped_existing: "number",
    skipped_by_plan: "number",
    failed: "number",
    links_failed: "number",
  },
  aborted: "string|null",
  interrupted: "boolean",
  created: "string[]",
  created_more: "number",
  backed_up: [pathNote],
  skipped_existing: "string[]",
  skipped_by_plan: [pathNote],
  failed: [pathNote],
  links_failed: [pathNote],
  warnings: "string[]",
  repos: [
    {
      dir_name: "string",
      status: "string",
      summary: "string",
      backed_up: "string|null",
      hint: "string|null",
      steps: [{ name: "string", ok: "boolean", detail: "string" }],
      warnings: "string[]",
    },
  ],
  repos_not_processed: "number",
  extensions: extensionsReport,
  not_installed_note: "string",
  list_cap: "number",
};
const expiryInfo: Shape<ExpiryInfo> = { warning: "string|null", days_left: "number|null", last_backup: "string|null" };

const rememberedFolder: Shape<RememberedFolder> = { path: "string", last_backup: "string|null", exists: "boolean" };
const scanResult: Shape<ScanResult> = {
  selection_id: "string",
  items: [
    {
      key: "string",
      name: "string",
      kind: "string",
      bytes: "number",
      files: "number",
      secret: "boolean",
      warnings: "string[]",
      included: "boolean",
      info: "string[]",
    },
  ],
  totals: { items: "number", files: "number", bytes: "number" },
  warnings: "string[]",
  history: { found: "boolean", bytes: "number", included: "boolean" },
};
const jobStarted: Shape<JobStarted> = { job_id: "string" };
const resumeStatus: Shape<ResumeStatus> = {
  interrupted: "boolean",
  uploads: [
    {
      kind: "string",
      parts_done: "number",
      total_parts: "number",
      size_bytes: "number",
      started: "string",
      blob_present: "boolean",
    },
  ],
};
const deleteResult: Shape<DeleteResult> = { deleted: "boolean", message: "string", local_upload_kept: "boolean" };
const appInfo: Shape<AppInfo> = { version: "string", state_dir_display: "string", os: "string", server_url: "string" };
const restoreOpened: Shape<RestoreOpened> = {
  session_id: "string",
  job_id: "string",
  summary: {
    items: [{ name: "string", kind: "string", secret: "boolean", files: "number", bytes: "number", key: "string" }],
    total_files: "number",
    total_bytes: "number",
    created: "string",
    source_os: "string",
    tool: "string",
    warnings: "string[]",
  },
};
const restorePreview: Shape<RestorePreview> = {
  target_root: "string",
  target_exists: "boolean",
  items: [{ name: "string", secret: "boolean", redirected_to: "string|null", counts: planCounts }],
  totals: planCounts,
  overwritten: "string[]",
  skipped: "string[]",
  list_cap: "number",
  redirected_items: "string[]",
  needs_redirect_ack: "boolean",
  conflicts: [{ item: "string", count: "number", example: "string|null", policy: "string", key: "string" }],
  repos: { count: "number", lines: "string[]", has_conflicts: "boolean", will_rebuild: "number", will_move_aside: "number" },
  extensions: { vscode: "string[]", zed: "string[]", notes: "string[]", will_install: "boolean" },
  warnings: "string[]",
};
const progressPayload: Shape<ProgressPayload> = {
  job_id: "string",
  phase: "string",
  done_bytes: "number",
  total_bytes: "number",
  message: "string",
};
const stalledPayload: Shape<StalledPayload> = { job_id: "string", stalled: "boolean" };
const errorPayload: Shape<ErrorPayload> = { job_id: "string", message: "string", cancelled: "boolean" };
const codePayload: Shape<CodePayload> = { job_id: "string", code: "string" };
const backupDone: Shape<BackupDonePayload> = { job_id: "string", summary: backupSummary };
const restoreDone: Shape<RestoreDonePayload> = { job_id: "string", session_id: "string", report: restoreReport };
const closeRequested: Shape<CloseRequestedPayload> = { close: "number", job_running: "boolean" };
const closeAnswered: Shape<CloseAnsweredPayload> = { close: "number" };

type AnySpec = Leaf | [AnySpec] | { [key: string]: AnySpec };

// The differences between a value and its spec, each with the path where it was found.
function mismatches(value: unknown, spec: AnySpec, at: string): string[] {
  if (typeof spec === "string") {
    const kinds = spec === "string[]" ? ["array"] : spec.split("|");
    const kind = value === null ? "null" : Array.isArray(value) ? "array" : typeof value;
    if (!kinds.includes(kind)) return [`${at}: ${kind}, wanted ${spec}`];
    if (spec === "string[]") return (value as unknown[]).flatMap((v, i) => mismatches(v, "string", `${at}[${i}]`));
    if (kind === "number" && !Number.isInteger(value)) return [`${at}: not a whole number`];
    return [];
  }
  if (Array.isArray(spec)) {
    if (!Array.isArray(value)) return [`${at}: wanted an array`];
    return value.flatMap((v, i) => mismatches(v, spec[0], `${at}[${i}]`));
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return [`${at}: wanted an object`];
  const keys = Object.keys(value);
  const wanted = Object.keys(spec);
  if (keys.join() !== wanted.join()) return [`${at}: keys ${keys.join()} , wanted ${wanted.join()}`];
  return keys.flatMap((k) => mismatches((value as Record<string, unknown>)[k], spec[k], `${at}.${k}`));
}

const goldens: [string, AnySpec][] = [
  ["RememberedFolder.list", [rememberedFolder]],
  ["ScanResult", scanResult],
  ["JobStarted", jobStarted],
  ["ResumeStatus", resumeStatus],
  ["DeleteResult", deleteResult],
  ["ExpiryInfo", expiryInfo],
  ["ExpiryInfo.empty", expiryInfo],
  ["AppInfo", appInfo],
  ["RestoreOpened", restoreOpened],
  ["RestorePreview", restorePreview],
  ["ProgressPayload", progressPayload],
  ["StalledPayload", stalledPayload],
  ["ErrorPayload", errorPayload],
  ["CodePayload", codePayload],
  ["BackupDonePayload", backupDone],
  ["RestoreDonePayload", restoreDone],
  ["CloseRequestedPayload", closeRequested],
  ["CloseAnsweredPayload", closeAnswered],
];

describe("the shell's golden records", () => {
  it.each(goldens)("%s has the keys, order and kinds of its type", (name, spec) => {
    const value = golden<unknown>(name);
    expect(mismatches(value, spec, name)).toEqual([]);
  });

  it("an absent value arrives as null, never as a missing key", () => {
    const empty = golden<ExpiryInfo>("ExpiryInfo.empty");
    expect(empty).toEqual({ warning: null, days_left: null, last_backup: null });
  });
});
