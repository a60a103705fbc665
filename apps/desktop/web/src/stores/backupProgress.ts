import { listen } from "../bridge";
import { Store, useStore } from "../lib/store";
import type { BackupState } from "../session/state";
import {
  EVENTS,
  type BackupDonePayload,
  type CodePayload,
  type CurrentBackup,
  type ErrorPayload,
  type ProgressPayload,
  type StalledPayload,
} from "../types";

export interface BackupProgress {
  phase: string | null;
  done: number;
  total: number;
  message: string;
  // Smoothed bytes per second; null until two events of one phase show growth.
  rate: number | null;
  // An event of the uploading phase arrived: from then on a stopped backup can be resumed with its code.
  uploadStarted: boolean;
  // The shell reports that the upload's bytes stand still.
  stalled: boolean;
}

export const initialBackupProgress: BackupProgress = {
  phase: null,
  done: 0,
  total: 0,
  message: "",
  rate: null,
  uploadStarted: false,
  stalled: false,
};

type PatchTarget = (patch: Partial<BackupState>) => void;

// Listeners registered together, once: a failure undoes those that did register (so that the next attempt does not
// hear events twice) and is passed on, and the next call tries again.
class ListenerSet {
  private pending: Promise<void> | null = null;

  constructor(private readonly register: () => Promise<() => void>[]) {}

  start(): Promise<void> {
    if (!this.pending) {
      const pending = listenAll(this.register());
      this.pending = pending;
      pending.catch(() => {
        if (this.pending === pending) this.pending = null;
      });
    }
    return this.pending;
  }
}

async function listenAll(listens: Promise<() => void>[]): Promise<void> {
  const results = await Promise.allSettled(listens);
  const failed = results.find((r) => r.status === "rejected");
  if (failed) {
    for (const r of results) if (r.status === "fulfilled") r.value();
    throw (failed as PromiseRejectedResult).reason;
  }
}

// Follows the backup events for the whole page. Its progress and stall listeners are registered from the page's start
// (see listen); its code and end listeners with the first subscriber, before the first start_backup, and they feed
// whichever session patch the latest subscriber handed over.
export class BackupProgressStore {
  readonly store = new Store<BackupProgress>(initialBackupProgress);
  private patchTarget: PatchTarget | null = null;
  private sampleTime = 0;
  private sampleDone = 0;
  // Whether an event has told the progress, or the stall, since the last reset: the shell's answer to a page loaded
  // anew does not override it.
  private heard = { progress: false, stalled: false };
  private readonly progressListeners = new ListenerSet(() => [
    listen<ProgressPayload>(EVENTS.backupProgress, (p) => {
      this.heard.progress = true;
      this.onProgress(p);
    }),
    listen<StalledPayload>(EVENTS.backupStalled, (p) => {
      this.heard.stalled = true;
      this.store.set((snap) => ({ ...snap, stalled: p.stalled }));
    }),
  ]);
  private readonly patchListeners = new ListenerSet(() => {
    const patch = (p: Partial<BackupState>) => this.patchTarget?.(p);
    return [
      listen<CodePayload>(EVENTS.backupCode, (p) => patch({ code: p.code })),
      listen<BackupDonePayload>(EVENTS.backupDone, (p) =>
        patch({ status: "done", summary: p.summary, code: p.summary.code || null }),
      ),
      listen<ErrorPayload>(EVENTS.backupError, (p) =>
        patch({ status: p.cancelled ? "cancelled" : "error", error: p.message }),
      ),
    ];
  });

  constructor(private readonly now: () => number = () => performance.now()) {}

  // A page loaded anew listens before it asks the shell which job it keeps, so that no event falls between the
  // shell's answer and the listening.
  listen(): Promise<void> {
    return this.progressListeners.start();
  }

  async subscribe(patchTarget: PatchTarget): Promise<void> {
    this.patchTarget = patchTarget;
    await Promise.all([this.listen(), this.patchListeners.start()]);
  }

  reset(): void {
    this.sampleTime = 0;
    this.sampleDone = 0;
    this.heard = { progress: false, stalled: false };
    this.store.set(initialBackupProgress);
  }

  // A page loaded anew picks the job up where the shell's last events left it. What an event told since the store
  // began to listen stands: the answer may be older than that event (and where it is newer, its own event is still
  // on its way).
  takeBack(r: CurrentBackup): void {
    if (r.progress && !this.heard.progress) this.onProgress(r.progress);
    this.store.set((snap) => ({
      ...snap,
      uploadStarted: snap.uploadStarted || r.upload_started,
      stalled: this.heard.stalled ? snap.stalled : (r.stalled?.stalled ?? false),
    }));
  }

  private onProgress(p: ProgressPayload): void {
    const now = this.now();
    const snap = this.store.get();
    const samePhase = p.phase === snap.phase;
    let rate = samePhase ? snap.rate : null;
    if (samePhase && this.sampleTime > 0 && now > this.sampleTime && p.done_bytes > this.sampleDone) {
      const sample = ((p.done_bytes - this.sampleDone) / (now - this.sampleTime)) * 1000;
      rate = rate === null ? sample : 0.8 * rate + 0.2 * sample;
    }
    this.sampleTime = now;
    this.sampleDone = p.done_bytes;
    const uploadStarted = snap.uploadStarted || p.phase === "uploading";
    this.store.set({ ...snap, phase: p.phase, done: p.done_bytes, total: p.total_bytes, message: p.message, rate, uploadStarted });
  }
}

export function useBackupProgress(store: BackupProgressStore): BackupProgress {
  return useStore(store.store);
}
