// Puts the fake host in place of the shell's bridge. Settings come from the page address's query:
// ?fake-step=ms&fake-pick=/path&fake-backup=error&fake-outcome=failed|interrupted&fake-resume=1
import { createFakeHost } from "./fakeHost";

const q = new URLSearchParams(window.location.search);
const host = createFakeHost({
  stepMs: Number(q.get("fake-step") ?? 400),
  pickFolder: q.get("fake-pick") ?? "/home/you/dev",
  backupFails: q.get("fake-backup") === "error",
  restoreOutcome: q.get("fake-outcome") ?? "done",
  resume: q.get("fake-resume") === "1",
});
window.__ZEMBRA_HOST__ = host;
// From the browser console: __ZEMBRA_FAKE__.emit("app://close-requested", { close: 1, job_running: false })
(window as unknown as { __ZEMBRA_FAKE__: unknown }).__ZEMBRA_FAKE__ = { emit: host.emit };
