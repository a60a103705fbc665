import { describe, expect, it, vi } from "vitest";
import { MockHost } from "../test/mockHost";
import { backupSummary } from "../test/fixtures";
import type { CurrentBackup } from "../types";
import { BackupProgressStore } from "./backupProgress";

const progress = (phase: string, done: number, total = 10000) => ({ job_id: "job-1", phase, done_bytes: done, total_bytes: total, message: `${phase} ${done}` });

function setup() {
  const host = new MockHost();
  let now = 0;
  const store = new BackupProgressStore(() => now);
  const patch = vi.fn();
  return { host, store, patch, tick: (ms: number) => (now += ms) };
}

describe("BackupProgressStore", () => {
  it("smooths the rate within a phase and starts afresh on a phase change", async () => {
    const { host, store, patch, tick } = setup();
    await store.subscribe(patch);
    const rate = () => store.store.get().rate;

    tick(1000);
    host.emit("backup://progress", progress("packing", 1000));
    expect(rate()).toBeNull();
    tick(1000);
    host.emit("backup://progress", progress("packing", 1000));
    expect(rate()).toBeNull(); // no growth: no sample, but the sample point moves
    tick(1000);
    host.emit("backup://progress", progress("packing", 3000));
    expect(rate()).toBe(2000);
    tick(500);
    host.emit("backup://progress", progress("packing", 4000));
    expect(rate()).toBeCloseTo(0.8 * 2000 + 0.2 * 2000);
    tick(1000);
    host.emit("backup://progress", progress("packing", 9000));
    expect(rate()).toBeCloseTo(0.8 * 2000 + 0.2 * 5000);

    tick(1000);
    host.emit("backup://progress", progress("uploading", 500));
    expect(rate()).toBeNull();
    tick(1000);
    host.emit("backup://progress", progress("uploading", 1500));
    expect(rate()).toBe(1000);
    expect(store.store.get()).toMatchObject({ phase: "uploading", done: 1500, total: 10000, message: "uploading 1500" });
  });

  it("takes no sample when the clock has not moved, and forgets the sample point on reset", async () => {
    const { host, store, patch, tick } = setup();
    await store.subscribe(patch);
    tick(1000);
    host.emit("backup://progress", progress("packing", 1000));
    host.emit("backup://progress", progress("packing", 2000));
    expect(store.store.get().rate).toBeNull();
    store.reset();
    tick(1000);
    host.emit("backup://progress", progress("packing", 3000));
    expect(store.store.get()).toMatchObject({ rate: null, done: 3000 });
  });

  it("keeps the shell's word on a stall through progress events until the shell takes it back or a reset", async () => {
    const { host, store, patch } = setup();
    await store.subscribe(patch);
    const stalled = () => store.store.get().stalled;
    host.emit("backup://progress", progress("uploading", 0));
    expect(stalled()).toBe(false);
    host.emit("backup://stalled", { job_id: "job-1", stalled: true });
    host.emit("backup://progress", progress("uploading", 0));
    expect(stalled()).toBe(true);
    host.emit("backup://stalled", { job_id: "job-1", stalled: false });
    expect(stalled()).toBe(false);
    host.emit("backup://stalled", { job_id: "job-1", stalled: true });
    store.reset();
    expect(stalled()).toBe(false);
  });

  it("registers its five listeners once and feeds the patch target handed over last", async () => {
    const { host, store } = setup();
    const first = vi.fn();
    const second = vi.fn();
    await store.subscribe(first);
    await store.subscribe(second);
    expect(host.registrations).toHaveLength(5);

    host.emit("backup://code", { job_id: "job-1", code: "ABCD-EFGH-JKMN-PQRS" });
    host.emit("backup://done", { job_id: "job-1", summary: backupSummary({ code: "" }) });
    host.emit("backup://error", { job_id: "job-1", message: "Cancelled. Nothing was uploaded.", cancelled: true });
    host.emit("backup://error", { job_id: "job-1", message: "disk full", cancelled: false });
    expect(first).not.toHaveBeenCalled();
    expect(second.mock.calls.map((c) => c[0])).toEqual([
      { code: "ABCD-EFGH-JKMN-PQRS" },
      { status: "done", summary: backupSummary({ code: "" }), code: null },
      { status: "cancelled", error: "Cancelled. Nothing was uploaded." },
      { status: "error", error: "disk full" },
    ]);
  });

  it.each([
    // the refused event, a listener registered with it (undone), a listener of the other set (kept)
    ["backup://stalled", "backup://progress", "backup://done"],
    ["backup://done", "backup://code", "backup://progress"],
  ])("passes a refused %s on, undoes the listeners registered with it, and tries them again next time", async (refused, undone, kept) => {
    const { host, store, patch } = setup();
    host.failListen = (event) => (event === refused ? "listen refused" : null);
    await expect(store.subscribe(patch)).rejects.toBe("listen refused");
    expect(host.listenerCount(undone)).toBe(0);
    expect(host.listenerCount(kept)).toBe(1);

    host.failListen = null;
    await store.subscribe(patch);
    for (const event of [refused, undone, kept]) expect(host.listenerCount(event)).toBe(1);
  });

  it("completes the subscription only once every listener is registered", async () => {
    const { host, store, patch } = setup();
    host.holdListens = true;
    let subscribed = false;
    const pending = store.subscribe(patch).then(() => (subscribed = true));
    await Promise.resolve();
    expect(subscribed).toBe(false);
    host.releaseListens();
    await pending;
    expect(subscribed).toBe(true);
  });

  describe("taking a job back from the shell's answer", () => {
    const stall = (stalled: boolean) => ({ job_id: "job-1", stalled });
    const answer = (over: Partial<CurrentBackup> = {}): CurrentBackup => ({
      job_id: "job-1",
      is_update: false,
      upload_started: true,
      code_copied: false,
      code: null,
      progress: progress("uploading", 5000),
      stalled: stall(true),
      done: null,
      error: null,
      ...over,
    });

    it.each([
      ["nothing told yet: the answer stands", [], answer(), { done: 5000, stalled: true }],
      ["a stall's end told before the answer that still has the stall", [["backup://stalled", stall(false)]], answer(), { done: 5000, stalled: false }],
      ["a stall told before the answer that has none", [["backup://stalled", stall(true)]], answer({ stalled: null }), { done: 5000, stalled: true }],
      ["progress told before an answer with older progress", [["backup://progress", progress("uploading", 7500)]], answer(), { done: 7500, stalled: true }],
      ["what a reset forgot: the answer stands", [["backup://stalled", stall(false)], ["reset"]], answer(), { done: 5000, stalled: true }],
    ] as const)("lays the answer under what events told since the store began to listen: %s", async (_, before, record, expected) => {
      const { host, store } = setup();
      await store.listen();
      for (const [event, payload] of before) {
        if (event === "reset") store.reset();
        else host.emit(event, payload);
      }
      store.takeBack(record);
      expect(store.store.get()).toMatchObject({ phase: "uploading", uploadStarted: true, ...expected });
      host.emit("backup://stalled", stall(!expected.stalled));
      expect(store.store.get().stalled).toBe(!expected.stalled);
    });
  });
});
