import { describe, expect, it } from "vitest";
import { backupSummary, restoreReport } from "../test/fixtures";
import type { CurrentBackup } from "../types";
import {
  backupFromShell,
  guardedPatch,
  initialBackup,
  initialRestore,
  onBackupCode,
  onBackupDone,
  onBackupError,
  onRestoreDone,
  type BackupState,
} from "./state";

const backup = (over: Partial<BackupState>): BackupState => ({ ...initialBackup(), ...over });

describe("patch guard", () => {
  it.each([
    // state status, state job, patch job, resulting status
    ["done", "job-1", "job-1", "done"],
    ["done", "job-1", undefined, "done"],
    ["done", "job-1", null, "done"],
    ["done", "job-1", "", "done"],
    ["error", "job-1", "job-1", "error"],
    ["cancelled", "job-1", "job-1", "cancelled"],
    ["done", "job-1", "job-2", "running"],
    ["idle", null, "job-1", "running"],
  ] as const)("%s of %s patched running for %s -> %s", (status, jobId, patchJob, result) => {
    const patch: Partial<BackupState> = { status: "running" };
    if (patchJob !== undefined) patch.jobId = patchJob;
    const next = guardedPatch(backup({ status, jobId }), patch);
    expect(next.status).toBe(result);
  });

  it("still applies the other keys of a guarded patch", () => {
    const next = guardedPatch(backup({ status: "done", jobId: "job-1" }), { jobId: "job-1", status: "running", isUpdate: true });
    expect(next).toMatchObject({ status: "done", isUpdate: true });
  });
});

describe("session event rules", () => {
  it("a code for a finished job keeps it finished; a code for another job starts it", () => {
    const done = backup({ status: "done", jobId: "job-1" });
    expect(onBackupCode(done, { job_id: "job-1", code: "C" }).status).toBe("done");
    expect(onBackupCode(done, { job_id: "job-2", code: "C" })).toMatchObject({ status: "running", jobId: "job-2", code: "C" });
  });

  it("done takes the code from the summary", () => {
    const next = onBackupDone(backup({ status: "running", error: "x" }), { job_id: "job-1", summary: backupSummary() });
    expect(next).toMatchObject({ status: "done", code: "ABCD-EFGH-JKMN-PQRS", error: null, jobId: "job-1" });
  });

  it.each([
    ["done", "done"],
    ["failed", "error"],
    ["interrupted", "error"],
  ])("a restore report with outcome %s sets status %s", (outcome, status) => {
    const next = onRestoreDone(initialRestore(), { job_id: "job-3", session_id: "rs-1", report: restoreReport({ outcome }) });
    expect(next.status).toBe(status);
    expect(next.report?.outcome).toBe(outcome);
  });
});

describe("a backup taken back from the shell", () => {
  const CODE = "ABCD-EFGH-JKMN-PQRS";
  const done = { job_id: "job-7", summary: backupSummary({ code: CODE }) };
  const stop = { job_id: "job-7", message: "Stopped.", cancelled: true };
  const kept = (over: Partial<CurrentBackup> = {}): CurrentBackup => ({
    job_id: "job-7",
    is_update: false,
    upload_started: true,
    code_copied: false,
    code: { job_id: "job-7", code: CODE },
    progress: null,
    stalled: null,
    done: null,
    error: null,
    ...over,
  });
  const fresh = initialBackup();

  it.each([
    ["a fresh page, the code not copied", fresh, kept(), { status: "running", code: CODE, copiedCode: null }],
    ["a fresh page, the code copied elsewhere", fresh, kept({ done, code_copied: true }), { status: "done", code: CODE, copiedCode: CODE }],
    [
      "a done event taken before an answer of the running job",
      onBackupDone(fresh, done),
      kept(),
      { status: "done", summary: done.summary, code: CODE, copiedCode: null },
    ],
    [
      "a copy made on the page before an answer that does not know of it",
      { ...onBackupDone(fresh, done), copiedCode: CODE },
      kept({ done }),
      { status: "done", code: CODE, copiedCode: CODE },
    ],
    [
      "a stop taken before an answer of the running update, with the code the page missed",
      onBackupError(fresh, stop),
      kept({ is_update: true }),
      { status: "cancelled", error: "Stopped.", code: CODE, isUpdate: true },
    ],
    ["a code taken before an answer that says done", onBackupCode(fresh, { job_id: "job-7", code: CODE }), kept({ done }), { status: "done", summary: done.summary }],
    [
      "another job followed",
      { ...onBackupDone(fresh, { job_id: "job-6", summary: backupSummary({ code: "ZZZZ-EFGH-JKMN-PQRS" }) }), copiedCode: "ZZZZ-EFGH-JKMN-PQRS" },
      kept(),
      { jobId: "job-7", status: "running", summary: null, code: CODE, copiedCode: null },
    ],
  ] as const)("keeps what the page already took of the job, and counts the shell's word on a copy: %s", (_, followed, record, expected) => {
    expect(backupFromShell(record, followed)).toMatchObject(expected);
  });
});
