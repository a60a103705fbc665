import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, onTestFinished, vi } from "vitest";
import { MockHost } from "../../test/mockHost";
import { backupSummary, restoreReport, scanResult } from "../../test/fixtures";
import { renderPage, screenTest } from "../../test/renderPage";

const flush = () => act(async () => {});

function progressPage(jobId: string | null = "job-1") {
  const host = new MockHost({ expiry_status: () => null, list_remembered_folders: () => [], get_resume_status: () => ({ interrupted: false, uploads: [] }) });
  const page = renderPage("/backup/list");
  return { host, page, open: async () => {
    act(() => page.session().patchBackup({ jobId, status: "running" }));
    await userEvent.click(screen.getByRole("link", { name: "Job running: backup – Open" }));
    await flush();
  } };
}

describe("BackupProgressScreen", screenTest, () => {
  it("without a total shows Working... and a moving bar, and marks phases before the current one done", async () => {
    const { host, page, open } = progressPage();
    host.on("scan_selection", () => scanResult());
    await flush();
    await open();
    expect(page.path()).toBe("/backup/progress");
    act(() => host.emit("backup://progress", { job_id: "job-1", phase: "uploading", done_bytes: 0, total_bytes: 0, message: "Resuming upload: 3 of 5 parts already sent" }));
    const bar = screen.getByRole("progressbar", { name: "Backup progress" });
    expect(bar).toHaveClass("indeterminate");
    expect(bar).not.toHaveAttribute("aria-valuenow");
    expect(screen.getByText("Working...")).toBeInTheDocument();
    expect(screen.queryByText(/ of /, { selector: ".bk-stats span" })).not.toBeInTheDocument();
    const phases = within(screen.getByRole("list", { name: "Backup phases" })).getAllByRole("listitem");
    expect(phases[0]).toHaveTextContent("✓ Packing (done)");
    expect(phases[1]).toHaveAttribute("aria-current", "step");
    expect(phases[2]).toHaveTextContent("3 Finalizing");
    expect(screen.getByText("Resuming upload: 3 of 5 parts already sent")).toBeInTheDocument();
  });

  it("keeps Cancel disabled until the job id is known, then cancels after confirmation", async () => {
    const { host, page, open } = progressPage(null);
    host.on("scan_selection", () => scanResult()).on("cancel_job", () => {
      throw "that job is not the running one";
    });
    await flush();
    await open();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    act(() => page.session().patchBackup({ jobId: "job-1" }));
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    const group = screen.getByRole("group", { name: "Confirm cancel" });
    expect(within(group).getByRole("button", { name: "Yes, stop" })).toHaveFocus();
    await userEvent.click(within(group).getByRole("button", { name: "Yes, stop" }));
    expect(host.callsOf("cancel_job")).toEqual([{ job_id: "job-1" }]);
    expect(screen.getByRole("alert")).toHaveTextContent("that job is not the running one");
    expect(screen.getByRole("button", { name: "Cancel" })).toBeEnabled();
  });

  it("returns to the list with the message when cancelled before the code arrived", async () => {
    const { host, page, open } = progressPage();
    host.on("scan_selection", () => scanResult());
    await flush();
    await open();
    act(() => host.emit("backup://error", { job_id: "job-1", message: "Cancelled. Nothing was uploaded.", cancelled: true }));
    await flush();
    expect(page.path()).toBe("/backup/list");
    expect(screen.getAllByRole("status").some((s) => s.textContent?.includes("Cancelled. Nothing was uploaded."))).toBe(true);
  });

  it("keeps the code card of a backup stopped once its upload started, below the stopped notice and above the way back", async () => {
    const { host, page, open } = progressPage();
    host.on("scan_selection", () => scanResult());
    await flush();
    await open();
    act(() => host.emit("backup://code", { job_id: "job-1", code: "abcdefghjkmnpqrs" }));
    act(() => host.emit("backup://progress", { job_id: "job-1", phase: "uploading", done_bytes: 0, total_bytes: 100, message: "Uploading 0.0 of 0.1" }));
    act(() => host.emit("backup://error", { job_id: "job-1", message: "Stopped. The upload can be resumed: choose update with the same code.", cancelled: true }));
    await flush();
    expect(page.path()).toBe("/backup/progress");
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Backup stopped");
    const card = screen.getByRole("heading", { name: "Your code (kept so you can resume)" }).closest("section")!;
    expect(screen.getByText("ABCD-EFGH-JKMN-PQRS")).toBeInTheDocument();
    // A cancel the user chose is news, not an error.
    const stopped = screen.getByText("Stopped. The upload can be resumed: choose update with the same code.").closest(".bk-alert")!;
    expect(stopped).toHaveClass("notice");
    expect(stopped).toHaveAttribute("role", "status");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    const back = screen.getByRole("button", { name: "Back to the list" });
    expect(card.compareDocumentPosition(back) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(stopped.compareDocumentPosition(card) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("returns to the list with the note, and no code, when cancelled while packing although the code arrived", async () => {
    const { host, page, open } = progressPage();
    host.on("scan_selection", () => scanResult());
    await flush();
    await open();
    act(() => host.emit("backup://code", { job_id: "job-1", code: "abcdefghjkmnpqrs" }));
    act(() => host.emit("backup://progress", { job_id: "job-1", phase: "packing", done_bytes: 10, total_bytes: 100, message: "Packing: 3 files" }));
    act(() => host.emit("backup://error", { job_id: "job-1", message: "Cancelled. Nothing was uploaded.", cancelled: true }));
    await flush();
    expect(page.path()).toBe("/backup/list");
    expect(screen.getByText("Cancelled. Nothing was uploaded.").closest(".bk-alert")).toHaveClass("notice");
    expect(screen.queryByText("ABCD-EFGH-JKMN-PQRS")).not.toBeInTheDocument();
    expect(screen.queryByText(/your code is kept there/)).not.toBeInTheDocument();
  });

  it("asks to save the code of a new backup, but not the code an update was started with", async () => {
    for (const isUpdate of [false, true]) {
      const { host, page, open } = progressPage();
      host.on("scan_selection", () => scanResult());
      await flush();
      act(() => page.session().patchBackup({ isUpdate }));
      await open();
      act(() => host.emit("backup://code", { job_id: "job-1", code: "abcdefghjkmnpqrs" }));
      act(() => host.emit("backup://progress", { job_id: "job-1", phase: "uploading", done_bytes: 0, total_bytes: 100, message: "Uploading" }));
      await flush();
      expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(isUpdate ? "Updating your backup" : "Backing up");
      expect(screen.queryByRole("heading", { name: "Your code is ready" }) !== null).toBe(!isUpdate);
      expect(screen.queryByText(/Save it now/) !== null).toBe(!isUpdate);
      page.unmount();
    }
  });

  it("names a failed backup in its heading and shows the failure as an error", async () => {
    const { host, open } = progressPage();
    host.on("scan_selection", () => scanResult());
    await flush();
    await open();
    act(() => host.emit("backup://code", { job_id: "job-1", code: "abcdefghjkmnpqrs" }));
    act(() => host.emit("backup://error", { job_id: "job-1", message: "packing failed: disk full", cancelled: false }));
    await flush();
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Backup failed");
    expect(screen.getByRole("alert")).toHaveTextContent("packing failed: disk full");
    // Nothing was uploaded, so there is no upload to resume with the code.
    expect(screen.queryByRole("heading", { name: "Your code (kept so you can resume)" })).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Back to the list" })).toBeInTheDocument();
  });

  it("shows the rate and the time left from the second growing event", async () => {
    const { host, open } = progressPage();
    host.on("scan_selection", () => scanResult());
    await flush();
    await open();
    const send = (done: number) =>
      act(() => host.emit("backup://progress", { job_id: "job-1", phase: "uploading", done_bytes: done, total_bytes: 100 * 1048576, message: "Uploading" }));
    send(0);
    expect(screen.queryByText(/\/s$/)).not.toBeInTheDocument();
    await new Promise((r) => setTimeout(r, 20));
    send(1048576);
    expect(screen.getByText(/^1%/)).toHaveTextContent("1% · 1.0 MiB of 100 MiB");
    expect(screen.getByText(/\/s$/)).toBeInTheDocument();
    expect(screen.getByText(/left$/)).toBeInTheDocument();
  });
});

describe("BackupProgressScreen while the server is silent", screenTest, () => {
  const MiB = 1048576;

  // The progress screen, with senders of the job's progress and of the shell's word on a stall.
  async function quietPage() {
    const { host, open } = progressPage();
    host.on("scan_selection", () => scanResult());
    await flush();
    await open();
    vi.useFakeTimers();
    onTestFinished(() => {
      vi.useRealTimers();
    });
    return {
      send: (phase: string, done: number) =>
        act(() => host.emit("backup://progress", { job_id: "job-1", phase, done_bytes: done, total_bytes: 100 * MiB, message: "Uploading" })),
      stall: (stalled: boolean) => act(() => host.emit("backup://stalled", { job_id: "job-1", stalled })),
      wait: (ms: number) => act(() => vi.advanceTimersByTime(ms)),
      waiting: () => screen.queryByText("Waiting for the server..."),
    };
  }

  it("says it waits for the server only while the shell says the upload stands still, in place of rate and time left", async () => {
    const { send, stall, wait, waiting } = await quietPage();
    send("uploading", 0);
    for (let i = 1; i <= 3; i++) {
      wait(100);
      send("uploading", i * MiB);
    }
    // A slow link sends its first part for minutes: without the shell's word nothing says the server is silent.
    wait(600_000);
    expect(waiting()).toBeNull();
    expect(screen.getByText(/\/s$/)).toBeInTheDocument();

    stall(true);
    expect(waiting()).toBeInTheDocument();
    expect(screen.queryByText(/\/s$/)).toBeNull();
    expect(screen.queryByText(/left$/)).toBeNull();
    expect(screen.getByText(/^3%/)).toHaveTextContent("3% · 3.0 MiB of 100 MiB");
    // A progress event does not end the stall; the shell's word does.
    send("uploading", 3 * MiB);
    expect(waiting()).toBeInTheDocument();
    stall(false);
    expect(waiting()).toBeNull();
    expect(screen.getByText(/\/s$/)).toBeInTheDocument();
  });
});

describe("BackupCodeScreen", screenTest, () => {
  it("lists ten names and counts the rest; Done forgets the code and the selection", async () => {
    const host = new MockHost({ expiry_status: () => null, list_remembered_folders: () => [], get_resume_status: () => ({ interrupted: false, uploads: [] }) });
    const page = renderPage("/");
    await flush();
    act(() => page.session().setSelection(scanResult()));
    const names = Array.from({ length: 12 }, (_, i) => `item ${i + 1}`);
    act(() => host.emit("backup://done", { job_id: "job-1", summary: backupSummary({ item_names: names, warnings: ["w1"], expires_note: "Expires after 180 days without use." }) }));
    expect(screen.getByText("Backup finished:")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("link", { name: "open the code" }));
    expect(page.path()).toBe("/backup/code");
    expect(screen.getByText("item 10")).toBeInTheDocument();
    expect(screen.queryByText("item 11")).not.toBeInTheDocument();
    expect(screen.getByText("and 2 more")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "1 warning" })).toBeInTheDocument();
    expect(screen.getByText("Expires after 180 days without use.")).toBeInTheDocument();

    // The copy button has the focus, and its status appears after Hide code, which therefore never moves.
    const copy = screen.getByRole("button", { name: "Copy code" });
    expect(copy).toHaveFocus();
    const row = Array.from(copy.parentElement!.children);
    expect(row.indexOf(screen.getByRole("button", { name: "Hide code" }))).toBe(row.indexOf(copy) + 1);
    expect(row.at(-1)).toHaveClass("bk-copied");
    await userEvent.click(screen.getByRole("button", { name: "Hide code" }));
    expect(screen.getByRole("textbox", { name: "Backup code (hidden)" })).toHaveValue("XXXX-XXXX-XXXX-XXXX");
    expect(screen.getByRole("button", { name: "Show code" })).toHaveAttribute("aria-pressed", "true");

    // The code was not copied, so Done asks first, with the copy button of the question in focus.
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    const ask = screen.getByRole("group", { name: "Confirm leaving" });
    expect(ask).toHaveTextContent("Leaving this screen removes it from this app and it cannot be shown again.");
    expect(within(ask).getByRole("button", { name: "Copy code" })).toHaveFocus();
    expect(page.path()).toBe("/backup/code");
    await userEvent.click(within(ask).getByRole("button", { name: "Leave" }));
    expect(page.path()).toBe("/");
    expect(page.session().backup.status).toBe("idle");
    expect(page.session().selection).toBeNull();
    expect(screen.queryByText("Backup finished:")).not.toBeInTheDocument();
  });

  it("forgets the code when left another way, so coming back leads home", async () => {
    const host = new MockHost({ expiry_status: () => null, list_remembered_folders: () => [], get_resume_status: () => ({ interrupted: false, uploads: [] }) });
    const page = renderPage("/");
    await flush();
    act(() => host.emit("backup://done", { job_id: "job-1", summary: backupSummary() }));
    await userEvent.click(screen.getByRole("link", { name: "open the code" }));
    await userEvent.click(screen.getByRole("link", { name: "zembra" }));
    await userEvent.click(screen.getByRole("button", { name: "Leave" }));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(page.session().backup.code).toBeNull();
    expect(screen.queryByText("Backup finished:")).not.toBeInTheDocument();
  });

  it("holds every way out until the code is copied or the leave confirmed", async () => {
    const ways: [string, () => HTMLElement][] = [
      ["the header link", () => screen.getByRole("link", { name: "zembra" })],
      ["a banner link", () => screen.getByRole("link", { name: "open the report" })],
      ["Done", () => screen.getByRole("button", { name: "Done" })],
    ];
    const clipboard = Object.getOwnPropertyDescriptor(navigator, "clipboard");
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async () => undefined }, configurable: true });
    onTestFinished(() => {
      if (clipboard) Object.defineProperty(navigator, "clipboard", clipboard);
      else delete (navigator as { clipboard?: unknown }).clipboard;
    });
    for (const [way, control] of ways) {
      const host = new MockHost({ expiry_status: () => null, list_remembered_folders: () => [], get_resume_status: () => ({ interrupted: false, uploads: [] }) });
      const page = renderPage("/");
      await flush();
      act(() => host.emit("backup://done", { job_id: "job-1", summary: backupSummary() }));
      act(() => host.emit("restore://done", { job_id: "job-2", session_id: "rs-1", report: restoreReport() }));
      await userEvent.click(screen.getByRole("link", { name: "open the code" }));
      await userEvent.click(control());
      expect(page.path(), way).toBe("/backup/code");
      await userEvent.click(screen.getByRole("button", { name: "Stay" }));
      expect(screen.queryByRole("group", { name: "Confirm leaving" }), way).not.toBeInTheDocument();
      expect(page.session().backup.code, way).not.toBeNull();

      // Once copied, the code is saved and the same way leaves at once.
      await userEvent.click(screen.getByRole("button", { name: "Copy code" }));
      await userEvent.click(control());
      expect(page.path(), way).not.toBe("/backup/code");
      page.unmount();
    }
  });

  it("lets the screen of an update go at once: its code is the one the user typed", async () => {
    const host = new MockHost({ expiry_status: () => null, list_remembered_folders: () => [], get_resume_status: () => ({ interrupted: false, uploads: [] }) });
    const page = renderPage("/");
    await flush();
    act(() => page.session().patchBackup({ jobId: "job-1", status: "running", isUpdate: true }));
    act(() => host.emit("backup://done", { job_id: "job-1", summary: backupSummary({ is_update: true }) }));
    await userEvent.click(screen.getByRole("link", { name: "open the code" }));
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(page.path()).toBe("/");
  });

  it("ends a first backup resumed through the update form as the new backup it is", async () => {
    const host = new MockHost({ expiry_status: () => null, list_remembered_folders: () => [], get_resume_status: () => ({ interrupted: false, uploads: [] }) });
    const page = renderPage("/");
    await flush();
    act(() => page.session().patchBackup({ jobId: "job-1", status: "running", isUpdate: true }));
    const summary = backupSummary({ resumed: true, is_update: false, items: 2, item_names: ["work", "app"] });
    act(() => host.emit("backup://done", { job_id: "job-1", summary }));
    await userEvent.click(screen.getByRole("link", { name: "open the code" }));
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("Your backup is ready");
    expect(screen.queryByText("This backup was updated; your code did not change.")).not.toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Backup code" })).toHaveValue("ABCD-EFGH-JKMN-PQRS");
    expect(screen.getByText("Items").nextElementSibling).toHaveTextContent("2");
    const names = screen.getByRole("heading", { name: "Backed up" }).nextElementSibling as HTMLElement;
    expect(within(names).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["work", "app"]);
    // The code was never shown as a finished backup's: it still has to be saved before the screen goes.
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(screen.getByRole("group", { name: "Confirm leaving" })).toBeInTheDocument();
    expect(page.path()).toBe("/backup/code");
  });
});
