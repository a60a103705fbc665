// Records the fake host answers with: a small made-up working environment.
import type { RestoreOpened, RestoreOptionsIn, RestorePreview, RestoreReport, ScanItem } from "../src/types";

const MiB = 1048576;

export function scanItemsFor(folders: string[]): ScanItem[] {
  const item = (over: Partial<ScanItem> & Pick<ScanItem, "key" | "name" | "kind">): ScanItem => ({
    bytes: 0,
    files: 0,
    secret: false,
    warnings: [],
    included: true,
    info: [],
    ...over,
  });
  const items: ScanItem[] = [];
  for (const folder of folders) {
    items.push(
      item({ key: `repo:${folder}/app`, name: `${folder}/app`, kind: "repo", bytes: 18 * MiB, files: 412, info: ["branch main", "2 unpushed commits"] }),
      item({
        key: `folder:${folder}/notes`,
        name: `${folder}/notes`,
        kind: "folder",
        bytes: 734003,
        files: 37,
        warnings: ["video.mp4 is larger than 2 GiB and was left out", "socket file skipped: agent.sock"],
      }),
    );
  }
  items.push(
    item({ key: "config:git", name: "Git config", kind: "config", bytes: 2200, files: 2 }),
    item({ key: "config:ssh", name: "SSH keys and config", kind: "config", bytes: 9800, files: 5, secret: true, warnings: ["SSH keys and config [SECRET]: 1 file with unusual permissions"] }),
    item({ key: "config:vscode", name: "VS Code settings and extensions", kind: "config", bytes: 56000, files: 4, info: ["12 extensions"] }),
    item({ key: "history:claude", name: "Claude conversation history", kind: "history", bytes: 240 * MiB, files: 950, included: false }),
  );
  return items;
}

export function restoreOpenedFor(sessionId: string, jobId: string): RestoreOpened {
  return {
    session_id: sessionId,
    job_id: jobId,
    summary: {
      items: [
        { name: "app", kind: "repo", secret: false, files: 412, bytes: 18 * MiB, key: "repos/app" },
        { name: "notes", kind: "folder", secret: false, files: 37, bytes: 734003, key: "notes" },
        { name: "Git config", kind: "config", secret: false, files: 2, bytes: 2200, key: "configs/git" },
        { name: "SSH keys and config", kind: "config", secret: true, files: 5, bytes: 9800, key: "configs/ssh" },
        { name: "VS Code settings and extensions", kind: "config", secret: false, files: 4, bytes: 56000, key: "configs/vscode" },
      ],
      total_files: 460,
      total_bytes: 18 * MiB + 734003 + 2200 + 9800 + 56000,
      created: "2026-03-01T10:00:00Z",
      source_os: "linux",
      tool: "zembra 0.1.0",
      warnings: [],
    },
  };
}

const counts = (create: number, bytes: number, different = 0) => ({ create, identical: 0, different, skipped: 0, bytes_to_write: bytes });

export function previewFor(options: RestoreOptionsIn): RestorePreview {
  const target = options.target_root.trim().replace(/[\\/]+$/, "");
  const existing = /existing/.test(target);
  const items: RestorePreview["items"] = [];
  if (!options.no_repos) items.push({ name: "app", secret: false, redirected_to: null, counts: counts(412, 18 * MiB, existing ? 3 : 0) });
  items.push({ name: "notes", secret: false, redirected_to: null, counts: counts(37, 734003) });
  if (!options.no_configs) {
    items.push(
      { name: "Git config", secret: false, redirected_to: "/home/you/.gitconfig", counts: counts(2, 2200) },
      { name: "SSH keys and config", secret: true, redirected_to: "/home/you/.ssh", counts: counts(5, 9800) },
    );
  }
  const totals = items.reduce(
    (t, i) => ({
      create: t.create + i.counts.create,
      identical: 0,
      different: t.different + i.counts.different,
      skipped: 0,
      bytes_to_write: t.bytes_to_write + i.counts.bytes_to_write,
    }),
    counts(0, 0),
  );
  const redirected = items.filter((i) => i.redirected_to).map((i) => i.name);
  const policy = options.item_policies?.["repos/app"] ?? options.on_conflict ?? "backup";
  return {
    target_root: target,
    target_exists: existing,
    items,
    totals,
    overwritten: existing && policy === "backup" ? [`${target}/app/README.md`, `${target}/app/src/main.ts`, `${target}/app/package.json`] : [],
    skipped: existing && policy === "skip" ? [`${target}/app/README.md`] : [],
    list_cap: 200,
    redirected_items: redirected,
    needs_redirect_ack: redirected.length > 0,
    conflicts: existing ? [{ item: "app", count: 3, example: `${target}/app/README.md`, policy, key: "repos/app" }] : [],
    repos: options.no_repos
      ? { count: 0, lines: [], has_conflicts: false, will_rebuild: 0, will_move_aside: 0 }
      : {
          count: 1,
          lines: [`app: clone into ${target}/app, then re-apply 2 unpushed commits`],
          has_conflicts: existing,
          will_rebuild: 1,
          will_move_aside: existing && policy === "backup" ? 1 : 0,
        },
    extensions: options.no_extensions
      ? { vscode: [], zed: [], notes: [], will_install: false }
      : { vscode: ["ms-python.python", "rust-lang.rust-analyzer"], zed: ["html"], notes: [], will_install: options.install_extensions !== false },
    warnings: [],
  };
}

export function reportFor(options: RestoreOptionsIn, outcome: string): RestoreReport {
  const plan = previewFor(options);
  const target = plan.target_root;
  const stopped = outcome !== "done";
  return {
    outcome,
    counts: { created: stopped ? 120 : plan.totals.create, identical: 0, backed_up: plan.totals.different, skipped_existing: 0, skipped_by_plan: 0, failed: outcome === "failed" ? 1 : 0, links_failed: 0 },
    aborted: outcome === "interrupted" ? "cancelled by the user" : outcome === "failed" ? "the disk is full" : null,
    interrupted: outcome === "interrupted",
    created: [`${target}/app/README.md`, `${target}/app/src/main.ts`, `${target}/notes/todo.md`],
    created_more: stopped ? 117 : plan.totals.create - 3,
    backed_up: plan.overwritten.map((path) => ({ path, other: `${path}.zembra-backup` })),
    skipped_existing: [],
    skipped_by_plan: [],
    failed: outcome === "failed" ? [{ path: `${target}/notes/big.bin`, other: "No space left on device" }] : [],
    links_failed: [],
    warnings: [],
    repos: plan.repos.count
      ? [
          {
            dir_name: "app",
            status: stopped ? "interrupted" : "restored",
            summary: stopped ? "stopped before the unpushed commits were applied" : "cloned and 2 unpushed commits applied",
            backed_up: null,
            hint: stopped ? "Run the restore again to finish this repository." : null,
            steps: [{ name: "clone", ok: true, detail: "" }],
            warnings: [],
          },
        ]
      : [],
    repos_not_processed: 0,
    extensions: {
      ran: !stopped && plan.extensions.will_install && plan.extensions.vscode.length > 0,
      skipped_reason: stopped ? "the restore stopped first" : plan.extensions.will_install ? null : "switched off in the preview",
      installed: !stopped && plan.extensions.will_install ? plan.extensions.vscode : [],
      failed: [],
      cli_missing: false,
      interrupted: false,
      limit_reached: false,
      zed: plan.extensions.zed,
      notes: [],
    },
    not_installed_note: "Programs, runtimes and editors themselves are not installed by a restore.",
    list_cap: 500,
  };
}
