// Replies and events of the real window under load. The program runs pinned beside busy processes to one
// processor, with an animation turning in the page as on the progress screens. It answers hundreds of calls that
// come back out of order after random delays from threads of their own while several threads send thousands of
// events, and calls answered only after the page has been quiet for a while. Every answer must reach its own call
// and every event arrive once, in its thread's order, each within a bound; the program must not crash (core dumps
// are on, so a crash fails with its backtrace).
//
// Run: ZEMBRA_E2E_APP=build/ci/apps/desktop/gtk/zembra-e2e node --test apps/desktop/tests/e2e/delivery.test.mjs
// (after `npm ci` in apps/desktop/tests). ctest runs it with the label e2e.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { APP, openWindow, teardown, test, track, unlessCrashed } from './support/window.mjs';

// Far above what delivery takes on a loaded machine (seconds, for the bursts below), far below the minute and more
// that a held queue took.
const BOUND_MS = 30_000;
// Busy processes beside the program on its processor.
const BUSY = 3;

let work;
let win;

// The last processor this process may run on.
function lastCpu() {
  const list = fs.readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(\S+)/m)[1];
  return list.split(',').pop().split('-').pop();
}

before(async () => {
  assert.ok(fs.existsSync(APP), `zembra-e2e not found at ${APP} (set ZEMBRA_E2E_APP)`);
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zembra-e2e-delivery-'));
  const env = { ...process.env, ZEMBRA_HOME: path.join(work, 'home'), TMPDIR: path.join(work, 'tmp'),
                XDG_DATA_HOME: path.join(work, 'data'), XDG_CACHE_HOME: path.join(work, 'cache'),
                XDG_CONFIG_HOME: path.join(work, 'config') };
  fs.mkdirSync(env.TMPDIR, { recursive: true });
  const cpu = lastCpu();
  for (let i = 0; i < BUSY; i += 1) {
    track(spawn('taskset', ['-c', cpu, 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }));
  }
  win = await openWindow('delivery', env, { cpus: cpu });
  await win.browser.setTimeout({ script: 300_000 });
  // The restore screens' moving parts, turning for the whole file.
  await win.browser.execute(() => {
    const busy = document.createElement('div');
    busy.innerHTML = '<span class="rs-spinner-wrap"><span class="rs-spinner"></span></span>'
      + '<div class="progress-bar rs-indeterminate"><div class="progress-fill"></div></div>';
    document.body.append(busy);
  });
});

after(async () => {
  await teardown();
  fs.rmSync(work, { recursive: true, force: true });
});

// A reply with many distinct keys, as a preview's is.
function bigValue(i) {
  return Object.fromEntries(Array.from({ length: 300 }, (_, k) => [`call${i}_${k}`, `text ${k}`]));
}

// Calls test_answer_later for each of calls ({value, delay_ms}) and, at the same time, test_emit_progress for
// `emitters` threads of `events` events each; `then`: calls to make that many milliseconds later. What arrived:
// the calls whose answer was not their value, how late the latest answer and the latest event came, and each
// thread's events as seen when its answer came.
function run(plan) {
  return unlessCrashed(win, () => win.browser.executeAsync((p, done) => {
    const host = window.__ZEMBRA_HOST__;
    const seen = new Map();
    let latestEvent = 0;
    // The text of a value with its keys in order: the program need not keep their order.
    const text = (v) => JSON.stringify(v, v && typeof v === 'object' ? Object.keys(v).sort() : undefined);
    const ask = (calls) => calls.map(({ value, delay_ms }, i) => {
      const due = Date.now() + delay_ms;
      return host.invoke('test_answer_later', { value, delay_ms })
        .then((v) => ({ i, wrong: text(v) !== text(value), late: Date.now() - due }));
    });
    host.listen('backup://progress', (e) => {
      if (!seen.has(e.job_id)) seen.set(e.job_id, []);
      seen.get(e.job_id).push(e.done_bytes);
      latestEvent = Math.max(latestEvent, Date.now() - Number(e.message));
    }).then((unlisten) => {
      const answers = ask(p.calls);
      const later = new Promise((resolve) => setTimeout(() => resolve(Promise.all(ask(p.then.calls))), p.then.after));
      const emitters = Array.from({ length: p.emitters }, (_, k) => {
        const job = `job-${k}`;
        return host.invoke('test_emit_progress', { count: p.events, job_id: job }).then((n) => ({
          job, inOrder: JSON.stringify(seen.get(job) ?? []) === JSON.stringify([...Array(n).keys()]),
        }));
      });
      Promise.all([Promise.all(answers), later, Promise.all(emitters)]).then(([a, b, e]) => {
        unlisten();
        const all = [...a, ...b];
        done({
          wrong: all.filter((x) => x.wrong).map((x) => x.i),
          latestAnswer: Math.max(...all.map((x) => x.late)),
          latestEvent,
          outOfOrder: e.filter((x) => !x.inOrder).map((x) => x.job),
        });
      }, (err) => done({ failed: String(err) }));
    });
  }, plan));
}

function check(got, what) {
  assert.equal(got.failed, undefined, `${what}: ${got.failed}`);
  assert.deepEqual(got.wrong, [], `${what}: answers that reached another call`);
  assert.deepEqual(got.outOfOrder, [], `${what}: threads whose events were lost, doubled or out of order`);
  assert.ok(got.latestEvent < BOUND_MS, `${what}: an event took ${got.latestEvent} ms`);
  assert.ok(got.latestAnswer < BOUND_MS, `${what}: an answer came ${got.latestAnswer} ms late`);
}

test('hundreds of answers out of order and thousands of events from several threads all arrive, in order', async () => {
  const random = (max) => Math.floor(Math.random() * max);
  for (let round = 0; round < 3; round += 1) {
    // Fast answers (none or a few milliseconds) among slow ones of up to three seconds.
    const calls = Array.from({ length: 300 }, (_, i) =>
      ({ value: i % 10 ? i : bigValue(i), delay_ms: i % 3 ? random(3000) : random(5) }));
    check(await run({ calls, emitters: 8, events: 500, then: { after: 0, calls: [] } }), `round ${round}`);
  }
});

test('answers that come after the page has been quiet for a while arrive, and the program lives on', async () => {
  // WebKit lets go of what it made for the page's messages once they stop for ten seconds: these answers come
  // after that, while a new call has just come in.
  for (let round = 0; round < 4; round += 1) {
    const calls = Array.from({ length: 20 }, (_, i) => ({ value: bigValue(i), delay_ms: 12_000 + i * 50 }));
    const fresh = [{ value: bigValue(99), delay_ms: 0 }];
    check(await run({ calls, emitters: 0, events: 0, then: { after: 11_000, calls: fresh } }), `round ${round}`);
  }
  assert.equal(await unlessCrashed(win, () => win.close()), 0);
});
