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

// Follows the backup events for the whole page. Its listeners are registered once, before the first
// start_backup, and feed whichever session patch the latest subscriber handed over.
export class BackupProgressStore {
  readonly store = new Store<BackupProgress>(initialBackupProgress);
  private patchTarget: PatchTarget | null = null;
  private subscription: Promise<void> | null = null;
  private sampleTime = 0;
  private sampleDone = 0;

  constructor(private readonly now: () => number = () => performance.now()) {}

  subscribe(patchTarget: PatchTarget): Promise<void> {
    this.patchTarget = patchTarget;
    if (!this.subscription) {
      const pending = this.register();
      this.subscription = pending;
      pending.catch(() => {
        if (this.subscription === pending) this.subscription = null;
      });
    }
    return this.subscription;
  }

  reset(): void {
    this.sampleTime = 0;
    this.sampleDone = 0;
    this.store.set(initialBackupProgress);
  }

  // A page loaded anew picks the job up where the shell's last events left it.
  takeBack(r: CurrentBackup): void {
    this.reset();
    if (r.progress) this.onProgress(r.progress);
    this.store.set((snap) => ({
      ...snap,
      uploadStarted: snap.uploadStarted || r.upload_started,
      stalled: r.stalled?.stalled ?? false,
    }));
  }

  private async register(): Promise<void> {
    const patch = (p: Partial<BackupState>) => this.patchTarget?.(p);
    const results = await Promise.allSettled([
      listen<ProgressPayload>(EVENTS.backupProgress, (p) => this.onProgress(p)),
      listen<StalledPayload>(EVENTS.backupStalled, (p) => this.store.set((snap) => ({ ...snap, stalled: p.stalled }))),
      listen<CodePayload>(EVENTS.backupCode, (p) => patch({ code: p.code })),
      listen<BackupDonePayload>(EVENTS.backupDone, (p) =>
        patch({ status: "done", summary: p.summary, code: p.summary.code || null }),
      ),
      listen<ErrorPayload>(EVENTS.backupError, (p) =>
        patch({ status: p.cancelled ? "cancelled" : "error", error: p.message }),
      ),
    ]);
    const failed = results.find((r) => r.status === "rejected");
    if (failed) {
      // Undo the half that did register, so the next attempt does not hear events twice.
      for (const r of results) if (r.status === "fulfilled") r.value();
      throw (failed as PromiseRejectedResult).reason;
    }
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
