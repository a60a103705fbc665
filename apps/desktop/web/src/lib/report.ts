import type { PathNote, RestoreReport } from "../types";

export function pathNoteText(note: PathNote, word: string): string {
  return `${note.path} ${word} ${note.other}`;
}

// The plain-text report put on the clipboard. The list of created files is left out: it can be long
// and says nothing the counts do not.
export function formatRestoreReport(
  report: RestoreReport | null,
  error: string | null,
  targetFolder: string | null,
): string {
  const lines = [`zembra restore report: ${report?.outcome ?? "failed"}`];
  if (targetFolder) lines.push(`Target folder: ${targetFolder}`);
  if (error) lines.push(`Error: ${error}`);
  if (report) {
    const c = report.counts;
    lines.push(
      `Created ${c.created}, identical ${c.identical}, replaced with backup ${c.backed_up}, skipped (existing) ${c.skipped_existing}, skipped (plan) ${c.skipped_by_plan}, failed ${c.failed}, links failed ${c.links_failed}`,
    );
    if (report.aborted) lines.push(`Stopped: ${report.aborted}`);
    for (const n of report.backed_up) lines.push(`Replaced: ${pathNoteText(n, "old copy kept at")}`);
    for (const p of report.skipped_existing) lines.push(`Skipped (exists): ${p}`);
    for (const n of report.skipped_by_plan) lines.push(`Skipped: ${pathNoteText(n, "-")}`);
    for (const n of report.failed) lines.push(`FAILED: ${pathNoteText(n, "-")}`);
    for (const n of report.links_failed) lines.push(`LINK FAILED: ${pathNoteText(n, "-")}`);
    for (const w of report.warnings) lines.push(`Warning: ${w}`);
    for (const repo of report.repos) {
      lines.push(`Repository ${repo.dir_name} [${repo.status}]: ${repo.summary}`);
      if (repo.hint) lines.push(`  ${repo.hint}`);
      for (const step of repo.steps) if (!step.ok) lines.push(`  step ${step.name} failed: ${step.detail}`);
    }
    if (report.repos_not_processed > 0)
      lines.push(`${report.repos_not_processed} ${report.repos_not_processed === 1 ? "repository" : "repositories"} not processed`);
    const ext = report.extensions;
    if (ext.ran) lines.push(`Extensions installed: ${ext.installed.length}, failed: ${ext.failed.length}`);
    else lines.push(ext.skipped_reason ? `Extensions: not run (${ext.skipped_reason})` : "Extensions: not run");
    for (const n of ext.failed) lines.push(`  ${pathNoteText(n, ":")}`);
    for (const name of ext.zed) lines.push(`  Zed (install manually): ${name}`);
    for (const note of ext.notes) lines.push(`  ${note}`);
    if (report.not_installed_note) lines.push(report.not_installed_note);
  }
  return lines.join("\n");
}
