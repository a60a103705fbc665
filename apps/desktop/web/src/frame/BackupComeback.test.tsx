import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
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
    code_copied: false,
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
    code_copied: () => null,
    drop_current_backup: () => null,
    exit_app: () => null,
    current_backup: typeof record === "function" ? record : () => record,
  });
}

const stopped = kept({
  error: { job_id: "job-7", message: "Stopped. The upload can be resumed: choose update with the same code.", cancelled: true },
});
const finished = kept({ done: { job_id: "job-7", summary: backupSummary({ code: CODE }) } });

// A page loaded anew after its process ended: the shell still holds the backup job and its code.
describe("a page loaded anew", screenTest, () => {
  beforeEach(() => Object.defineProperty(navigator, "clipboard", { value: { writeText: async () => undefined }, configurable: true }));
  afterEach(() => Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true }));

  it.each([
    ["a running backup", kept(), "/backup/progress", "Backing up", "Your code is ready", true],
    ["a finished backup", finished, "/backup/code", "Your backup is ready", null, false],
    ["a backup stopped during its upload", stopped, "/backup/progress", "Backup stopped", "Your code (kept so you can resume)", false],
  ])("shows the job's own screen with its code for %s, asks before a close, and tells the shell of a copy", async (_, record, path, heading, card, running) => {
    const shell = host(record);
    const page = renderPage("/");
    await flush();
    expect(page.path()).toBe(path);
    expect(screen.getByRole("heading", { level: 1, name: heading })).toBeInTheDocument();
    if (card) expect(screen.getByRole("heading", { level: 2, name: card })).toBeInTheDocument();
    expect(screen.queryAllByText(CODE).length + screen.queryAllByDisplayValue(CODE).length).toBeGreaterThan(0);
    // Not yet copied: the window asks first, with the code and its copy button.
    act(() => shell.emit("app://close-requested", { close: 1, job_running: running }));
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent(CODE);
    await userEvent.click(within(dialog).getByRole("button", { name: "Copy code" }));
    await userEvent.click(within(dialog).getByRole("button", { name: "Keep working" }));
    // The job's own screen has a copy button too: each copy is told, under the job it belongs to.
    await userEvent.click(screen.getByRole("button", { name: "Copy code" }));
    expect(shell.callsOf("code_copied")).toEqual([{ job_id: "job-7" }, { job_id: "job-7" }]);
  });

  it.each([
    ["a finished backup whose code no one copied", finished, "Quit without copying the code?"],
    ["a finished backup whose code was copied", { ...finished, code_copied: true }, "Quit now?"],
    ["a stopped backup whose code no one copied", stopped, "Quit without copying the code?"],
    ["a stopped backup whose code was copied", { ...stopped, code_copied: true }, "Quit now?"],
  ])("asks about the code of %s only when no one said it was copied", async (_, record, title) => {
    const shell = host(record);
    renderPage("/");
    await flush();
    act(() => shell.emit("app://close-requested", { close: 1, job_running: false }));
    expect(screen.getByRole("dialog")).toHaveAccessibleName(title);
  });

  // The page follows no job, but the shell may run one it cannot know of (a restore, or its lookup, that ran when this
  // page was loaded): the page asks as the window would for the same close.
  const jobWords = {
    title: "Quit while a job is running?",
    paragraph: "Quitting stops the current backup or restore and cleans up temporary files.",
    quit: "Stop and quit",
  };
  const codeWords = { title: "Quit without copying the code?", paragraph: null, quit: "Quit" };
  it.each([
    ["runs a job", { close: 1, job_running: true }, jobWords],
    ["runs none", { close: 1, job_running: false }, codeWords],
    ["says nothing of a job", null, codeWords],
  ])("with a kept code not copied, words the question as the shell's stakes say when the shell %s", async (_, payload, words) => {
    const shell = host(stopped);
    renderPage("/");
    await flush();
    expect(screen.queryByRole("link", { name: /Job running/ })).not.toBeInTheDocument();
    act(() => shell.emit("app://close-requested", payload));
    const dialog = screen.getByRole("dialog", { name: words.title });
    if (words.paragraph) expect(dialog).toHaveTextContent(words.paragraph);
    else expect(dialog).not.toHaveTextContent("stops the current backup");
    expect(dialog).toHaveTextContent(CODE);
    expect(within(dialog).getAllByRole("button").map((b) => b.textContent)).toEqual(["Copy code", "Keep working", words.quit]);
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

  const doneEnd = { status: "done", summary: finished.done?.summary };
  const stopEnd = { status: "cancelled", error: stopped.error?.message };
  it.each([
    ["a done event, then the answer that has it", "backup://done", finished.done, finished, "/backup/code", doneEnd],
    ["a done event, then an older answer of the running job", "backup://done", finished.done, kept(), "/backup/code", doneEnd],
    ["a stop, then an older answer of the running job", "backup://error", stopped.error, kept(), "/backup/progress", stopEnd],
  ])("keeps the end of a job it follows: %s", async (_, event, payload, record, path, end) => {
    const answer = deferred<CurrentBackup | null>();
    const shell = host(() => answer.promise);
    const page = renderPage("/");
    await flush();
    act(() => shell.emit(event, payload));
    answer.resolve(record);
    await flush();
    expect(page.path()).toBe(path);
    expect(page.session().backup).toMatchObject({ jobId: "job-7", code: CODE, ...end });
    expect(screen.queryByRole("link", { name: "Job running: backup – Open" })).not.toBeInTheDocument();
  });

  const stall = (stalled: boolean) => ["backup://stalled", { job_id: "job-7", stalled }] as const;
  const uploaded = (percent: number) =>
    [
      "backup://progress",
      { job_id: "job-7", phase: "uploading", done_bytes: (16777216 * percent) / 100, total_bytes: 16777216, message: `Uploaded ${percent}%` },
    ] as const;
  it.each([
    ["a stall told before the answer, which does not have it yet", [stall(true)], kept(), [], true, "Uploading part 2 of 2"],
    [
      "a stall's end told before the answer, which still has the stall",
      [stall(false)],
      kept({ stalled: { job_id: "job-7", stalled: true } }),
      [],
      false,
      "Uploading part 2 of 2",
    ],
    ["a stall told after the answer, before the progress screen opens", [], kept(), [stall(true)], true, "Uploading part 2 of 2"],
    ["progress told before the answer, which has older progress", [uploaded(75)], kept(), [], false, "Uploaded 75%"],
  ])("shows the upload as the shell told it last: %s", async (_, before, record, after, waiting, message) => {
    const answer = deferred<CurrentBackup | null>();
    const shell = host(() => answer.promise);
    // The user is elsewhere: the progress screen opens only when they follow the job's link.
    renderPage("/restore");
    await flush();
    for (const [event, payload] of before) act(() => shell.emit(event, payload));
    answer.resolve(record);
    await flush();
    for (const [event, payload] of after) act(() => shell.emit(event, payload));
    await userEvent.click(screen.getByRole("link", { name: "Job running: backup – Open" }));
    expect(screen.getByRole("heading", { level: 1, name: "Backing up" })).toBeInTheDocument();
    expect(screen.getByText(message)).toBeInTheDocument();
    expect(screen.queryByText("Waiting for the server...") !== null).toBe(waiting);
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

  it("takes the backup up but stays where the user went before the shell answered", async () => {
    const answer = deferred<CurrentBackup | null>();
    host(() => answer.promise);
    const page = renderPage("/");
    await flush();
    await userEvent.click(screen.getByRole("link", { name: /Restore on this PC/ }));
    answer.resolve(kept());
    await flush();
    expect(page.path()).toBe("/restore");
    expect(page.session().backup).toMatchObject({ jobId: "job-7", status: "running", code: CODE });
  });

  it("keeps a backup the page already follows, and does not take the user to the other one", async () => {
    const answer = deferred<CurrentBackup | null>();
    host(() => answer.promise);
    const page = renderPage("/");
    await flush();
    act(() => page.session().patchBackup({ jobId: "job-8", status: "running" }));
    answer.resolve(kept());
    await flush();
    expect(page.path()).toBe("/");
    expect(page.session().backup).toMatchObject({ jobId: "job-8", code: null });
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
