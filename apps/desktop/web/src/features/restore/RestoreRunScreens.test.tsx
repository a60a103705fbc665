import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { MockHost } from "../../test/mockHost";
import { restoreReport } from "../../test/fixtures";
import { golden } from "../../test/golden";
import { renderPage, screenTest } from "../../test/renderPage";
import type { RestoreDonePayload, RestoreReport } from "../../types";

const flush = () => act(async () => {});

function runHost() {
  return new MockHost({
    expiry_status: () => null,
    list_remembered_folders: () => [],
    get_resume_status: () => ({ interrupted: false, uploads: [] }),
    restore_apply: () => ({ job_id: "job-3" }),
    restore_cancel: () => null,
    restore_discard: () => null,
  });
}

// A restore started the way the preview starts it, then shown on its progress screen.
async function startRun() {
  const host = runHost();
  const page = renderPage("/");
  await flush();
  await act(async () => {
    const jobId = await page.stores.restoreRun.start("rs-1", { target_root: "/t" });
    page.session().patchRestore({ sessionId: "rs-1", options: { target_root: "/t" }, jobId, status: "running" });
  });
  fireEvent.click(screen.getByRole("link", { name: "Job running: restore – Open" }));
  await flush();
  expect(page.path()).toBe("/restore/progress");
  return { host, page };
}

const progress = (phase: string, done: number, total: number) => ({ job_id: "job-3", phase, done_bytes: done, total_bytes: total, message: `${phase} going` });

describe("RestoreProgressScreen", screenTest, () => {
  it("leads home when no restore was started", async () => {
    runHost();
    const page = renderPage("/restore/progress");
    await flush();
    expect(page.path()).toBe("/");
  });

  it.each([
    [progress("applying", 1048576, 2097152), "1.0 MiB of 2.0 MiB"],
    [progress("repos", 2, 5), "Step 3 of 5"],
    [progress("repos", 5, 5), "Step 5 of 5"],
  ])("counts %o as %s", async (payload, line) => {
    const { host } = await startRun();
    act(() => host.emit("restore://progress", payload));
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.getByRole("progressbar", { name: `${payload.phase} going` })).toBeInTheDocument();
  });

  it("marks the earlier phases done and asks before it stops the job", async () => {
    const { host } = await startRun();
    act(() => host.emit("restore://progress", progress("extensions", 0, 2)));
    expect(screen.getByText("Writing files (done)")).toBeInTheDocument();
    expect(screen.getByText("Extensions")).toHaveAttribute("aria-current", "step");
    fireEvent.click(screen.getByRole("button", { name: "Cancel restore" }));
    expect(screen.getByRole("alertdialog", { name: "Stop the restore?" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Yes, stop" })).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: "Yes, stop" }));
    expect(host.callsOf("restore_cancel")).toEqual([{ id: "job-3" }]);
    expect(screen.getByText("Stopping after the current step...")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Cancel restore" })).toBeDisabled();
  });

  it.each([
    ["done", "done", "Restore finished", "ok"],
    ["interrupted", "error", "Restore was interrupted", "warn"],
    ["failed", "error", "Restore failed", "bad"],
  ])("moves to the report of outcome %s with status %s", async (outcome, status, title, cls) => {
    const { host, page } = await startRun();
    const report = restoreReport({ outcome, aborted: outcome === "done" ? null : "stopped by the user" });
    act(() => host.emit("restore://done", { job_id: "job-3", session_id: "rs-1", report }));
    await flush();
    expect(page.path()).toBe("/restore/report");
    expect(page.session().restore.status).toBe(status);
    const banner = screen.getByText(title).closest(".rs-banner")!;
    expect(banner).toHaveClass(cls);
    const keptLine = "Files that were already written stay in place, and nothing was deleted.";
    if (outcome === "done") expect(banner).not.toHaveTextContent(keptLine);
    else expect(banner).toHaveTextContent(`stopped by the user${keptLine}`);
    expect(screen.queryByText("Restore finished:")).not.toBeInTheDocument();
  });

  it("reports a failed job without counts", async () => {
    const { host, page } = await startRun();
    act(() => host.emit("restore://error", { job_id: "job-3", message: "internal error during the restore; see what was written before trying again", cancelled: false }));
    await flush();
    expect(page.path()).toBe("/restore/report");
    expect(screen.getByText("Restore failed")).toBeInTheDocument();
    expect(screen.getByText(/internal error during the restore/)).toBeInTheDocument();
    expect(screen.queryByText("Created")).not.toBeInTheDocument();
  });
});

describe("RestoreReportScreen", screenTest, () => {
  async function showReport(report: RestoreReport) {
    const { host, page } = await startRun();
    act(() => host.emit("restore://done", { job_id: "job-3", session_id: "rs-1", report }));
    await flush();
    return { host, page };
  }

  it("sums the counts and lists files, repositories and extensions", async () => {
    await showReport(
      restoreReport({
        counts: { created: 250, identical: 4, backed_up: 1, skipped_existing: 2, skipped_by_plan: 3, failed: 1, links_failed: 2 },
        created: Array.from({ length: 200 }, (_, i) => `/t/f${i}`),
        created_more: 50,
        repos: [
          { dir_name: "app", status: "incomplete", summary: "cloned", backed_up: "/t/app.old", hint: "run git status", steps: [{ name: "diff", ok: false, detail: "does not apply" }], warnings: ["w"] },
          { dir_name: "lib", status: "restored", summary: "fine", backed_up: null, hint: "unused hint", steps: [], warnings: [] },
        ],
        repos_not_processed: 1,
        extensions: { ran: false, skipped_reason: "switched off in the preview", installed: [], failed: [], cli_missing: false, interrupted: false, limit_reached: false, zed: [], notes: [] },
      }),
    );
    const facts = document.querySelector(".rs-counts")!;
    expect(facts).toHaveTextContent("Created250Replaced (old copy kept)1Already identical4Skipped5Failed3");
    expect(screen.getByText("Created (200 shown, 50 more not listed)")).toBeInTheDocument();
    expect(screen.getByText("incomplete: incomplete")).toBeInTheDocument();
    expect(screen.getByText("run git status")).toBeInTheDocument();
    expect(screen.getByText("diff failed: does not apply")).toBeInTheDocument();
    expect(screen.getByText("Old folder kept at /t/app.old")).toBeInTheDocument();
    expect(screen.queryByText("unused hint")).not.toBeInTheDocument();
    expect(screen.getAllByText(/^incomplete:/)).toHaveLength(1);
    expect(screen.getByText("1 repository not processed.")).toBeInTheDocument();
    expect(screen.getByText("Not run: switched off in the preview")).toBeInTheDocument();
  });

  it("gives each fact the figure of its lists, every line standing for its entries (the shell's golden report)", async () => {
    const { report } = golden<RestoreDonePayload>("RestoreDonePayload");
    await showReport(report);
    const fact = (label: string) => Number(screen.getByText(label, { selector: "dt" }).nextElementSibling!.textContent);
    // A list's figure (from its fold's or card's title), and the entries its lines stand for: one each, or as many
    // as a secret item's line says.
    const list = (title: string) => {
      const head = [...document.querySelectorAll("summary, h2")].find((el) => el.textContent!.startsWith(`${title} (`));
      if (!head) return { figure: 0, lines: 0 };
      const lines = [...head.parentElement!.querySelectorAll("li")].map((li) => li.textContent!);
      const standFor = lines.reduce((n, line) => n + Number(/\[SECRET\]: (\d+) entries/.exec(line)?.[1] ?? 1), 0);
      return { figure: Number(/\((\d+)/.exec(head.textContent!)![1]), lines: standFor };
    };
    const created = list("Created");
    const replaced = list("Replaced; the old version was kept next to it with a backup suffix");
    const kept = list("Skipped (already there)");
    const byPlan = list("Skipped by plan");
    const failed = list("Failed");
    const links = list("Links that could not be created");
    for (const one of [created, replaced, kept, byPlan, failed, links]) expect(one.figure).toBe(one.lines);
    expect(fact("Created")).toBe(created.figure + report.created_more);
    expect(fact("Replaced (old copy kept)")).toBe(replaced.figure);
    expect(fact("Skipped")).toBe(kept.figure + byPlan.figure);
    expect(fact("Failed")).toBe(failed.figure + links.figure);
    // Each file is listed once, under what happened to it: no path replaced is among the created too (a secret
    // item's line in each list stands for its own entries).
    const linesOf = (title: string) => {
      const head = [...document.querySelectorAll("summary")].find((el) => el.textContent!.startsWith(`${title} (`))!;
      return [...head.parentElement!.querySelectorAll("li")].map((li) => li.textContent!);
    };
    const replacedPaths = linesOf("Replaced; the old version was kept next to it with a backup suffix").map((l) => l.split(" old copy at ")[0]);
    expect(linesOf("Created").filter((line) => !line.includes("[SECRET]") && replacedPaths.includes(line))).toEqual([]);
    // A repository folder moved aside is among the replaced, with its backup name.
    expect(replaced.figure).toBeGreaterThan(0);
    expect(screen.getByText("/home/ana/restored/app old copy at /home/ana/restored/app.bak-20260112-120003")).toBeInTheDocument();
  });

  it("shows texts from file names as text, never as markup", async () => {
    await showReport(
      restoreReport({
        counts: { ...restoreReport().counts, failed: 1 },
        failed: [{ path: "/t/<img src=x onerror=alert(1)>", other: "<b>denied</b>" }],
      }),
    );
    expect(screen.getByText("/t/<img src=x onerror=alert(1)> - <b>denied</b>")).toBeInTheDocument();
    expect(document.querySelector("main img, main b")).toBeNull();
  });

  it("copies the plain report, and says so when the clipboard refuses", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    try {
      await showReport(restoreReport({ outcome: "interrupted", aborted: "cancelled" }));
      fireEvent.click(screen.getByRole("button", { name: "Copy report" }));
      await flush();
      expect(writeText).toHaveBeenCalledWith(expect.stringMatching(/^zembra restore report: interrupted\nTarget folder: \/t\nCreated 1,/));
      expect(screen.getByText("Copied.")).toBeInTheDocument();
      writeText.mockRejectedValueOnce(new Error("denied"));
      fireEvent.click(screen.getByRole("button", { name: "Copy path" }));
      await flush();
      expect(writeText).toHaveBeenLastCalledWith("/t");
      expect(screen.getByText("Could not copy; select the text and copy it.")).toBeInTheDocument();
    } finally {
      Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
    }
  });

  it("Done discards the session and clears the restore", async () => {
    const { host, page } = await showReport(restoreReport());
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await flush();
    expect(host.callsOf("restore_discard")).toEqual([{ session_id: "rs-1" }]);
    expect(page.path()).toBe("/");
    expect(page.session().restore.report).toBeNull();
    expect(page.stores.restoreRun.store.get().started).toBe(false);
  });

  it("leads home without a report or an error", async () => {
    runHost();
    const page = renderPage("/restore/report");
    await flush();
    expect(page.path()).toBe("/");
  });
});
