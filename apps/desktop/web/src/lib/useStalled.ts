import { useEffect, useRef, useState } from "react";

// A transfer counts as stalled once its bytes have stood still for this long, and for three of the last gaps
// between two moves when that is longer: the shell reports an upload part by part, seconds apart on a slow link.
const STALL_MIN_MS = 10_000;
const STALL_GAPS = 3;

export const WAITING_FOR_SERVER = "Waiting for the server...";

// Whether `done` has stood still too long while `watching`. The page keeps the time itself: a transfer the server
// has stopped answering sends no events at all.
export function useStalled(done: number, watching: boolean): boolean {
  const [stalledAt, setStalledAt] = useState<number | null>(null);
  const pace = useRef<{ at: number; gap: number; stalled: boolean } | null>(null);
  useEffect(() => {
    if (!watching) {
      pace.current = null;
      setStalledAt(null);
      return;
    }
    const now = Date.now();
    const last = pace.current;
    // The gap that ends a stall says nothing of the pace.
    const gap = !last ? 0 : last.stalled ? last.gap : now - last.at;
    const mark = { at: now, gap, stalled: false };
    pace.current = mark;
    const timer = setTimeout(
      () => {
        mark.stalled = true;
        setStalledAt(done);
      },
      Math.max(STALL_MIN_MS, STALL_GAPS * gap),
    );
    return () => clearTimeout(timer);
  }, [done, watching]);
  return watching && stalledAt === done;
}
