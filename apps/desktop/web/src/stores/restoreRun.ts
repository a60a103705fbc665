import { api } from "../api";
import { listen } from "../bridge";
import { Store, useStore } from "../lib/store";
import { EVENTS, type ErrorPayload, type ProgressPayload, type RestoreDonePayload, type RestoreOptionsIn, type RestoreReport } from "../types";

export interface RestoreRun {
  started: boolean;
  jobId: string | null;
  progress: ProgressPayload | null;
  report: RestoreReport | null;
  error: { message: string; cancelled: boolean } | null;
}

export const initialRestoreRun: RestoreRun = { started: false, jobId: null, progress: null, report: null, error: null };

// Follows one restore job for the whole page, from its start to its first done or error event.
export class RestoreRunStore {
  readonly store = new Store<RestoreRun>(initialRestoreRun);
  private removals: (() => void)[] = [];
  // Bumped by every reset: listeners of an older run, even ones still registering, are dropped.
  private run = 0;

  reset(): void {
    this.run += 1;
    this.removeListeners();
    this.store.set(initialRestoreRun);
  }

  async start(sessionId: string, options: RestoreOptionsIn): Promise<string> {
    this.reset();
    const run = this.run;
    this.store.set((s) => ({ ...s, started: true }));
    const update = (f: (s: RestoreRun) => RestoreRun) => {
      if (run === this.run) this.store.set(f);
    };
    try {
      const results = await Promise.allSettled([
        listen<ProgressPayload>(EVENTS.restoreProgress, (p) => update((s) => ({ ...s, progress: p }))),
        listen<RestoreDonePayload>(EVENTS.restoreDone, (p) => {
          update((s) => ({ ...s, report: p.report }));
          if (run === this.run) this.removeListeners();
        }),
        listen<ErrorPayload>(EVENTS.restoreError, (p) => {
          update((s) => ({ ...s, error: { message: p.message, cancelled: p.cancelled } }));
          if (run === this.run) this.removeListeners();
        }),
      ]);
      const offs = results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
      if (run !== this.run) {
        offs.forEach((off) => off());
        throw new Error("The restore was reset before it started.");
      }
      this.removals = offs;
      const now = this.store.get();
      if (now.report || now.error) this.removeListeners();
      const failed = results.find((r) => r.status === "rejected");
      if (failed) throw (failed as PromiseRejectedResult).reason;
      const { job_id } = await api.restoreApply(sessionId, options);
      update((s) => ({ ...s, jobId: job_id }));
      return job_id;
    } catch (e) {
      if (run === this.run) this.reset();
      throw e;
    }
  }

  private removeListeners(): void {
    const offs = this.removals;
    this.removals = [];
    offs.forEach((off) => off());
  }
}

export function useRestoreRun(store: RestoreRunStore): RestoreRun {
  return useStore(store.store);
}
