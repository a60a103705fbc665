// The real zembra window (GTK 3 + WebKitGTK) under a private Xvfb, driven through WebKitWebDriver, for the
// window tests: one display per test file, one driver per window (so each window gets the environment its test
// chose), screenshots in both colour schemes, and helpers that read and work the page as a user would.
//
// zembra-e2e is the zembra program with a few test-only commands (apps/desktop/gtk/test_hooks.hpp): hold the job
// slot as a job would, ask the window to close as its close button does (also from outside, by a signal), end the
// page's process as a crash would, answer the native folder picker, switch the colour scheme and read the clipboard.
// It notes in its status file each end of the page's process, which a failing test's message then tells (`test`).
// The window's own GTK widgets (its dialogs, the text shown in place of a given-up page) are read and pressed
// through the accessibility bus of a session bus of the window's own (support/gtk_widgets.py).
import { execFile, spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { test as nodeTest } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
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

export const APP = path.resolve(process.env.ZEMBRA_E2E_APP ?? 'build/ci/apps/desktop/gtk/zembra-e2e');
export const PRODUCT = path.resolve(process.env.ZEMBRA_APP ?? path.join(path.dirname(APP), 'zembra'));
export const ARTIFACTS = process.env.E2E_ARTIFACTS ?? fs.mkdtempSync(path.join(os.tmpdir(), 'zembra-e2e-'));
fs.mkdirSync(ARTIFACTS, { recursive: true });

// A loaded machine can be slow at anything: every wait is on a condition, with room to spare.
export const LONG = 60_000;

const run = promisify(execFile);

// Processes this file started, stopped in reverse order by teardown(); `group` ones are signalled as a group.
const started = [];
let display;
// The status file of each window this file started, by the window's name.
const statusFiles = new Map();

export function track(child, group = false) {
  started.push({ child, group });
  return child;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => { const { port: p } = srv.address(); srv.close(() => resolve(p)); });
  });
}

export async function waitFor(what, fn, timeoutMs = LONG, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(stepMs);
  }
}

export function isGone(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^State:\s+(\S)/m)[1] === 'Z';
  } catch { return true; }
}

// Notes the status file of a window started without openWindow, for `test` to read.
export function watchStatus(name, statusFile) { statusFiles.set(name, statusFile); }

function statusLines(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

// node:test's test(name, [options], fn), whose failure message also says when the page's process of a window ended
// during the test, with that window's status lines: such a failure is WebKit's, not necessarily the program's.
export function test(name, ...rest) {
  const fn = rest.pop();
  return nodeTest(name, ...rest, async (...args) => {
    const seen = new Map([...statusFiles.values()].map((file) => [file, statusLines(file).length]));
    try {
      return await fn(...args);
    } catch (e) {
      const notes = [];
      for (const [window, file] of statusFiles) {
        const lines = statusLines(file).slice(seen.get(file) ?? 0).filter((l) => !l.startsWith('probe '));
        const ends = lines.filter((l) => l.startsWith('page ended ')).map((l) => l.slice('page ended '.length));
        if (ends.length) {
          notes.push(`the page's process ended (${ends.join(', ')}) during this test; the window "${window}" wrote:\n`
            + lines.map((l) => `  ${l}`).join('\n'));
        }
      }
      if (!notes.length) throw e;
      const error = e instanceof Error ? e : new Error(String(e));
      error.message += `\n${notes.join('\n')}`;
      throw error;
    }
  });
}

// A session bus of its own, for a window whose GTK widgets a test reads: GTK starts the accessibility bus on it.
// Stopped, with what it started, by teardown(). Its address (DBUS_SESSION_BUS_ADDRESS).
export async function startSessionBus() {
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'zembra-e2e-bus-'));
  // No DISPLAY: the accessibility bus it starts then publishes its address on this bus alone, not on the shared
  // display where another window's program could take it up. Its sockets go to a runtime folder of its own.
  const bus = track(spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    env: { PATH: process.env.PATH, XDG_RUNTIME_DIR: runtime },
    detached: true,
    // Its complaints (such as that it may not raise its limit of open files) are noise here.
    stdio: ['ignore', 'pipe', 'ignore'],
  }), true);
  bus.once('exit', () => fs.rmSync(runtime, { recursive: true, force: true }));
  let text = '';
  bus.stdout.on('data', (d) => { text += d; });
  return waitFor('the session bus address', () => /\n/.test(text) && text.trim(), LONG);
}

// The private Xvfb of this test file, started on first use; its DISPLAY value.
export async function startDisplay() {
  if (display) return display;
  const xvfb = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] }));
  let text = '';
  xvfb.stdio[3].on('data', (d) => { text += d; });
  await waitFor('Xvfb display number', () => /\d+\n/.test(text));
  display = `:${text.trim()}`;
  return display;
}

// SIGTERM first; what still runs after 3 s is killed, so a stuck child can never keep the test process alive.
async function stopChild({ child, group }) {
  const running = () => child.exitCode === null && child.signalCode === null;
  const signal = (name) => { try { process.kill(group ? -child.pid : child.pid, name); } catch { /* already gone */ } };
  const exited = once(child, 'exit');
  signal('SIGTERM');
  if (running()) await Promise.race([exited, delay(3000, undefined, { ref: false })]);
  if (running()) {
    signal('SIGKILL');
    await Promise.race([exited, delay(3000, undefined, { ref: false })]);
  }
}

// Stops everything this file started (windows' drivers and programs, servers, the display).
export async function teardown() {
  while (started.length) await stopChild(started.pop());
}

// The driver, and so the program it starts, runs in cwd with core dumps on, so that a crash of the program leaves
// a core file there for crashReport(); `cpus` (a taskset list) pins them both to those processors.
async function startDriver(env, { cwd, cpus }) {
  const p = await freePort();
  const pin = cpus ? ['taskset', '-c', cpus] : [];
  const command = [...pin, 'WebKitWebDriver', `--port=${p}`, '--host=127.0.0.1'];
  // Its own process group: stopping the driver does not stop the program it launched, so teardown signals both.
  const driver = track(spawn('sh', ['-c', 'ulimit -c unlimited 2>/dev/null || ulimit -c "$(ulimit -H -c)"; exec "$@"',
    'sh', ...command], { env, cwd, detached: true, stdio: ['ignore', 'inherit', 'inherit'] }), true);
  await waitFor('WebKitWebDriver /status', async () => {
    try { return (await (await fetch(`http://127.0.0.1:${p}/status`)).json()).value.ready; } catch { return false; }
  }, LONG);
  return { driver, port: p };
}

// What a crashed program left: the backtrace of each core file in the window's folder (gdb), or why there is none.
export function crashReport({ coreDir, binary }) {
  const cores = fs.readdirSync(coreDir).filter((f) => /^core/.test(f));
  if (!cores.length) {
    const pattern = fs.readFileSync('/proc/sys/kernel/core_pattern', 'utf8').trim();
    return `no core file in ${coreDir} (core_pattern: ${pattern})`;
  }
  return cores.map((core) => {
    const gdb = spawnSync('gdb', ['-batch', '-nx', '-ex', 'bt 40', binary, path.join(coreDir, core)],
      { encoding: 'utf8', timeout: LONG });
    return gdb.error ? `${core}: gdb failed: ${gdb.error.message}` : `${core}:\n${gdb.stdout}`;
  }).join('\n');
}

// Starts the program (APP unless `binary` says otherwise) in a new WebDriver session of its own driver, with env
// as its whole environment (plus DISPLAY and a quiet GSettings), and waits for the home screen. statusDir is where
// the program's status file and its folder for core files go; `cpus` pins the program to those processors; `widgets`
// gives it a session bus of its own, through which the window's GTK widgets are read (windowWidgets); `args` are
// more options for the program (test_hooks.hpp). The window: { browser, pid, statusFile, coreDir, binary, bus, close() }.
export async function openWindow(name, env,
  { statusDir = env.TMPDIR ?? os.tmpdir(), binary = APP, cpus, widgets, args = [] } = {}) {
  const statusFile = path.join(statusDir, `${name}-status.txt`);
  const coreDir = path.join(statusDir, `${name}-cores`);
  fs.rmSync(statusFile, { force: true });
  fs.rmSync(coreDir, { recursive: true, force: true });
  fs.mkdirSync(coreDir, { recursive: true });
  watchStatus(name, statusFile);
  const bus = widgets ? await startSessionBus() : undefined;
  // GSETTINGS_BACKEND=memory keeps the GTK folder dialog quiet without a D-Bus session.
  const fullEnv = { ...env, DISPLAY: await startDisplay(), GSETTINGS_BACKEND: 'memory',
                    ...(bus && { DBUS_SESSION_BUS_ADDRESS: bus }) };
  const { driver, port } = await startDriver(fullEnv, { cwd: coreDir, cpus });
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'warn',
    // The session's start waits for the program's window: on a loaded machine that now and then takes about a
    // minute, so the start is given minutes. (It also bounds the one request remote() makes after the start.)
    connectionRetryTimeout: 3 * LONG,
    connectionRetryCount: 0,
    waitforTimeout: LONG,
    capabilities: {
      // The driver starts the program with exactly these arguments.
      'webkitgtk:browserOptions': {
        binary,
        args: ['--automation', `--status-file=${statusFile}`, `--page-probe=${statusFile}.probe.js`, ...args],
      },
      'wdio:enforceWebDriverClassic': true,
    },
  });
  // Every later request gets the ordinary bound: each request reads it from the options as it is sent.
  browser.options.connectionRetryTimeout = LONG;
  // A script that waits in the page (for a command's answer, a frame) gets as long as every other wait.
  await browser.setTimeout({ script: LONG });
  const pid = Number(fs.readFileSync(statusFile, 'utf8').match(/started pid=(\d+)/)[1]);
  const win = {
    name,
    browser,
    pid,
    statusFile,
    coreDir,
    binary,
    bus,
    ended: false,
    // Ends the session, which closes the window, and waits for the program's exit; its exit code. The window
    // refuses to close while a job holds the slot, so unless `whenIdle` is false it first waits for the slot.
    async close({ whenIdle = true } = {}) {
      if (!win.ended) {
        if (whenIdle) await waitForIdle(win);
        win.ended = true;
        await browser.deleteSession().catch(() => {});
      }
      const code = await waitForExit(win);
      await stopChild({ child: driver, group: true });
      return code;
    },
  };
  await waitForHeading(win, 'zembra');
  return win;
}

// The program's exit code once it has ended; an end without its exit line (a crash) fails with the crash report.
export async function waitForExit(win) {
  await waitFor('the program to exit', () => isGone(win.pid), LONG);
  const exited = fs.readFileSync(win.statusFile, 'utf8').match(/^exited (\d+)/m);
  if (!exited) throw new Error(`the program crashed: ${crashReport(win)}`);
  return Number(exited[1]);
}

// Runs fn(); when it fails because the program crashed, fails with the crash report instead of the driver's error.
export async function unlessCrashed(win, fn) {
  try {
    return await fn();
  } catch (e) {
    // The driver can see the program go before the program has quite ended.
    const ended = await waitFor('the program to end', () => isGone(win.pid), 10_000).then(() => true, () => false);
    if (ended) await waitForExit(win);
    throw e;
  }
}

// The processes started, directly or not, by the program whose command name is `name` (as /proc shows it,
// cut to 15 characters).
function descendants(pid, name) {
  const parents = new Map();
  for (const p of fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      // The command name is in parentheses and may hold blanks: the fields after it are counted from its end.
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      parents.set(Number(p), { ppid: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]), comm });
    } catch { /* gone meanwhile */ }
  }
  const below = (p) => (p === pid ? true : p > 1 && parents.has(p) && below(parents.get(p).ppid));
  return [...parents].filter(([p, info]) => p !== pid && info.comm === name.slice(0, 15) && below(info.ppid))
    .map(([p]) => p);
}

// Kills the window's page process (WebKitWebProcess) as a crash would; the pids it killed.
export function killPageProcess(win) {
  const pids = descendants(win.pid, 'WebKitWebProcess');
  for (const p of pids) process.kill(p, 'SIGKILL');
  return pids;
}

// The page processes the window runs now.
export function pageProcesses(win) { return descendants(win.pid, 'WebKitWebProcess'); }

// Stops the window's page processes (SIGSTOP), as a page that hangs would answer nothing; the function that lets them
// go on (SIGCONT), which the test calls in a `finally`: a stopped process would outlive the program.
export function stopPage(win) {
  const pids = pageProcesses(win);
  for (const p of pids) process.kill(p, 'SIGSTOP');
  return () => {
    for (const p of pids) {
      try { process.kill(p, 'SIGCONT'); } catch { /* gone */ }
    }
  };
}

// Asks the window to close as its close button does, without the page (zembra-e2e takes SIGHUP for it).
export function closeFromOutside(win) { process.kill(win.pid, 'SIGHUP'); }

// --- The window's own GTK widgets, through the accessibility bus of a window opened with `widgets` ---

// What the window's own quit dialog says: its question (while a job runs, while a backup code is not copied), the
// text under the question while a job runs, and the text above a code not copied (also beside the text shown in
// place of a given-up page).
export const WINDOW_ASKS = {
  job: 'Quit while a job is running?',
  code: 'Quit without copying the code?',
  copied: 'Quit now?',
  jobStops: 'Quitting stops the current backup or restore and cleans up temporary files. An interrupted upload can '
    + 'be resumed later with the same code.',
  codeAtStake: 'The backup code is removed when the app quits and cannot be shown again. Copy it first:',
};

// The text the window shows in place of a page it gave up (its process ended at every load).
export const PAGE_GIVEN_UP = "zembra cannot show its page: the page's process ended each time it was loaded.\n\n"
  + 'Closing this window asks first while a backup or restore is running or a backup code has not been copied; '
  + 'quitting then stops the running backup or restore.';

const WIDGETS = fileURLToPath(new URL('gtk_widgets.py', import.meta.url));

function busOf(win) {
  if (!win.bus) throw new Error('the window has no session bus of its own: open it with `widgets`');
  return win.bus;
}

// The system Python: the one with the Atspi bindings.
function widgetsCall(win, ...args) {
  return run('/usr/bin/python3', [WIDGETS, ...args], {
    env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: busOf(win) }, timeout: LONG,
  });
}

// The program's top-level windows as the accessibility bus shows them: [{ role, name, texts, buttons }] (the texts
// of their labels and the labels of their push buttons, in tree order; the page's own nodes are left out). `win`:
// { pid, bus }, as openWindow gives.
async function windowWidgets(win) {
  return JSON.parse((await widgetsCall(win, 'list', String(win.pid))).stdout);
}

// A dialog the window shows itself: a GTK message dialog reads as role "alert" or "dialog".
const isDialog = (widget) => widget.role === 'alert' || widget.role === 'dialog';

// Waits until the window's widgets satisfy check(widgets), read again and again (a read that fails, as one may while
// a dialog comes or goes, counts as not yet); what check returned. It fails at once when the program has ended.
async function waitForWidgets(win, what, check) {
  busOf(win);
  let last;
  try {
    return await waitFor(what, async () => {
      if (isGone(win.pid)) throw new Error(`the program ended while waiting for ${what}`);
      try {
        last = await windowWidgets(win);
      } catch (e) {
        last = e.stderr || e.message;
        return null;
      }
      return check(last);
    }, LONG, 250);
  } catch (e) {
    throw new Error(`${e.message}; the window showed ${JSON.stringify(last)}`);
  }
}

// Waits until the window shows its own dialog and that dialog satisfies check; the dialog.
export function waitForWindowDialog(win, what = "the window's dialog", check = () => true) {
  return waitForWidgets(win, what, (widgets) => {
    const dialog = widgets.find(isDialog);
    return dialog && check(dialog) ? dialog : null;
  });
}

// The window's own dialog as it is now; null while it shows none.
export async function windowDialogNow(win) {
  return (await windowWidgets(win)).find(isDialog) ?? null;
}

// How many times the window has asked a close itself so far (its status lines "window asks").
export function windowAskedCount(win) {
  return statusLines(win.statusFile).filter((l) => l === 'window asks').length;
}

// Waits until the window has refused a close and waits for the page's word on it (its status line "close waits").
export function waitForCloseWait(win) {
  return waitFor('the close refused, the window waiting for the page',
    () => statusLines(win.statusFile).includes('close waits'), LONG);
}

// Waits until the window shows no dialog of its own (its main window still there).
export function waitForNoWindowDialog(win) {
  return waitForWidgets(win, "the window's dialog gone",
    (widgets) => widgets.some((w) => w.role === 'frame') && !widgets.some(isDialog));
}

// Waits until the window's main window (the frame) satisfies check; its widgets.
export function waitForWindowFrame(win, what, check) {
  return waitForWidgets(win, what, (widgets) => {
    const frame = widgets.find((w) => w.role === 'frame');
    return frame && check(frame) ? frame : null;
  });
}

// Presses the push button labelled `label` among the window's own widgets, as a click would.
export async function pressWindowButton(win, label) {
  await widgetsCall(win, 'press', String(win.pid), label);
}

// The text of the CLIPBOARD selection on this file's display, or null while no program holds one (xclip).
export async function readClipboard() {
  try {
    return (await run('xclip', ['-o', '-selection', 'clipboard'], {
      env: { PATH: process.env.PATH, DISPLAY: await startDisplay() }, timeout: LONG,
    })).stdout;
  } catch {
    return null;
  }
}

// Runs fn (a function without arguments, as source; it may be async) in whatever page the window shows now, through
// the program rather than the driver, whose session ends with the page's process; its result as JSON gives, or null
// when no page ran it (zembra-e2e takes SIGUSR2 for it). With `answered` false it does not wait for the result.
export async function probePage(win, fn, { answered = true } = {}) {
  fs.writeFileSync(`${win.statusFile}.probe.js`, `return (${fn.toString()})();`);
  const probes = () => fs.readFileSync(win.statusFile, 'utf8').split('\n').filter((l) => l.startsWith('probe '));
  const before = probes().length;
  if (isGone(win.pid)) throw new Error('the program has ended');
  process.kill(win.pid, 'SIGUSR2');
  if (!answered) return null;
  const line = await waitFor('the page probe', () => probes()[before], LONG);
  return line === 'probe none' ? null : JSON.parse(line.slice('probe '.length));
}

// What the page the window shows now reads: { hash, heading, text, codes, dialog } (codes: the backup codes shown in
// the main area; dialog: the open dialog's text).
export function pageNow(win) {
  return probePage(win, () => ({
    hash: location.hash,
    heading: document.querySelector('main h1')?.textContent ?? null,
    text: document.querySelector('main')?.innerText ?? '',
    codes: [...document.querySelectorAll('main .bk-code-mono, main .bk-code-big')].map((e) => e.value ?? e.textContent),
    dialog: document.querySelector('[role="dialog"]')?.innerText ?? null,
  }));
}

// Waits until the page the window shows now (pageNow) satisfies check; that page.
export async function waitForPageNow(win, what, check) {
  let last = null;
  try {
    return await waitFor(what, async () => {
      last = await pageNow(win);
      return last && check(last) ? last : null;
    }, LONG, 250);
  } catch (e) {
    throw new Error(`${e.message}; the page shows ${JSON.stringify(last)}`);
  }
}

// Clicks the button whose text is exactly text in whatever page the window shows now; whether there was one. The
// click is not waited for, since it may end the program.
export async function clickInPageNow(win, text) {
  const find = `[...document.querySelectorAll('button')].find((e) => e.textContent.trim() === ${JSON.stringify(text)})`;
  if (!(await probePage(win, new Function(`return ${find} !== undefined;`)))) return false;
  await probePage(win, new Function(`${find}.click();`), { answered: false });
  return true;
}

// Calls a command through the page's bridge; {ok} or {err, type}.
export function call(browser, cmd, args = {}) {
  return browser.executeAsync((c, a, done) => {
    window.__ZEMBRA_HOST__.invoke(c, a).then((v) => done({ ok: v }), (e) => done({ err: e, type: typeof e }));
  }, cmd, args);
}

// Waits until no job holds the program's job slot. A job sends its closing event just before it frees the slot,
// so a test that starts the next job (or a scan, or a close) on seeing that event waits here first. The probe is a
// delete with a code that cannot parse: it claims the slot, is refused for the code, and frees it again.
export async function waitForIdle(target) {
  const browser = browserOf(target);
  let last;
  await waitFor('the job slot to be free', async () => {
    last = await call(browser, 'delete_backup', { code: 'not a code' });
    return typeof last.err === 'string' && last.err.startsWith('that is not a valid code');
  }, LONG).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
}

// Waits for two animation frames, so that what the DOM holds now has been painted.
export function painted(browser) {
  return browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
}

const PICTURE = fileURLToPath(new URL('screen_picture.py', import.meta.url));

// Pictures the window into file (PNG) from the display: WebDriver's own screenshot never answers for a page painted
// without GL, as this one is.
async function pictureOf(browser, what, file) {
  const { x, y, width, height } = await browser.getWindowRect();
  const env = { PATH: process.env.PATH, DISPLAY: await startDisplay() };
  // The first pictures after a load can come before WebKit has painted the page (only the background shows):
  // take them again until the picture holds more than a plain background.
  await waitFor(`a painted ${what}`, async () => {
    await run('/usr/bin/python3', [PICTURE, x, y, width, height, file].map(String), { env, timeout: LONG });
    return fs.statSync(file).size > 12_000;
  }, LONG, 200);
}

async function setScheme(browser, dark) {
  const set = await call(browser, 'test_color_scheme', { dark });
  if (set.err) throw new Error(`test_color_scheme: ${set.err}`);
  await waitFor(`the ${dark ? 'dark' : 'light'} colour scheme`, () =>
    browser.execute((d) => matchMedia('(prefers-color-scheme: dark)').matches === d, dark), LONG);
  await painted(browser);
}

// Pictures the window as it is now, light as `{name}-light.png` and dark as `{name}-dark.png` in ARTIFACTS; the
// window is left in the light scheme. (A picture can show an older frame: tests read the page's state from the
// DOM, never from pictures.) `{ win }` or a browser.
export async function screenshot(target, name) {
  const browser = target.browser ?? target;
  await painted(browser);
  await pictureOf(browser, `${name} (light)`, path.join(ARTIFACTS, `${name}-light.png`));
  await setScheme(browser, true);
  try {
    await pictureOf(browser, `${name} (dark)`, path.join(ARTIFACTS, `${name}-dark.png`));
  } finally {
    await setScheme(browser, false);
  }
}

// --- The page, as a user reads and works it ---

function browserOf(target) { return target.browser ?? target; }

// An XPath string literal for any text.
function xpathText(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text.split("'").map((part) => `'${part}'`).join(`, "'", `)})`;
}

// The button (or button-styled link) whose visible text, accessible name or title line is exactly `text`.
export function button(target, text) {
  const t = xpathText(text);
  return browserOf(target).$(
    `//*[(self::button or self::a) and (normalize-space(.)=${t} or @aria-label=${t} or normalize-space(*[1])=${t})]`);
}

// Clicks the button once it is shown and enabled.
export async function clickButton(target, text, timeout = LONG) {
  const el = await button(target, text);
  await el.waitForDisplayed({ timeout, timeoutMsg: `no button "${text}" shown` });
  await el.waitForEnabled({ timeout, timeoutMsg: `the button "${text}" stays disabled` });
  await el.click();
}

// The form field labelled `label` (by a <label for> or wrapping <label>, or an aria-label).
export function field(target, label) {
  const t = xpathText(label);
  return browserOf(target).$(
    `//*[(self::input or self::textarea or self::select) and (@id=//label[normalize-space(.)=${t}]/@for or @aria-label=${t} or ancestor::label[normalize-space(.)=${t}])]`);
}

// Types text into the field labelled `label`, replacing what it held, as keystrokes.
export async function typeInto(target, label, text) {
  const el = await field(target, label);
  await el.waitForEnabled({ timeout: LONG, timeoutMsg: `the field "${label}" is not there or disabled` });
  await el.setValue(text);
}

// What the main area of the page shows: { heading, text } (the first h1 and the whole visible text).
export function screen(target) {
  return browserOf(target).execute(() => ({
    heading: document.querySelector('main h1, h1')?.textContent ?? null,
    text: document.querySelector('main')?.innerText ?? document.body.innerText,
  }));
}

export async function waitForHeading(target, heading, timeout = LONG) {
  let last;
  try {
    await waitFor(`the heading "${heading}"`, async () => (last = (await screen(target)).heading) === heading,
      timeout);
  } catch (e) {
    throw new Error(`${e.message}; the page shows "${last}": ${(await screen(target)).text}`);
  }
}

// Waits until the main area's text holds `text` (a string or a RegExp); the whole text.
export async function waitForText(target, text, timeout = LONG) {
  let last = '';
  const found = (t) => (typeof text === 'string' ? t.includes(text) : text.test(t));
  try {
    await waitFor(`the text ${text}`, async () => found(last = (await screen(target)).text), timeout);
  } catch (e) {
    throw new Error(`${e.message}; the page shows: ${last}`);
  }
  return last;
}

// Runs fn(element) in the page on the element matched by the CSS selector; its result (null without one).
export function inPage(target, selector, fn) {
  return browserOf(target).execute(`const el = document.querySelector(${JSON.stringify(selector)});
    return el ? (${fn.toString()})(el) : null;`);
}
