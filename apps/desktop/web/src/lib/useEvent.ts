import { useEffect, useRef } from "react";
import { listen } from "../bridge";

// Listens to a shell event while the component is shown (and `enabled`). A registration still pending at
// removal is undone when it completes; a failed registration is ignored.
export function useEvent<P>(event: string, handler: (payload: P) => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let removed = false;
    let unlisten: (() => void) | null = null;
    listen<P>(event, (payload) => {
      if (!removed) latest.current(payload);
    }).then(
      (off) => {
        if (removed) off();
        else unlisten = off;
      },
      () => undefined,
    );
    return () => {
      removed = true;
      unlisten?.();
    };
  }, [event, enabled]);
}
