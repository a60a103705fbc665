import { act } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MockHost } from "../test/mockHost";
import { backupSummary } from "../test/fixtures";
import { renderPage, screenTest } from "../test/renderPage";

const flush = () => act(async () => {});

function quietHost() {
  return new MockHost({
    list_remembered_folders: () => [],
    get_resume_status: () => ({ interrupted: false, uploads: [] }),
    expiry_status: () => ({ warning: null, days_left: null, last_backup: null }),
  });
}

describe("session", screenTest, () => {
  it("keeps a backup done when its start is recorded after the done event", async () => {
    const host = quietHost();
    const page = renderPage("/");
    await flush();
    act(() => host.emit("backup://done", { job_id: "job-1", summary: backupSummary() }));
    act(() => page.session().patchBackup({ jobId: "job-1", status: "running" }));
    expect(page.session().backup.status).toBe("done");
    act(() => page.session().patchBackup({ jobId: "job-2", status: "running" }));
    expect(page.session().backup.status).toBe("running");
  });

  it("refuses to reset a running job and keeps its id and code", async () => {
    const host = quietHost();
    const page = renderPage("/");
    await flush();
    act(() => host.emit("backup://code", { job_id: "job-1", code: "ABCD-EFGH-JKMN-PQRS" }));
    let reset = true;
    act(() => {
      reset = page.session().resetBackup();
    });
    expect(reset).toBe(false);
    expect(page.session().backup).toMatchObject({ jobId: "job-1", code: "ABCD-EFGH-JKMN-PQRS", status: "running" });
    expect(page.session().jobBlockReason).toBe("Another job is running (backup). Wait for it to finish or cancel it first.");
  });

  it("applies every event that arrives between two drawings, in order", async () => {
    const host = quietHost();
    const page = renderPage("/");
    await flush();
    act(() => {
      host.emit("backup://code", { job_id: "job-1", code: "ABCD-EFGH-JKMN-PQRS" });
      host.emit("backup://error", { job_id: "job-1", message: "Stopped. The upload can be resumed: choose update with the same code.", cancelled: true });
    });
    expect(page.session().backup).toMatchObject({ status: "cancelled", code: "ABCD-EFGH-JKMN-PQRS" });
  });
});
