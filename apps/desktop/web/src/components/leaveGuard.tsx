import { createContext, useContext, useEffect, useRef, type MouseEvent, type ReactNode } from "react";
import { Link, useNavigate } from "react-router";

// A screen holding something that would be lost on leaving registers a guard. The guard is asked before every
// move away that the page makes (its own buttons and the frame's links); it returns true when it holds the move
// back, and then calls `leave` itself once the user has confirmed.
export type LeaveGuard = (leave: () => void) => boolean;

const GuardContext = createContext<{ current: LeaveGuard | null } | null>(null);

export function LeaveGuardProvider({ children }: { children: ReactNode }) {
  const guard = useRef<LeaveGuard | null>(null);
  return <GuardContext.Provider value={guard}>{children}</GuardContext.Provider>;
}

function useGuardRef() {
  const ref = useContext(GuardContext);
  if (!ref) throw new Error("leave guards must be used inside <LeaveGuardProvider>");
  return ref;
}

// Registers `guard` while the calling screen is shown.
export function useLeaveGuard(guard: LeaveGuard): void {
  const ref = useGuardRef();
  const latest = useRef(guard);
  latest.current = guard;
  useEffect(() => {
    const registered: LeaveGuard = (leave) => latest.current(leave);
    ref.current = registered;
    return () => {
      if (ref.current === registered) ref.current = null;
    };
  }, [ref]);
}

// Runs `leave` now, or once the registered guard lets it go.
export function useGuardedLeave(): (leave: () => void) => void {
  const ref = useGuardRef();
  return (leave) => {
    if (!ref.current?.(leave)) leave();
  };
}

export function GuardedLink({ to, className, children }: { to: string; className?: string; children: ReactNode }) {
  const guarded = useGuardedLeave();
  const navigate = useNavigate();
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    guarded(() => navigate(to));
  };
  return (
    <Link className={className} to={to} onClick={onClick}>
      {children}
    </Link>
  );
}
