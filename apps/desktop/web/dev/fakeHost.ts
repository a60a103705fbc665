// A scripted stand-in for the shell, for looking at every screen in a browser and for the browser test.
// It keeps a little state (folders, selections, sessions) and plays each job as timed events.
import type { ZembraHost } from "../src/bridge";
import type { RememberedFolder, RestoreOptionsIn, ScanItem, ScanResult } from "../src/types";
import { previewFor, reportFor, restoreOpenedFor, scanItemsFor } from "./fakeData";

export interface FakeHostOptions {
  stepMs: number; // time between two events of a job
  pickFolder: string; // what the folder dialog answers
  backupFails: boolean; // the backup fails after packing
  restoreOutcome: string; // "done", "failed" or "interrupted"
  resume: boolean; // an interrupted upload is waiting
}

const ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const MiB = 1048576;

const fail = (text: string): never => {
  throw text;
};

export function createFakeHost(opts: FakeHostOptions): ZembraHost & { emit(event: string, payload: unknown): void } {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const folders: RememberedFolder[] = [];
  const selections = new Map<string, { items: ScanItem[]; warnings: string[] }>();
  const cancelled = new Set<string>();
  let counter = 0;
  const nextId = (prefix: string) => `${prefix}-${++counter}`;
  let running: string | null = null;
  let lastBackup: string | null = null;

  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload));
  const later = (ms = opts.stepMs) => new Promise((r) => setTimeout(r, ms));
  const isAbsolute = (p: string) => /^([A-Za-z]:[\\/]|\\\\|\/)/.test(p);

  const scanResult = (id: string): ScanResult => {
    const sel = selections.get(id) ?? fail("this selection is no longer available; scan again");
    const ticked = sel.items.filter((i) => i.included);
    const history = sel.items.filter((i) => i.kind === "history");
    return {
      selection_id: id,
      items: sel.items,
      totals: {
        items: ticked.length,
        files: ticked.reduce((n, i) => n + i.files, 0),
        bytes: ticked.reduce((n, i) => n + i.bytes, 0),
      },
      warnings: sel.warnings,
      history: {
        found: history.length > 0,
        bytes: history.reduce((n, i) => n + i.bytes, 0),
        included: history.some((i) => i.included),
      },
    };
  };

  const claim = (kind: string) => {
    if (running) fail(`another job is already running (${running}). Wait for it to finish or cancel it first.`);
    running = kind;
  };

  async function runBackup(jobId: string, code: string, bytes: number, isUpdate: boolean, names: string[]) {
    const progress = (phase: string, done: number, total: number, message: string) =>
      emit("backup://progress", { job_id: jobId, phase, done_bytes: done, total_bytes: total, message });
    const stop = (uploading: boolean) => {
      running = null;
      emit("backup://error", {
        job_id: jobId,
        cancelled: true,
        message: uploading ? "Stopped. The upload can be resumed: choose update with the same code." : "Cancelled. Nothing was uploaded.",
      });
    };
    await later();
    emit("backup://code", { job_id: jobId, code });
    for (let i = 0; i <= 4; i++) {
      if (cancelled.has(jobId)) return stop(false);
      progress("packing", (bytes * i) / 4, bytes, i === 0 ? "Packing and encrypting" : i === 4 ? "Packed" : `Packing: ${i * 100} files`);
      await later();
    }
    if (opts.backupFails) {
      running = null;
      return emit("backup://error", { job_id: jobId, cancelled: false, message: "the server refused the upload: quota exceeded (HTTP 507)" });
    }
    const blob = Math.round(bytes * 0.6);
    for (let i = 0; i <= 5; i++) {
      if (cancelled.has(jobId)) return stop(true);
      const done = (blob * i) / 5;
      progress("uploading", done, blob, `Uploading ${(done / MiB).toFixed(1)} of ${(blob / MiB).toFixed(1)} MiB`);
      await later();
    }
    progress("finalizing", blob, blob, "Completing the upload");
    await later();
    if (isUpdate) {
      progress("finalizing", blob, blob, "Verifying the upload");
      await later();
    }
    running = null;
    lastBackup = new Date().toISOString().replace(/\.\d+Z$/, "Z");
    folders.forEach((f) => (f.last_backup = lastBackup));
    emit("backup://done", {
      job_id: jobId,
      summary: {
        code,
        bytes: blob,
        items: names.length,
        item_names: names,
        warnings: ["video.mp4 is larger than 2 GiB and was left out"],
        expires_note: "The backup expires after 180 days without an update or a restore.",
        resumed: false,
        changes: isUpdate ? "3 added, 1 changed, 0 removed" : null,
        is_update: isUpdate,
      },
    });
  }

  async function runRestore(jobId: string, sessionId: string, options: RestoreOptionsIn) {
    const progress = (phase: string, done: number, total: number, message: string) =>
      emit("restore://progress", { job_id: jobId, phase, done_bytes: done, total_bytes: total, message });
    const plan = previewFor(options);
    const finish = (outcome: string) => {
      running = null;
      emit("restore://done", { job_id: jobId, session_id: sessionId, report: reportFor(options, outcome) });
    };
    progress("applying", 0, 0, "Writing files");
    await later();
    const total = plan.totals.bytes_to_write;
    for (let i = 1; i <= 4; i++) {
      if (cancelled.has(jobId)) return finish("interrupted");
      progress("applying", (total * i) / 4, total, `Applying ${Math.round((plan.totals.create * i) / 4)} of ${plan.totals.create} entries`);
      await later();
    }
    if (opts.restoreOutcome === "failed") return finish("failed");
    for (let i = 0; i < plan.repos.count; i++) {
      if (cancelled.has(jobId)) return finish("interrupted");
      progress("repos", i, plan.repos.count, `Rebuilding repository ${i + 1} of ${plan.repos.count}`);
      await later();
    }
    const ext = plan.extensions.will_install ? plan.extensions.vscode : [];
    for (let i = 0; i < ext.length; i++) {
      if (cancelled.has(jobId)) return finish("interrupted");
      progress("extensions", i, ext.length, `Installing ${ext[i]}`);
      await later();
    }
    finish(opts.restoreOutcome === "interrupted" ? "interrupted" : "done");
  }

  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- the fake reads argument objects as loosely as the shell does
  const commands: Record<string, (args: Record<string, any>) => unknown> = {
    app_info: () => ({
      version: "0.1.0",
      state_dir_display: "/home/you/.config/zembra",
      os: "linux",
      server_url: "http://127.0.0.1:8787",
    }),
    exit_app: () => null,
    current_backup: () => null,
    drop_current_backup: () => null,
    code_copied: () => null,
    expiry_status: () => ({ warning: null, days_left: lastBackup ? 180 : null, last_backup: lastBackup }),
    list_remembered_folders: () => folders,
    get_resume_status: () => ({
      interrupted: opts.resume,
      uploads: opts.resume
        ? [{ kind: "update", parts_done: 3, total_parts: 5, size_bytes: 40 * MiB, started: "2026-02-27T18:30:00Z", blob_present: true }]
        : [],
    }),
    add_folder: ({ path }) => {
      if (!isAbsolute(path)) fail(`${path} is not an absolute path; give the full path of the folder`);
      if (!folders.some((f) => f.path === path)) folders.push({ path, last_backup: lastBackup, exists: true });
      return folders;
    },
    remove_folder: ({ path }) => {
      folders.splice(0, folders.length, ...folders.filter((f) => f.path !== path));
      return folders;
    },
    scan_selection: async ({ req }) => {
      if (running) fail(`another job is already running (${running}). Wait for it to finish or cancel it first.`);
      if (folders.length === 0) fail("no folders given and none remembered; add a folder first");
      await later();
      const items = scanItemsFor(folders.map((f) => f.path)).map((i) => (i.kind === "history" ? { ...i, included: req.include_history === true } : i));
      const id = nextId("sel");
      selections.set(id, { items, warnings: [] });
      return scanResult(id);
    },
    toggle_item: ({ selection_id, key, included }) => {
      const sel = selections.get(selection_id) ?? fail("this selection is no longer available; scan again");
      sel.items = sel.items.map((i) => (i.key === key ? { ...i, included } : i));
      sel.warnings = [];
      return scanResult(selection_id);
    },
    set_history: ({ selection_id, included }) => {
      const sel = selections.get(selection_id) ?? fail("this selection is no longer available; scan again");
      sel.items = sel.items.map((i) => (i.kind === "history" ? { ...i, included } : i));
      return scanResult(selection_id);
    },
    start_backup: ({ req }) => {
      const result = scanResult(req.selection_id);
      let code: string;
      if (req.mode === "update_with_code") {
        if (!req.code) fail("enter the code of the backup to update");
        code = String(req.code).match(/.{1,4}/g)!.join("-");
      } else {
        const symbols = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => ALPHABET[b % 32]).join("");
        code = symbols.match(/.{4}/g)!.join("-");
      }
      claim("backup");
      const jobId = nextId("job");
      const names = result.items.filter((i) => i.included).map((i) => i.name);
      runBackup(jobId, code, result.totals.bytes, req.mode === "update_with_code", names);
      return { job_id: jobId };
    },
    cancel_job: ({ job_id }) => {
      if (!running) fail("no job is running");
      cancelled.add(job_id);
      return null;
    },
    restore_open: async ({ code, job_id }) => {
      claim("restore-open");
      const lookup = job_id ?? nextId("job");
      try {
        if (code === "0000000000000000") {
          await later();
          fail("no backup found for this code (check for typos)");
        }
        const total = 12 * MiB;
        for (let i = 0; i <= 4; i++) {
          if (cancelled.has(lookup)) fail("Cancelled. Nothing was written.");
          emit("restore://progress", {
            job_id: lookup,
            phase: "downloading",
            done_bytes: (total * i) / 4,
            total_bytes: total,
            message: `Downloading ${((total * i) / 4 / MiB).toFixed(1)} of ${(total / MiB).toFixed(1)} MiB`,
          });
          await later();
        }
        emit("restore://progress", { job_id: lookup, phase: "verifying", done_bytes: 0, total_bytes: 0, message: "Reading and verifying the backup" });
        await later();
        return restoreOpenedFor(nextId("rs"), lookup);
      } finally {
        running = null;
      }
    },
    restore_preview: async ({ options }) => {
      const target = String(options.target_root ?? "").trim();
      if (!target) fail("choose a target folder for the restore");
      if (!isAbsolute(target)) fail(`the target folder ${target} is not an absolute path`);
      await later(Math.min(opts.stepMs, 150));
      return previewFor(options);
    },
    restore_apply: ({ session_id, options }) => {
      const plan = previewFor(options);
      if (plan.needs_redirect_ack && !options.allow_redirect)
        fail(
          "this restore would write configs or history to their real locations (for example /home/you/.gitconfig). Confirm that in the preview, or switch configs/history off.",
        );
      claim("restore");
      const jobId = nextId("job");
      runRestore(jobId, session_id, options);
      return { job_id: jobId };
    },
    restore_cancel: ({ id }) => {
      if (id) cancelled.add(id);
      return null;
    },
    restore_discard: () => null,
  };

  return {
    async invoke(cmd, args) {
      const command = commands[cmd];
      if (!command) throw `Command ${cmd} not found`;
      await later(0);
      return command(args);
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    async pickFolder() {
      return opts.pickFolder;
    },
    async closeAnswered() {},
    emit,
  };
}
