import { act, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { deferred, MockHost } from "../../test/mockHost";
import { backupSummary, scanItem, scanResult } from "../../test/fixtures";
import { golden } from "../../test/golden";
import { renderPage, screenTest } from "../../test/renderPage";
import type { AppInfo, ScanResult } from "../../types";

const flush = () => act(async () => {});

function listHost(first: () => unknown = () => scanResult()) {
  return new MockHost({ scan_selection: first, expiry_status: () => null });
}

// No folder is remembered until one is added.
function firstVisitHost() {
  let remembered = false;
  const host = listHost(() => {
    if (!remembered) throw "no folders given and none remembered; add a folder first";
    return scanResult();
  });
  return host.on("add_folder", () => {
    remembered = true;
    return [];
  });
}

describe("BackupListScreen", screenTest, () => {
  it("scans once without history and shows groups, history switch and totals", async () => {
    const host = listHost(() =>
      scanResult({
        items: [
          scanItem({ key: "repo:/d/app", name: "app", warnings: ["big file left out", "socket skipped"] }),
          scanItem({ key: "config:ssh", name: "SSH keys", kind: "config", secret: true, info: ["~/.ssh", "2 keys"] }),
          scanItem({ key: "history:claude", name: "Claude", kind: "history" }),
          scanItem({ key: "odd:x", name: "Odd", kind: "odd", included: false }),
        ],
        history: { found: true, bytes: 1048576, included: false },
      }),
    );
    renderPage("/backup/list");
    await flush();
    expect(host.callsOf("scan_selection")).toEqual([
      { req: { folders: [], include_configs: true, include_history: false } },
    ]);
    expect(screen.getByRole("list", { name: "Folders and repos" })).toHaveTextContent("app");
    expect(screen.getByRole("list", { name: "Configs and extensions" })).toHaveTextContent("SSH keys");
    expect(screen.getByRole("list", { name: "Other" })).toHaveTextContent("Odd");
    expect(screen.queryByText("Claude")).not.toBeInTheDocument();
    expect(screen.getByText("~/.ssh · 2 keys")).toBeInTheDocument();
    expect(screen.getByLabelText(/^Secret\. Stored encrypted/)).toHaveTextContent("[SECRET]");
    await userEvent.click(screen.getByRole("button", { name: "2 warnings (show)" }));
    expect(screen.getByText("socket skipped")).toBeInTheDocument();
    expect(screen.getByText("(1.0 MiB, off by default because it is large)")).toBeInTheDocument();
    expect(screen.getByRole("region", { name: "Totals" })).toHaveTextContent("3 items9 files6.0 KiB");
  });

  it("warns above 10 GiB but not at it, without blocking the start", async () => {
    const bytes = 10737418240;
    const host = listHost(() => scanResult({ totals: { items: 1, files: 1, bytes } }));
    host.on("toggle_item", () => scanResult({ totals: { items: 1, files: 1, bytes: bytes + 1 } }));
    renderPage("/backup/list");
    await flush();
    expect(screen.queryByText(/Over the/)).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole("checkbox", { name: "app" }));
    expect(screen.getByText("Over the 10.0 GiB limit: untick something, the upload would be refused.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Start backup" })).toBeEnabled();
  });

  it("keeps the focus on a ticked box while its change runs, and refuses a second change meanwhile", async () => {
    const host = listHost(() =>
      scanResult({ items: [scanItem()], history: { found: true, bytes: 1048576, included: false } }),
    );
    const answer = deferred<ScanResult>();
    host.on("toggle_item", () => answer.promise);
    renderPage("/backup/list");
    await flush();
    const box = screen.getByRole("checkbox", { name: "app" });
    await userEvent.click(box);
    expect(box).toHaveFocus();
    expect(box).toBeEnabled();
    const history = screen.getByRole("checkbox", { name: /conversation history/ });
    for (const control of [box, history]) {
      expect(control).toHaveAttribute("aria-disabled", "true");
      await userEvent.click(control);
    }
    expect(host.callsOf("toggle_item")).toHaveLength(1);
    expect(host.callsOf("set_history")).toHaveLength(0);
    await act(async () => answer.resolve(scanResult({ items: [scanItem({ included: false })] })));
    expect(box).not.toBeChecked();
    expect(box).toHaveAttribute("aria-disabled", "false");
  });

  it("disables both starts with a reason when nothing is ticked", async () => {
    listHost(() => scanResult({ items: [scanItem({ included: false })] }));
    renderPage("/backup/list");
    await flush();
    const start = screen.getByRole("button", { name: "Start backup" });
    expect(start).toBeDisabled();
    expect(start).toHaveAccessibleDescription("Tick at least one item to back up.");
    expect(screen.getByRole("button", { name: "Update an existing backup with its code" })).toBeDisabled();
  });

  it.each([
    ["   ", "Type or paste a folder path first."],
    ["dev", "Use the full path of the folder"],
    ["C:", "Use the full path of the folder"],
    ["\\\\\\x", "Use the full path of the folder"],
  ])("refuses the path %j without asking the shell", async (text, error) => {
    const host = listHost();
    renderPage("/backup/list");
    await flush();
    fireEvent.change(screen.getByLabelText("Or paste a folder path"), { target: { value: text } });
    await userEvent.click(screen.getByRole("button", { name: "Add path" }));
    expect(screen.getByRole("alert")).toHaveTextContent(error);
    expect(host.callsOf("add_folder")).toHaveLength(0);
  });

  it("trims a path, keeps the typed text after a refusal for correction and shows the shell's text", async () => {
    const host = listHost().on("add_folder", () => {
      throw "/x is not an absolute path; give the full path of the folder";
    });
    renderPage("/backup/list");
    await flush();
    const field = screen.getByLabelText("Or paste a folder path");
    fireEvent.change(field, { target: { value: "  c:/work  " } });
    await userEvent.click(screen.getByRole("button", { name: "Add path" }));
    expect(host.callsOf("add_folder")).toEqual([{ path: "c:/work" }]);
    expect(field).toHaveValue("  c:/work  ");
    expect(screen.getByRole("alert")).toHaveTextContent("/x is not an absolute path");
    expect(host.callsOf("scan_selection")).toHaveLength(1);
  });

  it.each([
    // Until the shell has answered which system it runs on, no example at all.
    [null, null, "Use the full path of the folder."],
    ["linux", "/home/you/dev", "Use the full path of the folder, for example /home/you/dev."],
    [
      "windows",
      "C:\\Users\\you\\dev",
      "Use the full path of the folder, for example C:\\Users\\you\\dev, \\\\server\\share\\dev or /home/you/dev.",
    ],
  ])("gives the paths of the system %j as examples", async (os, placeholder, error) => {
    const host = listHost();
    host.on("app_info", () => (os === null ? new Promise(() => {}) : { ...golden<AppInfo>("AppInfo"), os }));
    renderPage("/backup/list");
    await flush();
    const field = screen.getByLabelText("Or paste a folder path");
    if (placeholder) expect(field).toHaveAttribute("placeholder", placeholder);
    else expect(field).not.toHaveAttribute("placeholder");
    fireEvent.change(field, { target: { value: "dev" } });
    await userEvent.click(screen.getByRole("button", { name: "Add path" }));
    expect(screen.getByRole("alert").textContent).toBe(`${error}Dismiss`);
    expect(field).toHaveValue("dev");
  });

  it("drops the overtaken first scan and shows the scan after the added folder", async () => {
    const first = deferred<ScanResult>();
    let scans = 0;
    const host = listHost(() => (++scans === 1 ? first.promise : scanResult({ items: [scanItem({ name: "fresh" })] })));
    host.on("add_folder", () => [{ path: "/home/u/dev", last_backup: null, exists: true }]);
    host.pickFolderAnswer = async () => "/home/u/dev";
    renderPage("/backup/list");
    await flush();
    expect(screen.getByText("Scanning...")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Add folder..." }));
    await flush();
    first.reject("superseded by a newer scan");
    await flush();
    expect(screen.getByText("fresh")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.queryByText("Scanning...")).not.toBeInTheDocument();
  });

  it("sends a typed update code as 16 capitals, and refuses a short one", async () => {
    const host = listHost().on("start_backup", () => ({ job_id: "job-1" }));
    const page = renderPage("/backup/list", undefined);
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Update an existing backup with its code" }));
    const field = screen.getByLabelText("Backup code");
    fireEvent.change(field, { target: { value: "abcd-8912 kq7m-x2p" } });
    await userEvent.click(screen.getByRole("button", { name: "Update backup" }));
    expect(screen.getByRole("alert")).toHaveTextContent("The code has 16 letters and digits, for example ABCD-8912-KQ7M-X2PF.");
    expect(host.callsOf("start_backup")).toHaveLength(0);
    fireEvent.change(field, { target: { value: "abcd-8912 kq7m-x2pf" } });
    await userEvent.click(screen.getByRole("button", { name: "Update backup" }));
    expect(host.callsOf("start_backup")).toEqual([
      { req: { selection_id: "sel-1", mode: "update_with_code", code: "ABCD8912KQ7MX2PF" } },
    ]);
    expect(page.path()).toBe("/backup/progress");
    expect(page.session().backup).toMatchObject({ jobId: "job-1", status: "running", isUpdate: true });
  });

  it("subscribes to the backup events before it starts, so a job that ends at once is not lost", async () => {
    const host = listHost();
    host.on("start_backup", (args) => {
      expect(args).toEqual({ req: { selection_id: "sel-1", mode: "new" } });
      // Events the job sends before start_backup has answered reach the progress store and the session.
      host.emit("backup://progress", { job_id: "job-1", phase: "uploading", done_bytes: 5, total_bytes: 10, message: "Uploading" });
      host.emit("backup://code", { job_id: "job-1", code: "ABCD-EFGH-JKMN-PQRS" });
      host.emit("backup://done", { job_id: "job-1", summary: backupSummary() });
      return { job_id: "job-1" };
    });
    const page = renderPage("/backup/list");
    await flush();
    // The progress store hears progress from the page's start, and the start's subscription does not add a second
    // listener (each event would then count twice).
    expect(host.listenerCount("backup://progress")).toBe(1);
    await userEvent.click(screen.getByRole("button", { name: "Start backup" }));
    await flush();
    expect(host.listenerCount("backup://progress")).toBe(1);
    expect(page.stores.backupProgress.store.get()).toMatchObject({ phase: "uploading", done: 5, uploadStarted: true });
    expect(page.session().backup.status).toBe("done");
    expect(page.path()).toBe("/backup/code");
    expect(screen.getByRole("textbox", { name: "Backup code" })).toHaveValue("ABCD-EFGH-JKMN-PQRS");
  });

  it("names the restore that keeps a backup from starting, and leads to it", async () => {
    const host = listHost();
    const page = renderPage("/backup/list");
    await flush();
    act(() => page.session().patchRestore({ jobId: "job-7", status: "running" }));
    await userEvent.click(screen.getByRole("button", { name: "Start backup" }));
    expect(screen.getByText("A restore is already running.")).toBeInTheDocument();
    expect(screen.queryByText("A backup is already running.")).not.toBeInTheDocument();
    expect(host.callsOf("start_backup")).toHaveLength(0);
    await userEvent.click(screen.getByRole("button", { name: "Open progress" }));
    expect(page.path()).toBe("/restore/progress");
  });

  it("names the running backup, not the missing list, when the update form is sent while the scan is refused", async () => {
    const host = listHost(() => {
      throw "another job is already running (backup). Wait for it to finish or cancel it first.";
    });
    const page = renderPage({ pathname: "/backup/list", state: { resume: true } });
    act(() => page.session().patchBackup({ jobId: "job-7", status: "running" }));
    await flush();
    await userEvent.type(screen.getByLabelText("Backup code"), "ABCD-EFGH-JKMN-PQRS");
    await userEvent.click(screen.getByRole("button", { name: "Update backup" }));
    expect(screen.getByText("A backup is already running.")).toBeInTheDocument();
    expect(screen.queryByText(/Add a folder first/)).not.toBeInTheDocument();
    expect(host.callsOf("start_backup")).toHaveLength(0);
  });

  it("greets a first visit without folders with a hint, not an error, and shows the list once a folder is added", async () => {
    firstVisitHost();
    renderPage("/backup/list");
    await flush();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.queryByText(/none remembered/)).not.toBeInTheDocument();
    expect(screen.getByText(/Nothing found yet\. Add a folder above/)).toHaveClass("muted");
    expect(screen.queryByRole("button", { name: "Start backup" })).not.toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Or paste a folder path"), { target: { value: "/home/u/dev" } });
    await userEvent.click(screen.getByRole("button", { name: "Add path" }));
    expect(screen.getByRole("button", { name: "Start backup" })).toBeEnabled();
    expect(screen.queryByText(/Nothing found yet/)).not.toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("opens a resumed upload's update form with the code field focused, also before there is a list", async () => {
    const host = firstVisitHost();
    host.on("start_backup", () => ({ job_id: "job-1" }));
    const page = renderPage({ pathname: "/backup/list", state: { resume: true } });
    await flush();
    const field = screen.getByLabelText("Backup code");
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: "abcd-8912-kq7m-x2pf" } });
    await userEvent.click(screen.getByRole("button", { name: "Update backup" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Add a folder first: an update starts from the list of folders");
    expect(host.callsOf("start_backup")).toHaveLength(0);
    fireEvent.change(screen.getByLabelText("Or paste a folder path"), { target: { value: "/home/u/dev" } });
    await userEvent.click(screen.getByRole("button", { name: "Add path" }));
    await screen.findByRole("button", { name: "Start backup" });
    await userEvent.click(screen.getByRole("button", { name: "Update backup" }));
    await flush();
    expect(host.callsOf("start_backup")).toEqual([
      { req: { selection_id: "sel-1", mode: "update_with_code", code: "ABCD8912KQ7MX2PF" } },
    ]);
    expect(page.path()).toBe("/backup/progress");
  });

  // jsdom lays nothing out: the test records on which elements scrollIntoView is called.
  function recordScrolls() {
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    onTestFinished(() => scrolled.mockRestore());
    return scrolled;
  }

  it("keeps a resumed upload's focused code field in view, also once the list has pushed it down", async () => {
    const scan = deferred<ScanResult>();
    listHost(() => scan.promise);
    const scrolled = recordScrolls();
    renderPage({ pathname: "/backup/list", state: { resume: true } });
    await flush();
    const field = screen.getByLabelText("Backup code");
    expect(field).toHaveFocus();
    const before = scrolled.mock.calls.length;
    await act(async () => scan.resolve(scanResult()));
    expect(screen.getByRole("button", { name: "Start backup" })).toBeInTheDocument();
    expect(scrolled.mock.calls.length).toBeGreaterThan(before);
    expect(new Set(scrolled.mock.contexts)).toEqual(new Set([field]));
    expect(scrolled).toHaveBeenLastCalledWith({ block: "center" });
    expect(field).toHaveFocus();
  });

  it("leaves the scrolling alone once the user has moved on from a resumed upload's code field", async () => {
    const scan = deferred<ScanResult>();
    listHost(() => scan.promise);
    const scrolled = recordScrolls();
    renderPage({ pathname: "/backup/list", state: { resume: true } });
    await flush();
    await userEvent.click(screen.getByLabelText("Or paste a folder path"));
    const before = scrolled.mock.calls.length;
    await act(async () => scan.resolve(scanResult()));
    expect(screen.getByRole("button", { name: "Start backup" })).toBeInTheDocument();
    expect(scrolled).toHaveBeenCalledTimes(before);
  });

  it("does not scroll to the code field of an update form opened by its button", async () => {
    listHost();
    const scrolled = recordScrolls();
    renderPage("/backup/list");
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Update an existing backup with its code" }));
    expect(screen.getByLabelText("Backup code")).toHaveFocus();
    expect(scrolled).not.toHaveBeenCalled();
  });

  it("moves the focus into the update form when it opens; Escape closes it", async () => {
    listHost();
    renderPage("/backup/list");
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Update an existing backup with its code" }));
    expect(screen.getByLabelText("Backup code")).toHaveFocus();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("form", { name: "Update an existing backup" })).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Update an existing backup with its code" })).toBeInTheDocument();
  });
});

describe("starting another backup while a stopped or finished backup's code is not copied", screenTest, () => {
  beforeEach(() => Object.defineProperty(navigator, "clipboard", { value: { writeText: async () => undefined }, configurable: true }));
  afterEach(() => Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true }));

  // A new backup stopped during its upload (or, for `phase` "packing", before it), then back on the list.
  async function stoppedUpload(phase = "uploading", isUpdate = false) {
    const host = listHost().on("code_copied", () => null);
    host.on("start_backup", () => {
      host.emit("backup://code", { job_id: "job-1", code: "ABCDEFGHJKMNPQRS" });
      host.emit("backup://progress", { job_id: "job-1", phase, done_bytes: 0, total_bytes: 100, message: "" });
      host.emit("backup://error", { job_id: "job-1", message: "Stopped.", cancelled: true });
      return { job_id: "job-1" };
    });
    const page = renderPage("/backup/list");
    await flush();
    if (isUpdate) {
      await userEvent.click(screen.getByRole("button", { name: "Update an existing backup with its code" }));
      fireEvent.change(screen.getByLabelText("Backup code"), { target: { value: "ABCD-EFGH-JKMN-PQRS" } });
      await userEvent.click(screen.getByRole("button", { name: "Update backup" }));
    } else {
      await userEvent.click(screen.getByRole("button", { name: "Start backup" }));
    }
    await flush();
    if (page.path() === "/backup/progress") await userEvent.click(screen.getByRole("button", { name: "Back to the list" }));
    host.on("start_backup", () => ({ job_id: "job-2" }));
    return { host, page };
  }

  const startNew = () => userEvent.click(screen.getByRole("button", { name: "Start backup" }));
  const updateWith = (code: string) => async () => {
    const open = screen.getByRole("button", { name: "Update an existing backup with its code" });
    if (open.getAttribute("aria-expanded") !== "true") await userEvent.click(open);
    fireEvent.change(screen.getByLabelText("Backup code"), { target: { value: code } });
    await userEvent.click(screen.getByRole("button", { name: "Update backup" }));
  };

  it.each([
    ["a new backup", startNew],
    ["an update with another code", updateWith("ZZZZ-EFGH-JKMN-PQRS")],
  ])("asks before %s, showing the code; Cancel keeps it, Start anyway starts", async (_, begin) => {
    const { host, page } = await stoppedUpload();
    expect(page.path()).toBe("/backup/list");
    await begin();
    const ask = screen.getByRole("group", { name: "Confirm start" });
    expect(ask).toHaveTextContent("You have not copied the code of the stopped backup.");
    expect(within(ask).getByText("ABCD-EFGH-JKMN-PQRS")).toHaveClass("bk-code-mono");
    expect(within(ask).getByRole("button", { name: "Copy code" })).toHaveFocus();
    expect(host.callsOf("start_backup")).toHaveLength(1);

    await userEvent.click(within(ask).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("group", { name: "Confirm start" })).not.toBeInTheDocument();
    expect(page.session().backup).toMatchObject({ status: "cancelled", code: "ABCDEFGHJKMNPQRS" });
    expect(host.callsOf("start_backup")).toHaveLength(1);

    await begin();
    await userEvent.click(screen.getByRole("button", { name: "Start anyway" }));
    await flush();
    expect(host.callsOf("start_backup")).toHaveLength(2);
    expect(page.path()).toBe("/backup/progress");
    expect(page.session().backup).toMatchObject({ jobId: "job-2", status: "running", code: null });
  });

  it.each([
    ["the code was copied first", "uploading", false, async () => {
      await startNew();
      await userEvent.click(screen.getByRole("button", { name: "Copy code" }));
      await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    }, startNew],
    ["the update continues that very upload", "uploading", false, async () => {}, updateWith("abcd efgh-jkmn-pqrs")],
    ["the stopped backup had not begun its upload", "packing", false, async () => {}, startNew],
    ["the stopped upload was an update, its code typed by the user", "uploading", true, async () => {}, startNew],
  ])("starts without asking when %s", async (_, phase, isUpdate, before, begin) => {
    const { host, page } = await stoppedUpload(phase, isUpdate);
    await before();
    await begin();
    await flush();
    expect(screen.queryByRole("group", { name: "Confirm start" })).not.toBeInTheDocument();
    expect(host.callsOf("start_backup")).toHaveLength(2);
    expect(page.path()).toBe("/backup/progress");
  });

  // A new backup that finished while the user was back on the list, its code not copied. While it ran, a start was
  // refused as a running job's, without the question.
  async function finishedBackup() {
    const host = listHost().on("code_copied", () => null);
    const page = renderPage("/backup/list");
    await flush();
    act(() => page.session().patchBackup({ jobId: "job-1", status: "running" }));
    act(() => host.emit("backup://code", { job_id: "job-1", code: "ABCDEFGHJKMNPQRS" }));
    await startNew();
    expect(screen.getByText("A backup is already running.")).toBeInTheDocument();
    expect(screen.queryByRole("group", { name: "Confirm start" })).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Dismiss message" }));
    act(() => host.emit("backup://done", { job_id: "job-1", summary: backupSummary({ code: "ABCDEFGHJKMNPQRS" }) }));
    expect(page.path()).toBe("/backup/list");
    host.on("start_backup", () => ({ job_id: "job-2" }));
    return { host, page };
  }

  it("words the question for a finished backup by the backup that code restores; Start anyway starts", async () => {
    const { host, page } = await finishedBackup();
    await startNew();
    const ask = screen.getByRole("group", { name: "Confirm start" });
    expect(ask.textContent).toBe(
      "You have not copied the code of the finished backup. Starting another backup removes it from this app, and " +
        "without it the backup cannot be restored.ABCD-EFGH-JKMN-PQRSCopy codeStart anywayCancel",
    );
    expect(ask).not.toHaveTextContent(/stopped/);
    await userEvent.click(within(ask).getByRole("button", { name: "Start anyway" }));
    await flush();
    expect(host.callsOf("start_backup")).toHaveLength(1);
    expect(page.path()).toBe("/backup/progress");
  });

  it.each([
    [
      "a stopped upload",
      () => stoppedUpload(),
      "the stopped backup",
      "Starting another backup removes it from this app, and the stopped upload can only be continued with it.",
    ],
    [
      "a finished backup",
      () => finishedBackup(),
      "the finished backup",
      "Starting another backup removes it from this app, and without it the backup cannot be restored.",
    ],
  ])("says so once the code of %s is copied in the question, which stays open", async (_, setUp, whose, loss) => {
    const { host, page } = await setUp();
    const starts = host.callsOf("start_backup").length;
    await startNew();
    const ask = screen.getByRole("group", { name: "Confirm start" });
    expect(ask).toHaveTextContent(`You have not copied the code of ${whose}. ${loss}`);
    await userEvent.click(within(ask).getByRole("button", { name: "Copy code" }));
    expect(page.session().backup.copiedCode).toBe("ABCDEFGHJKMNPQRS");
    expect(host.callsOf("code_copied")).toEqual([{ job_id: "job-1" }]);
    expect(screen.getByRole("group", { name: "Confirm start" })).toBe(ask);
    expect(ask).not.toHaveTextContent("not copied");
    expect(ask).toHaveTextContent(`You have copied the code of ${whose}. ${loss}`);
    expect(within(ask).getByRole("button", { name: "Cancel" })).toBeInTheDocument();
    await userEvent.click(within(ask).getByRole("button", { name: "Start anyway" }));
    await flush();
    expect(host.callsOf("start_backup")).toHaveLength(starts + 1);
    expect(page.path()).toBe("/backup/progress");
  });
});
