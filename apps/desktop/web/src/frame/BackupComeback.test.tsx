import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { backupSummary } from "../test/fixtures";
import { deferred, MockHost } from "../test/mockHost";
import { renderPage, screenTest } from "../test/renderPage";
import type { CurrentBackup, PendingUpload } from "../types";

const flush = () => act(async () => {});

const CODE = "ABCD-EFGH-JKMN-PQRS";

function kept(over: Partial<CurrentBackup> = {}): CurrentBackup {
  return {
    job_id: "job-7",
    is_update: false,
    upload_started: true,
    code: { job_id: "job-7", code: CODE },
    progress: { job_id: "job-7", phase: "uploading", done_bytes: 8388608, total_bytes: 16777216, message: "Uploading part 2 of 2" },
    stalled: null,
    done: null,
    error: null,
    ...over,
  };
}

const pending: PendingUpload = {
  kind: "create",
  parts_done: 1,
  total_parts: 2,
  size_bytes: 16777216,
  started: "",
  blob_present: true,
};

function host(record: CurrentBackup | null | (() => Promise<CurrentBackup | null>)) {
  return new MockHost({
    list_remembered_folders: () => [],
    get_resume_status: () => ({ interrupted: true, uploads: [pending] }),
    expiry_status: () => ({ warning: null, days_left: null, last_backup: null }),
    set_unsaved_code: () => null,
    drop_current_backup: () => null,
    exit_app: () => null,
    current_backup: typeof record === "function" ? record : () => record,
  });
}

// A page loaded anew after its process ended: the shell still holds the backup job and its code.
describe("a page loaded anew", screenTest, () => {
  it.each([
    ["a running backup", kept(), "/backup/progress", "Backing up", "Your code is ready"],
    [
      "a finished backup",
      kept({ done: { job_id: "job-7", summary: backupSummary({ code: CODE }) } }),
      "/backup/code",
      "Your backup is ready",
      null,
    ],
    [
      "a backup stopped during its upload",
      kept({ error: { job_id: "job-7", message: "Stopped. The upload can be resumed: choose update with the same code.", cancelled: true } }),
      "/backup/progress",
      "Backup stopped",
      "Your code (kept so you can resume)",
    ],
  ])("shows the job's own screen with its code for %s, and asks before a close", async (_, record, path, heading, card) => {
    const shell = host(record);
    const page = renderPage("/");
    await flush();
    expect(page.path()).toBe(path);
    expect(screen.getByRole("heading", { level: 1, name: heading })).toBeInTheDocument();
    if (card) expect(screen.getByRole("heading", { level: 2, name: card })).toBeInTheDocument();
    expect(screen.queryAllByText(CODE).length + screen.queryAllByDisplayValue(CODE).length).toBeGreaterThan(0);
    // Not yet copied on this page: the window asks first, with the code and its copy button.
    expect(shell.callsOf("set_unsaved_code")).toEqual([{ held: true }]);
    act(() => shell.emit("app://close-requested", null));
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent(CODE);
    expect(within(dialog).getByRole("button", { name: "Copy code" })).toBeInTheDocument();
  });

  it("picks the running upload's progress up where the shell left it, and follows its next events", async () => {
    const shell = host(kept({ stalled: { job_id: "job-7", stalled: true } }));
    renderPage("/");
    await flush();
    expect(screen.getByText("Uploading part 2 of 2")).toBeInTheDocument();
    expect(screen.getByRole("progressbar", { name: "Backup progress" })).toHaveAttribute("aria-valuenow", "50");
    expect(screen.getByText("Waiting for the server...")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Job running: backup – Open" })).toBeInTheDocument();
    act(() => shell.emit("backup://done", { job_id: "job-7", summary: backupSummary({ code: CODE }) }));
    expect(shell.callsOf("current_backup")).toHaveLength(1);
    expect(await screen.findByRole("heading", { level: 1, name: "Your backup is ready" })).toBeInTheDocument();
  });

  it("takes a done event sent before the shell's answer, and the answer after it", async () => {
    const answer = deferred<CurrentBackup | null>();
    const shell = host(() => answer.promise);
    const page = renderPage("/");
    await flush();
    const done = { job_id: "job-7", summary: backupSummary({ code: CODE }) };
    act(() => shell.emit("backup://done", done));
    answer.resolve(kept({ done }));
    await flush();
    expect(page.path()).toBe("/backup/code");
    expect(page.session().backup).toMatchObject({ jobId: "job-7", status: "done", code: CODE });
  });

  it("lets the shell drop the code once the page lets it go", async () => {
    const shell = host(kept({ done: { job_id: "job-7", summary: backupSummary({ code: CODE }) } }));
    const page = renderPage("/");
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    // Not copied on this page: leaving asks first, as it did on the page that was lost.
    await userEvent.click(screen.getByRole("button", { name: "Leave" }));
    expect(page.path()).toBe("/");
    expect(shell.callsOf("drop_current_backup")).toEqual([{ job_id: "job-7" }]);
  });

  it("stays where the user went before the shell answered, and keeps a backup the page already follows", async () => {
    const answer = deferred<CurrentBackup | null>();
    host(() => answer.promise);
    const page = renderPage("/");
    await flush();
    await userEvent.click(screen.getByRole("link", { name: /Restore on this PC/ }));
    act(() => page.session().patchBackup({ jobId: "job-8", status: "running" }));
    answer.resolve(kept());
    await flush();
    expect(page.path()).toBe("/restore");
    expect(page.session().backup.jobId).toBe("job-8");
  });
});

describe("the home screen", screenTest, () => {
  const none = async (): Promise<CurrentBackup | null> => null;
  const never = (): Promise<CurrentBackup | null> => new Promise(() => {});
  it.each([
    ["while a backup runs", none, "running", false],
    ["before the shell has said which backup it keeps", never, null, false],
    ["once the backup stopped", none, "cancelled", true],
    ["when no backup runs", none, null, true],
  ] as const)("calls an upload interrupted only when it is: %s", async (_, answer, status, shown) => {
    host(answer);
    const page = renderPage("/");
    await flush();
    if (status) act(() => page.session().patchBackup({ jobId: "job-7", status }));
    await flush();
    expect(page.path()).toBe("/");
    expect(screen.queryByText("An upload was interrupted.") !== null).toBe(shown);
  });
});
