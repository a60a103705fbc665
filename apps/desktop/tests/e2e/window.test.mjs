// Tests of the real zembra window (GTK 3 + WebKitGTK) through WebKitWebDriver, under a private Xvfb.
//
// Run: ZEMBRA_E2E_APP=build/ci/apps/desktop/gtk/zembra-e2e node --test apps/desktop/tests/e2e/
// (after `npm ci` in apps/desktop/tests). ctest runs it with the label e2e. Screenshots go to E2E_ARTIFACTS.
//
// zembra-e2e is the zembra program with a few test-only commands (apps/desktop/gtk/test_hooks.hpp): hold the job
// slot as a job would, ask the window to close as its close button does, and answer the native folder picker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { setTimeout as delay } from 'node:timers/promises';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

let remote;
try {
  ({ remote } = await import('webdriverio'));
} catch {
  throw new Error('webdriverio is missing: run `npm ci` in apps/desktop/tests (scripts/test does)');
}

const APP = path.resolve(process.env.ZEMBRA_E2E_APP ?? 'build/ci/apps/desktop/gtk/zembra-e2e');
const PRODUCT = path.resolve(process.env.ZEMBRA_APP ?? path.join(path.dirname(APP), 'zembra'));
const ARTIFACTS = process.env.E2E_ARTIFACTS ?? fs.mkdtempSync(path.join(os.tmpdir(), 'zembra-e2e-'));
const NO_FOLDERS = 'No folders yet. Add some when you start a backup; they are remembered for next time.';
const started = [];
let port;
let work;
let env;

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => { const { port: p } = srv.address(); srv.close(() => resolve(p)); });
  });
}

async function waitFor(what, fn, timeoutMs = 15_000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(stepMs);
  }
}

async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  started.push({ child: xvfb, group: false });
  let text = '';
  xvfb.stdio[3].on('data', (d) => { text += d; });
  await waitFor('Xvfb display number', () => /\d+\n/.test(text));
  return `:${text.trim()}`;
}

async function startDriver(env) {
  const p = await freePort();
  // Its own process group: stopping the driver does not stop the program it launched, so teardown signals both.
  const driver = spawn('WebKitWebDriver', [`--port=${p}`, '--host=127.0.0.1'],
    { env, detached: true, stdio: ['ignore', 'inherit', 'inherit'] });
  started.push({ child: driver, group: true });
  await waitFor('WebKitWebDriver /status', async () => {
    try { return (await (await fetch(`http://127.0.0.1:${p}/status`)).json()).value.ready; } catch { return false; }
  });
  return p;
}

function isGone(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^State:\s+(\S)/m)[1] === 'Z';
  } catch { return true; }
}

// Starts the program in a new WebDriver session and waits for the page's first screen.
async function openWindow(name) {
  const statusFile = path.join(work, `${name}-status.txt`);
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'warn',
    connectionRetryTimeout: 30_000,
    connectionRetryCount: 0,
    capabilities: {
      // The driver starts the program with exactly these arguments.
      'webkitgtk:browserOptions': { binary: APP, args: ['--automation', `--status-file=${statusFile}`] },
      'wdio:enforceWebDriverClassic': true,
    },
  });
  await browser.waitUntil(async () => (await browser.execute(() => document.querySelector('h1')?.textContent)) === 'zembra',
    { timeout: 15_000, interval: 50, timeoutMsg: 'the home screen never showed' });
  const pid = Number(fs.readFileSync(statusFile, 'utf8').match(/started pid=(\d+)/)[1]);
  return { browser, statusFile, pid };
}

// Calls a command through the page's bridge; {ok} or {err, type}.
function call(browser, cmd, args = {}) {
  return browser.executeAsync((c, a, done) => {
    window.__ZEMBRA_HOST__.invoke(c, a).then((v) => done({ ok: v }), (e) => done({ err: e, type: typeof e }));
  }, cmd, args);
}

// The first screenshots after a load can come before WebKit has painted the page (only the background shows):
// take them again until the picture holds more than a plain background. (Later ones can show an older frame, so
// the tests read the page's state from the DOM, not from pictures.)
async function screenshot(browser, name) {
  const file = path.join(ARTIFACTS, name);
  const png = await waitFor(`a painted ${name}`, async () => {
    const data = Buffer.from(await browser.takeScreenshot(), 'base64');
    return data.length > 12_000 ? data : null;
  }, 15_000, 200);
  fs.writeFileSync(file, png);
}

async function waitForExit({ statusFile, pid }) {
  await waitFor('the program to exit', () => isGone(pid) && /^exited /m.test(fs.readFileSync(statusFile, 'utf8')));
  return Number(fs.readFileSync(statusFile, 'utf8').match(/^exited (\d+)/m)[1]);
}

before(async () => {
  assert.ok(fs.existsSync(APP), `zembra-e2e not found at ${APP} (set ZEMBRA_E2E_APP)`);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zembra-e2e-work-'));
  // The program's home, temporary folder and WebKit data live in the run's own folder; GSETTINGS_BACKEND=memory
  // keeps the GTK folder dialog quiet without a D-Bus session.
  env = { ...process.env, GSETTINGS_BACKEND: 'memory', ZEMBRA_HOME: path.join(work, 'home'),
                TMPDIR: path.join(work, 'tmp'), XDG_DATA_HOME: path.join(work, 'data'),
                XDG_CACHE_HOME: path.join(work, 'cache'), XDG_CONFIG_HOME: path.join(work, 'config') };
  fs.mkdirSync(env.TMPDIR, { recursive: true });
  env.DISPLAY = await startXvfb();
  port = await startDriver(env);
});

after(async () => {
  for (const { child, group } of started.reverse()) {
    try { process.kill(group ? -child.pid : child.pid, 'SIGTERM'); } catch { /* already gone */ }
    if (child.exitCode === null && child.signalCode === null) {
      await Promise.race([once(child, 'exit'), delay(3000, undefined, { ref: false })]);
    }
  }
  fs.rmSync(work, { recursive: true, force: true });
});

test('the window opens on the home screen, answers commands and exits when the session ends', async () => {
  const app = await openWindow('home');
  const { browser } = app;
  let ended = false;
  try {
    assert.equal(await browser.getTitle(), 'zembra');
    assert.match(await browser.getUrl(), /^zembra:\/\/app\/index\.html/);

    // The home screen asks the shell for the remembered folders: none yet.
    const empty = await browser.$(`p=${NO_FOLDERS}`);
    await empty.waitForDisplayed({ timeout: 10_000 });
    await screenshot(browser, 'home.png');

    // Commands: answered at once, answered from the task runner, rejected with the shell's text.
    const info = await call(browser, 'app_info');
    assert.deepEqual(info, { ok: { version: '0.1.0', state_dir_display: path.join(work, 'home'), os: 'linux' } });
    assert.deepEqual(await call(browser, 'expiry_status'),
      { ok: { warning: null, days_left: null, last_backup: null } });
    assert.deepEqual(await call(browser, 'cancel_job', {}), {
      err: 'invalid args `job_id` for command `cancel_job`: command cancel_job missing required key job_id',
      type: 'string',
    });
    assert.deepEqual(await call(browser, 'App_Info'), { err: 'Command App_Info not found', type: 'string' });
    assert.deepEqual(await call(browser, 'list_remembered_folders'), { ok: [] });
    assert.deepEqual(await call(browser, 'add_folder', { path: 'relative' }), {
      err: 'relative is not an absolute path; give the full path of the folder',
      type: 'string',
    });

    // Events and answers share one ordered queue: the 200 events sent before an answer all arrive before it.
    const seen = await browser.executeAsync((done) => {
      const got = [];
      window.__ZEMBRA_HOST__.listen('backup://progress', (p) => got.push(p.done_bytes)).then(() =>
        window.__ZEMBRA_HOST__.invoke('test_emit_progress', { count: 200 }).then((n) => done({ n, got: got.slice() })));
    });
    assert.deepEqual(seen, { n: 200, got: [...Array(200).keys()] });

    // The native folder picker: opened by the page, answered in the dialog, the choice (or null) comes back.
    for (const choice of [path.join(work, 'chosen folder'), null]) {
      await browser.execute(() => {
        window.pick = window.__ZEMBRA_HOST__.pickFolder({ directory: true, multiple: false });
      });
      await waitFor('the folder picker', async () => (await call(browser, 'test_choose_folder', { path: choice })).ok === null);
      const picked = await browser.executeAsync((done) => { window.pick.then(done, (e) => done(`rejected: ${e}`)); });
      assert.equal(picked, choice);
    }

    // The page's content-security policy is in force: no eval, no picture from another origin.
    assert.equal(await browser.execute(() => { try { return eval('false'); } catch { return true; } }), true);
    const refused = await browser.executeAsync((done) => {
      document.addEventListener('securitypolicyviolation', (e) => done(e.effectiveDirective), { once: true });
      new Image().src = 'http://127.0.0.1:9/picture.png';
      setTimeout(() => done('nothing refused'), 5000);
    });
    assert.equal(refused, 'img-src');

    const { width, height } = await browser.getWindowRect();
    assert.deepEqual({ width, height }, { width: 960, height: 680 });
    await browser.setWindowRect(null, null, 500, 400).catch(() => {});
    const smallest = await browser.getWindowRect();
    assert.deepEqual({ width: smallest.width, height: smallest.height }, { width: 720, height: 520 });

    // The end of the session closes the window; with no job running the program exits, and its shutdown removes
    // this process's capture work folder.
    const repos = path.join(work, 'home', 'pending', `repos-${app.pid}`);
    fs.mkdirSync(repos, { recursive: true });
    await browser.deleteSession();
    ended = true;
    assert.equal(await waitForExit(app), 0);
    assert.ok(!fs.existsSync(repos), 'the capture work folder should be gone');
  } finally {
    if (!ended) await browser.deleteSession().catch(() => {});
  }
});

test('closing the window while a job runs asks first; "Stop and quit" exits 0 and tidies up', async () => {
  const app = await openWindow('quit');
  const { browser } = app;
  try {
    const held = await call(browser, 'test_hold_job');
    assert.ok(held.ok, `test_hold_job: ${held.err}`);
    for (const p of held.ok.paths) assert.ok(fs.existsSync(p), `${p} should exist while the job runs`);
    assert.deepEqual(await call(browser, 'scan_selection', { req: {} }),
      { err: 'a job is running; wait for it to finish before scanning again', type: 'string' });

    // The close request is refused and reaches the page as the event "app://close-requested": the quit dialog.
    assert.deepEqual(await call(browser, 'test_close_window'), { ok: null });
    const dialog = await browser.$('[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 10_000 });
    assert.match(await dialog.getText(), /Quit while a job is running\?/);
    assert.ok(!isGone(app.pid), 'the window stays open while the job runs');

    // The program ends during the click, so the driver may answer the click itself with an error.
    await browser.$('button=Stop and quit').click().catch(() => {});
    assert.equal(await waitForExit(app), 0);
    for (const p of held.ok.paths) assert.ok(!fs.existsSync(p), `${p} should be gone after the exit`);
  } finally {
    await browser.deleteSession().catch(() => {});
  }
});

test('the product program opens no inspector port when it is not started for automation', async () => {
  const inspector = await freePort();
  const app = spawn(PRODUCT, [], { env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` }, stdio: 'ignore' });
  started.push({ child: app, group: false });
  try {
    // The window is up once its web process runs; give WebKit the time it would need to listen.
    await waitFor('the web process', () => fs.readdirSync('/proc').some((p) => {
      try { return Number(fs.readFileSync(`/proc/${p}/stat`, 'utf8').split(' ')[3]) === app.pid; } catch { return false; }
    }));
    await delay(1500);
    const refused = await new Promise((resolve) => {
      const socket = net.connect(inspector, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(false); });
      socket.once('error', () => resolve(true));
    });
    assert.equal(app.exitCode, null, 'the program should still run');
    assert.ok(refused, `something listens on the inspector port ${inspector}`);
  } finally {
    app.kill('SIGTERM');
  }
});
