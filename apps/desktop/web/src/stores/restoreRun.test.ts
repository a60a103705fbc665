import { describe, expect, it } from "vitest";
import { deferred, MockHost } from "../test/mockHost";
import { restoreReport } from "../test/fixtures";
import { RestoreRunStore } from "./restoreRun";

const EVENTS = ["restore://progress", "restore://done", "restore://error"];

describe("RestoreRunStore", () => {
  it("registers its listeners before it asks for the restore, and hears events sent before the answer", async () => {
    const host = new MockHost();
    host.holdListens = true;
    const answer = deferred<unknown>();
    host.on("restore_apply", () => answer.promise);
    const store = new RestoreRunStore();

    const started = store.start("rs-1", { target_root: "/t" });
    await Promise.resolve();
    expect(store.store.get().started).toBe(true);
    expect(host.callsOf("restore_apply")).toHaveLength(0);
    host.releaseListens();
    await new Promise((r) => setTimeout(r, 0));
    expect(host.callsOf("restore_apply")).toEqual([{ session_id: "rs-1", options: { target_root: "/t" } }]);

    host.emit("restore://progress", { job_id: "job-9", phase: "applying", done_bytes: 1, total_bytes: 2, message: "m" });
    host.emit("restore://done", { job_id: "job-9", session_id: "rs-1", report: restoreReport() });
    answer.resolve({ job_id: "job-9" });
    await expect(started).resolves.toBe("job-9");
    expect(store.store.get()).toMatchObject({ jobId: "job-9", report: restoreReport() });
    expect(store.store.get().progress?.phase).toBe("applying");
    // The run is over: its listeners are gone.
    for (const e of EVENTS) expect(host.listenerCount(e)).toBe(0);
  });

  it("keeps the error of a failed job and stops listening", async () => {
    const host = new MockHost({ restore_apply: () => ({ job_id: "job-2" }) });
    const store = new RestoreRunStore();
    await store.start("rs-1", { target_root: "/t" });
    host.emit("restore://error", { job_id: "job-2", message: "internal error", cancelled: false });
    host.emit("restore://error", { job_id: "job-2", message: "second", cancelled: false });
    expect(store.store.get().error).toEqual({ message: "internal error", cancelled: false });
  });

  it("resets itself and passes on a refused start", async () => {
    const host = new MockHost({
      restore_apply: () => {
        throw "stopped before writing anything";
      },
    });
    const store = new RestoreRunStore();
    await expect(store.start("rs-1", { target_root: "/t" })).rejects.toBe("stopped before writing anything");
    expect(store.store.get().started).toBe(false);
    for (const e of EVENTS) expect(host.listenerCount(e)).toBe(0);
  });

  it("drops listeners that complete after a reset", async () => {
    const host = new MockHost({ restore_apply: () => ({ job_id: "job-1" }) });
    host.holdListens = true;
    const store = new RestoreRunStore();
    const started = store.start("rs-1", { target_root: "/t" });
    store.reset();
    host.releaseListens();
    await expect(started).rejects.toBeInstanceOf(Error);
    for (const e of EVENTS) expect(host.listenerCount(e)).toBe(0);
    expect(host.callsOf("restore_apply")).toHaveLength(0);
  });
});
