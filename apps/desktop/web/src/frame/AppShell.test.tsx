import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { useSession } from "../session/SessionProvider";
import { MockHost } from "../test/mockHost";
import { backupSummary, restoreReport, scanResult } from "../test/fixtures";
import { renderPage, screenTest } from "../test/renderPage";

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
    act(() => host.emit("app://close-requested", null));
    const dialog = screen.getByRole("dialog", { name: "Quit while a job is running?" });
    await userEvent.click(screen.getByRole("button", { name: "Keep working" }));
    expect(dialog).not.toBeInTheDocument();
    act(() => host.emit("app://close-requested", null));
    await userEvent.click(screen.getByRole("button", { name: "Stop and quit" }));
    expect(host.callsOf("exit_app")).toEqual([{}]);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it("shows the code of a backup that finishes while the quit dialog is open, with its copy button before Stop and quit", async () => {
    const host = homeHost();
    const page = renderPage("/");
    await flush();
    act(() => page.session().patchBackup({ jobId: "job-1", status: "running" }));
    act(() => host.emit("app://close-requested", null));
    const dialog = screen.getByRole("dialog", { name: "Quit while a job is running?" });
    expect(within(dialog).queryByRole("button", { name: "Copy code" })).not.toBeInTheDocument();
    act(() => host.emit("backup://done", { job_id: "job-1", summary: backupSummary() }));
    expect(dialog).toHaveTextContent("ABCD-EFGH-JKMN-PQRS");
    const buttons = within(dialog).getAllByRole("button").map((b) => b.textContent);
    expect(buttons.indexOf("Copy code")).toBeGreaterThanOrEqual(0);
    expect(buttons.indexOf("Copy code")).toBeLessThan(buttons.indexOf("Stop and quit"));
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
    act(() => host.emit("app://close-requested", null));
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
