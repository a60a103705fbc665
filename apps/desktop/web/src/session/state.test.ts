import { describe, expect, it } from "vitest";
import { backupSummary, restoreReport } from "../test/fixtures";
import { guardedPatch, initialBackup, initialRestore, onBackupCode, onBackupDone, onRestoreDone, type BackupState } from "./state";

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
