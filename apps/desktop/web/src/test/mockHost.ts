import type { ZembraHost } from "../bridge";

type Handler = (args: Record<string, unknown>) => unknown;

interface Registration {
  event: string;
  handler: (payload: unknown) => void;
  removed: boolean;
}

// A scripted stand-in for the shell: per-command handlers, a log of every call, events emitted on
// demand, and (when `holdListens` is set) listen registrations that complete only when the test says so.
export class MockHost implements ZembraHost {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  readonly registrations: Registration[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly held: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  holdListens = false;
  failListen: ((event: string) => unknown) | null = null;
  pickFolderAnswer: () => Promise<string | null> = async () => null;
  // The close numbers the page answered "Keep working" for, in order.
  readonly closesAnswered: number[] = [];

  constructor(handlers: Record<string, Handler> = {}) {
    for (const [cmd, h] of Object.entries(handlers)) this.handlers.set(cmd, h);
    window.__ZEMBRA_HOST__ = this;
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args);
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const failure = this.failListen?.(event);
    if (failure !== undefined && failure !== null) return Promise.reject(failure);
    const reg: Registration = { event, handler, removed: false };
    const off = () => {
      reg.removed = true;
    };
    if (!this.holdListens) {
      this.registrations.push(reg);
      return Promise.resolve(off);
    }
    return new Promise((resolve, reject) => {
      this.held.push({
        resolve: () => {
          this.registrations.push(reg);
          resolve(off);
        },
        reject,
      });
    });
  }

  pickFolder(): Promise<string | null> {
    return this.pickFolderAnswer();
  }

  closeAnswered(close: number): Promise<void> {
    this.closesAnswered.push(close);
    return Promise.resolve();
  }

  // Completes every registration still held back.
  releaseListens(): void {
    for (const h of this.held.splice(0)) h.resolve();
  }

  get pendingListens(): number {
    return this.held.length;
  }

  emit(event: string, payload: unknown): void {
    for (const reg of [...this.registrations]) if (reg.event === event && !reg.removed) reg.handler(payload);
  }

  listenerCount(event: string): number {
    return this.registrations.filter((r) => r.event === event && !r.removed).length;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

// A promise with its settle functions, for answers the test delivers at a moment of its choosing.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
