import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSession } from "../session/SessionProvider";
import { deferred, MockHost } from "../test/mockHost";
import { backupSummary, restoreReport, scanResult } from "../test/fixtures";
import { renderPage, screenTest } from "../test/renderPage";
import type { RestoreOpened } from "../types";

const flush = () => act(async () => {});

function homeHost() {
  return new MockHost({
    list_remembered_folders: () => [],
    get_resume_status: () => ({ interrupted: false, uploads: [] }),
    expiry_status: () => ({ warning: null, days_left: null, last_backup: null }),
  });
}

describe("AppShell", screenTest, () => {
  it("replaces an unknown path with the home screen", async () => {
    homeHost();
    const page = renderPage("/no/such/screen");
    await flush();
    expect(page.path()).toBe("/");
    expect(screen.getByRole("heading", { level: 1, name: "zembra" })).toBeInTheDocument();
  });

  it("while a backup runs, the brand is no link and the job link leads to its progress", async () => {
    homeHost();
    const page = renderPage("/");
    await flush();
    act(() => page.session().patchBackup({ jobId: "job-1", status: "running" }));
    expect(screen.queryByRole("link", { name: "zembra" })).not.toBeInTheDocument();
    const brand = screen.getByText("zembra", { selector: ".brand" });
    expect(brand).toHaveAttribute("aria-disabled", "true");
    expect(brand).toHaveAttribute("title", expect.stringContaining("A backup is running."));
    expect(screen.getByRole("link", { name: "Job running: backup – Open" })).toHaveAttribute("href", "/backup/progress");
  });

  it("opens the quit dialog on every refused close; Stop and quit calls exit_app", async () => {
    const host = homeHost().on("exit_app", () => null);
    renderPage("/");
    await flush();
    act(() => host.emit("app://close-requested", { close: 1, job_running: true }));
    const dialog = screen.getByRole("dialog", { name: "Quit while a job is running?" });
    await userEvent.click(screen.getByRole("button", { name: "Keep working" }));
    expect(dialog).not.toBeInTheDocument();
    // The window hears that the close was answered, and asks nothing more for it.
    expect(host.closesAnswered).toEqual([1]);
    act(() => host.emit("app://close-requested", { close: 2, job_running: true }));
    await userEvent.click(screen.getByRole("button", { name: "Stop and quit" }));
    expect(host.callsOf("exit_app")).toEqual([{}]);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("turns the quit dialog of a backup that finishes while it is open into the question about its code", async () => {
    const host = homeHost().on("exit_app", () => null);
    const page = renderPage("/");
    await flush();
    act(() => page.session().patchBackup({ jobId: "job-1", status: "running" }));
    act(() => host.emit("app://close-requested", { close: 1, job_running: true }));
    const dialog = screen.getByRole("dialog", { name: "Quit while a job is running?" });
    expect(within(dialog).queryByRole("button", { name: "Copy code" })).not.toBeInTheDocument();
    act(() => host.emit("backup://done", { job_id: "job-1", summary: backupSummary() }));
    // No job runs any more: nothing speaks of one; the code is what quitting would lose.
    expect(dialog).toHaveAccessibleName("Quit without copying the code?");
    expect(dialog).not.toHaveTextContent(/job|stops the current backup/);
    expect(dialog).toHaveTextContent("ABCD-EFGH-JKMN-PQRS");
    const buttons = within(dialog).getAllByRole("button").map((b) => b.textContent);
    expect(buttons).toEqual(["Copy code", "Keep working", "Quit"]);
    await userEvent.click(within(dialog).getByRole("button", { name: "Quit" }));
    expect(host.callsOf("exit_app")).toEqual([{}]);
  });

  it("puts the focus on the new screen's heading after Done or a move by the header link", async () => {
    const host = homeHost().on("scan_selection", () => scanResult());
    const page = renderPage("/");
    await flush();
    act(() => host.emit("backup://done", { job_id: "job-1", summary: backupSummary() }));
    await userEvent.click(screen.getByRole("link", { name: "open the code" }));
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    await userEvent.click(screen.getByRole("button", { name: "Leave" }));
    expect(page.path()).toBe("/");
    expect(screen.getByRole("heading", { level: 1 })).toHaveFocus();

    await userEvent.click(screen.getByRole("link", { name: /Back up this PC/ }));
    await flush();
    expect(page.path()).toBe("/backup/list");
    await userEvent.click(screen.getByRole("link", { name: "zembra" }));
    expect(page.path()).toBe("/");
    expect(screen.getByRole("heading", { level: 1 })).toHaveFocus();
  });

  it("keeps the focus inside the quit dialog and closes it on Escape", async () => {
    const host = homeHost();
    renderPage("/");
    await flush();
    act(() => host.emit("app://close-requested", { close: 1, job_running: true }));
    const keep = screen.getByRole("button", { name: "Keep working" });
    const quit = screen.getByRole("button", { name: "Stop and quit" });
    expect(keep).toHaveFocus();
    await userEvent.tab();
    expect(quit).toHaveFocus();
    await userEvent.tab();
    expect(keep).toHaveFocus();
    await userEvent.tab({ shift: true });
    expect(quit).toHaveFocus();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(host.closesAnswered).toEqual([1]);
  });

  it.each([
    ["done", "Restore finished:"],
    ["failed", "Restore did not finish:"],
    ["interrupted", "Restore did not finish:"],
  ])("announces a restore whose outcome is %s as %s", async (outcome, banner) => {
    const host = homeHost();
    renderPage("/");
    await flush();
    act(() => host.emit("restore://done", { job_id: "job-1", session_id: "rs-1", report: restoreReport({ outcome }) }));
    expect(screen.getByText(banner)).toBeInTheDocument();
    if (outcome !== "done") expect(screen.queryByText("Restore finished:")).not.toBeInTheDocument();
    expect(screen.getByRole("link", { name: "open the report" })).toHaveAttribute("href", "/restore/report");
  });

  it("refreshes the expiry status on the home screen and after a finished job", async () => {
    const host = homeHost();
    renderPage("/");
    await flush();
    expect(host.callsOf("expiry_status")).toHaveLength(1);
    act(() => host.emit("restore://done", { job_id: "job-1", session_id: "rs-1", report: restoreReport() }));
    expect(host.callsOf("expiry_status")).toHaveLength(2);
  });

  it("removes a listener whose registration completes after the frame is gone", async () => {
    const host = homeHost();
    host.holdListens = true;
    const page = renderPage("/");
    await flush();
    expect(host.pendingListens).toBeGreaterThan(0);
    page.unmount();
    host.releaseListens();
    await flush();
    for (const event of ["app://close-requested", "backup://done", "restore://done", "backup://code"])
      expect(host.listenerCount(event)).toBe(0);
  });

  it("refuses a session accessor outside the provider", () => {
    function Lost() {
      useSession();
      return null;
    }
    const quiet = console.error;
    console.error = () => undefined;
    try {
      expect(() => render(<Lost />)).toThrow("useSession must be used inside <SessionProvider>");
    } finally {
      console.error = quiet;
    }
  });
});

// The window numbers each close it refuses and ends a close only on an answer that names it.
describe("the close the quit dialog answers", screenTest, () => {
  const request = (host: MockHost, close: number) =>
    act(() => host.emit("app://close-requested", { close, job_running: true }));
  const answerInWindow = (host: MockHost, payload: unknown) => act(() => host.emit("app://close-answered", payload));
  const keepWorking = {
    "Keep working": () => userEvent.click(screen.getByRole("button", { name: "Keep working" })),
    Escape: () => userEvent.keyboard("{Escape}"),
  };

  async function home() {
    const host = homeHost();
    renderPage("/");
    await flush();
    return host;
  }

  it.each([
    ["Keep working", [1], 1],
    ["Keep working", [1, 2], 2],
    ["Escape", [1], 1],
    ["Escape", [1, 2], 2],
  ] as const)("%s after closes %j answers close %i", async (way, closes, answered) => {
    const host = await home();
    for (const close of closes) request(host, close);
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    await keepWorking[way]();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(host.closesAnswered).toEqual([answered]);
  });

  it("leaves the dialog open when the window answers an earlier close, and closes it on its own close's answer", async () => {
    const host = await home();
    request(host, 3);
    answerInWindow(host, { close: 2 });
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    // An answer without a number names no close this dialog asks about.
    answerInWindow(host, null);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    answerInWindow(host, { close: 3 });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(host.closesAnswered).toEqual([]);
    request(host, 4);
    expect(screen.getByRole("dialog", { name: "Quit while a job is running?" })).toBeInTheDocument();
  });

  it("asks again for a close that reaches the window after the page's answer, and answers it with its number", async () => {
    const host = await home();
    request(host, 1);
    await keepWorking["Keep working"]();
    request(host, 2);
    expect(screen.getByRole("dialog", { name: "Quit while a job is running?" })).toBeInTheDocument();
    await keepWorking["Keep working"]();
    expect(host.closesAnswered).toEqual([1, 2]);
  });

  it.each([
    ["no payload", null],
    ["no close", { job_running: false }],
    ["a close that is no number", { close: "2", job_running: false }],
    ["a close that is no whole number", { close: 1.5, job_running: false }],
  ])("opens the dialog for an event with %s, as the page asked before the shell said more, and answers close 0", async (_, payload) => {
    const host = await home();
    act(() => host.emit("app://close-requested", payload));
    // No code is at stake here: a refused close reads as one refused for a job, whatever the payload said of one.
    const dialog = screen.getByRole("dialog", { name: "Quit while a job is running?" });
    expect(within(dialog).getByRole("button", { name: "Stop and quit" })).toBeInTheDocument();
    await keepWorking["Keep working"]();
    expect(host.closesAnswered).toEqual([0]);
  });
});

describe("closing the window with a backup code not yet copied", screenTest, () => {
  beforeEach(() => Object.defineProperty(navigator, "clipboard", { value: { writeText: async () => undefined }, configurable: true }));
  afterEach(() => Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true }));

  // A new backup's code screen, its code not copied.
  async function codeScreen() {
    const host = homeHost().on("code_copied", () => null);
    const page = renderPage("/");
    await flush();
    act(() => host.emit("backup://done", { job_id: "job-1", summary: backupSummary() }));
    await userEvent.click(screen.getByRole("link", { name: "open the code" }));
    return { host, page };
  }

  it("asks on the code screen, showing the code with its copy button, and keeps it on Keep working", async () => {
    const { host, page } = await codeScreen();
    act(() => host.emit("app://close-requested", { close: 1, job_running: false }));
    const dialog = screen.getByRole("dialog", { name: "Quit without copying the code?" });
    expect(dialog).toHaveTextContent("The backup code is removed when the app quits and cannot be shown again.");
    expect(within(dialog).getByText("ABCD-EFGH-JKMN-PQRS")).toHaveClass("bk-code-mono");
    await userEvent.click(within(dialog).getByRole("button", { name: "Keep working" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(page.path()).toBe("/backup/code");
    expect(screen.getByRole("textbox", { name: "Backup code" })).toHaveValue("ABCD-EFGH-JKMN-PQRS");
  });

  it.each([
    ["copied on its screen", async () => userEvent.click(screen.getByRole("button", { name: "Copy code" }))],
    [
      "copied in the quit dialog",
      async (host: MockHost) => {
        act(() => host.emit("app://close-requested", { close: 1, job_running: false }));
        await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Copy code" }));
        await userEvent.click(screen.getByRole("button", { name: "Keep working" }));
      },
    ],
    [
      "left without copying",
      async () => {
        await userEvent.click(screen.getByRole("button", { name: "Done" }));
        await userEvent.click(screen.getByRole("button", { name: "Leave" }));
      },
    ],
  ])("tells the shell of the copy, for the shell's close guard, only when the code is %s", async (way, letGo) => {
    const { host, page } = await codeScreen();
    await letGo(host);
    await flush();
    expect(host.callsOf("code_copied")).toEqual(way.startsWith("copied") ? [{ job_id: "job-1" }] : []);
    // A copy anywhere counts as the code saved: Done no longer asks.
    if (way.startsWith("copied")) {
      await userEvent.click(screen.getByRole("button", { name: "Done" }));
      expect(page.path()).toBe("/");
    }
  });

  it("no longer asks about copying once the code is copied in the dialog", async () => {
    const { host } = await codeScreen();
    act(() => host.emit("app://close-requested", { close: 1, job_running: false }));
    const dialog = screen.getByRole("dialog", { name: "Quit without copying the code?" });
    await userEvent.click(within(dialog).getByRole("button", { name: "Copy code" }));
    expect(dialog).toHaveAccessibleName("Quit now?");
    expect(within(dialog).getByText("ABCD-EFGH-JKMN-PQRS")).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Quit" }));
    expect(host.callsOf("exit_app")).toHaveLength(1);
  });

  // The window words the same stakes the same way: a lookup is a job, whatever the code.
  it.each([
    ["not copied", false, "Quit without copying the code?"],
    ["copied", true, "Quit now?"],
  ])("with a restore lookup downloading and a code %s, asks as while a job runs, and rewords once it ends", async (_, copied, afterLookup) => {
    const answer = deferred<RestoreOpened>();
    const host = homeHost().on("restore_open", () => answer.promise);
    const page = renderPage("/restore");
    await flush();
    // A new backup stopped during its upload keeps its code, which only this page holds.
    await act(() => page.stores.backupProgress.subscribe(page.session().patchBackup));
    act(() => page.session().patchBackup({ jobId: "job-1", status: "running" }));
    act(() => host.emit("backup://code", { job_id: "job-1", code: "abcdefghjkmnpqrs" }));
    act(() => host.emit("backup://progress", { job_id: "job-1", phase: "uploading", done_bytes: 0, total_bytes: 100, message: "" }));
    act(() => host.emit("backup://error", { job_id: "job-1", message: "Stopped.", cancelled: true }));
    if (copied) act(() => page.session().patchBackup({ copiedCode: "abcdefghjkmnpqrs" }));
    fireEvent.change(screen.getByLabelText("Backup code"), { target: { value: "abcd-efgh-jkmn-pqrs" } });
    await userEvent.click(screen.getByRole("button", { name: "Look up backup" }));
    await flush();

    // The lookup holds the shell's one job slot, and the shell says so.
    act(() => host.emit("app://close-requested", { close: 1, job_running: true }));
    const dialog = screen.getByRole("dialog", { name: "Quit while a job is running?" });
    expect(dialog).toHaveTextContent("Quitting stops the current backup or restore and cleans up temporary files.");
    expect(dialog).toHaveTextContent("ABCD-EFGH-JKMN-PQRS");
    expect(within(dialog).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "Copy code",
      "Keep working",
      "Stop and quit",
    ]);

    // Once the lookup has ended, nothing but the code is at stake: the open dialog says so, though the shell's word
    // for its close was of a job.
    answer.reject("the server is unreachable");
    await flush();
    expect(dialog).toHaveAccessibleName(afterLookup);
    expect(dialog).not.toHaveTextContent("stops the current backup");
    expect(within(dialog).getByRole("button", { name: "Quit" })).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Keep working" }));
    expect(host.closesAnswered).toEqual([1]);

    act(() => host.emit("app://close-requested", { close: 2, job_running: false }));
    const after = screen.getByRole("dialog", { name: afterLookup });
    expect(after).not.toHaveTextContent("stops the current backup");
    expect(within(after).getByRole("button", { name: "Quit" })).toBeInTheDocument();
  });

  // A close the window asked itself while the page answered nothing, and the user chose to keep working: a page that
  // goes on then gets the question and the answer together, and asks nothing.
  it("closes the quit dialog once the window says the close was answered, and asks again on the next close", async () => {
    const host = homeHost();
    renderPage("/");
    await flush();
    act(() => {
      host.emit("app://close-requested", { close: 1, job_running: true });
      host.emit("app://close-answered", { close: 1 });
    });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(host.closesAnswered).toEqual([]);
    act(() => host.emit("app://close-requested", { close: 2, job_running: true }));
    expect(screen.getByRole("dialog", { name: "Quit while a job is running?" })).toBeInTheDocument();
  });

  it.each([
    ["a new backup stopped during its upload", false, "uploading", true],
    ["a new backup stopped while packing", false, "packing", false],
    ["an update stopped during its upload", true, "uploading", false],
  ])("%s: whether a refused close asks about the code", async (_, isUpdate, phase, asked) => {
    const host = homeHost();
    const page = renderPage("/");
    await flush();
    act(() => page.session().patchBackup({ jobId: "job-1", status: "running", isUpdate }));
    await userEvent.click(screen.getByRole("link", { name: "Job running: backup – Open" }));
    act(() => host.emit("backup://code", { job_id: "job-1", code: "abcdefghjkmnpqrs" }));
    act(() => host.emit("backup://progress", { job_id: "job-1", phase, done_bytes: 0, total_bytes: 100, message: "" }));
    act(() => host.emit("backup://error", { job_id: "job-1", message: "Stopped.", cancelled: true }));
    await flush();
    // The backup has stopped: the shell runs no job.
    act(() => host.emit("app://close-requested", { close: 1, job_running: false }));
    expect(screen.getByRole("dialog")).toHaveAccessibleName(asked ? "Quit without copying the code?" : "Quit now?");
    if (asked) expect(screen.getByRole("dialog")).toHaveTextContent("ABCD-EFGH-JKMN-PQRS");
    else expect(screen.getByRole("dialog")).not.toHaveTextContent("ABCD-EFGH-JKMN-PQRS");
  });
});
