// The only module that knows how the page reaches the shell.

export interface ZembraHost {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  pickFolder(options: { directory: true; multiple: false }): Promise<string | null>;
  closeAnswered(close: number): Promise<void>;
}

declare global {
  interface Window {
    __ZEMBRA_HOST__?: ZembraHost;
  }
}

function host(): ZembraHost {
  const h = window.__ZEMBRA_HOST__;
  if (!h) throw new Error("The application shell is not available.");
  return h;
}

// A synchronous throw of the host becomes a rejection, so callers handle one failure path.
function call<T>(run: () => Promise<unknown>): Promise<T> {
  try {
    return run() as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>(() => host().invoke(cmd, args));
}

export function listen<P>(event: string, handler: (payload: P) => void): Promise<() => void> {
  return call<() => void>(() => host().listen(event, (payload) => handler(payload as P)));
}

export async function pickFolder(): Promise<string | null> {
  const chosen = await call<unknown>(() => host().pickFolder({ directory: true, multiple: false }));
  return typeof chosen === "string" ? chosen : null;
}

// Tells the window that the quit dialog for this close was answered "Keep working": that close is decided, and the
// window asks nothing more for it, whatever becomes of this page. A close the window got after the answer was sent
// is not decided by it. Nothing is done with a failure.
export function closeAnswered(close: number): void {
  call<void>(() => host().closeAnswered(close)).catch(() => undefined);
}
