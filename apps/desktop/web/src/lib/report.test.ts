import { describe, expect, it } from "vitest";
import { restoreReport } from "../test/fixtures";
import { formatRestoreReport } from "./report";

describe("formatRestoreReport", () => {
  it("writes every part of a full report in order, without the created list", () => {
    const report = restoreReport({
      outcome: "interrupted",
      counts: { created: 600, identical: 1, backed_up: 2, skipped_existing: 1, skipped_by_plan: 1, failed: 1, links_failed: 1 },
      aborted: "cancelled by the user",
      created: ["/t/a", "/t/b"],
      created_more: 598,
      backed_up: [{ path: "/t/c", other: "/t/c.bak" }],
      skipped_existing: ["/t/d"],
      skipped_by_plan: [{ path: "/t/e", other: "switched off" }],
      failed: [{ path: "/t/f", other: "permission denied" }],
      links_failed: [{ path: "/t/g", other: "exists" }],
      warnings: ["ssh folder hardened"],
      repos: [
        {
          dir_name: "app",
          status: "incomplete",
          summary: "cloned, 1 step failed",
          backed_up: null,
          hint: "run git fsck",
          steps: [
            { name: "clone", ok: true, detail: "" },
            { name: "apply-diff", ok: false, detail: "patch does not apply" },
          ],
          warnings: [],
        },
      ],
      repos_not_processed: 3,
      extensions: {
        ran: true,
        skipped_reason: null,
        installed: ["a.b", "c.d"],
        failed: [{ path: "e.f", other: "timed out" }],
        cli_missing: false,
        interrupted: false,
        limit_reached: false,
        zed: ["html"],
        notes: ["extensions.json unreadable"],
      },
      not_installed_note: "Programs themselves are not installed.",
    });
    expect(formatRestoreReport(report, null, "/t").split("\n")).toEqual([
      "zembra restore report: interrupted",
      "Target folder: /t",
      "Created 600, identical 1, replaced with backup 2, skipped (existing) 1, skipped (plan) 1, failed 1, links failed 1",
      "Stopped: cancelled by the user",
      "Replaced: /t/c old copy kept at /t/c.bak",
      "Skipped (exists): /t/d",
      "Skipped: /t/e - switched off",
      "FAILED: /t/f - permission denied",
      "LINK FAILED: /t/g - exists",
      "Warning: ssh folder hardened",
      "Repository app [incomplete]: cloned, 1 step failed",
      "  run git fsck",
      "  step apply-diff failed: patch does not apply",
      "3 repositories not processed",
      "Extensions installed: 2, failed: 1",
      "  e.f : timed out",
      "  Zed (install manually): html",
      "  extensions.json unreadable",
      "Programs themselves are not installed.",
    ]);
  });

  it("names the reason when extensions were not run, and one repository in the singular", () => {
    const report = restoreReport({
      repos_not_processed: 1,
      extensions: { ...restoreReport().extensions, skipped_reason: "switched off" },
    });
    const lines = formatRestoreReport(report, null, null).split("\n");
    expect(lines).toContain("1 repository not processed");
    expect(lines).toContain("Extensions: not run (switched off)");
    expect(formatRestoreReport(restoreReport(), null, null)).toContain("Extensions: not run");
  });

  it("reports a restore without a report as failed, with the target and the error", () => {
    expect(formatRestoreReport(null, "internal error during the restore", "/t")).toBe(
      "zembra restore report: failed\nTarget folder: /t\nError: internal error during the restore",
    );
  });
});
