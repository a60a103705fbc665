// Tests of the real zembra window (GTK 3 + WebKitGTK) through WebKitWebDriver, under a private Xvfb.
//
// Run: ZEMBRA_E2E_APP=build/ci/apps/desktop/gtk/zembra-e2e node --test apps/desktop/tests/e2e/window.test.mjs
// (after `npm ci` in apps/desktop/tests). ctest runs it with the label e2e. Screenshots go to E2E_ARTIFACTS.
// The harness (display, driver, windows, page helpers) is in support/window.mjs.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { setTimeout as delay } from 'node:timers/promises';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import util from 'node:util';
import {
  APP, LONG, PAGE_GIVEN_UP, PRODUCT, call, clickButton, clickInPageNow, closeFromOutside, field, freePort, isGone,
  killPageProcess, openWindow, pageProcesses, painted, pressWindowButton, probePage, screenshot, startDisplay,
  startSessionBus, stopPage, teardown, test, track, waitFor, waitForExit, waitForHeading, waitForNoWindowDialog,
  waitForPageNow, waitForWindowDialog, waitForWindowFrame, watchStatus, WINDOW_ASKS,
} from './support/window.mjs';

const NO_FOLDERS = 'No folders yet. Add some when you start a backup; they are remembered for next time.';
let work;
let env;

before(async () => {
  assert.ok(fs.existsSync(APP), `zembra-e2e not found at ${APP} (set ZEMBRA_E2E_APP)`);
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zembra-e2e-work-'));
  // The program's home, temporary folder and WebKit data live in the run's own folder; no server is reached.
  env = { ...process.env, HOME: path.join(work, 'user'), ZEMBRA_HOME: path.join(work, 'home'),
          ZEMBRA_URL: 'http://127.0.0.1:9',
          TMPDIR: path.join(work, 'tmp'), XDG_DATA_HOME: path.join(work, 'data'),
          XDG_CACHE_HOME: path.join(work, 'cache'), XDG_CONFIG_HOME: path.join(work, 'config') };
  fs.mkdirSync(env.TMPDIR, { recursive: true });
  fs.mkdirSync(env.HOME, { recursive: true });
});

after(async () => {
  await teardown();
  fs.rmSync(work, { recursive: true, force: true });
});

// Holds the job slot as a running job would; the files the job made, which its stop removes.
async function holdJob(app) {
  const held = await call(app.browser, 'test_hold_job');
  assert.ok(held.ok, `test_hold_job: ${JSON.stringify(held)}`);
  for (const p of held.ok.paths) assert.ok(fs.existsSync(p), `${p} should exist while the job runs`);
  return held.ok.paths;
}

// Waits for the window's own dialog asking whether to quit while the job runs, and answers it "Stop and quit": the
// program exits 0 and the job's files are gone.
async function windowAsksThenStops(app, paths) {
  const dialog = await waitForWindowDialog(app, "the window's quit question", (d) => d.texts.includes(WINDOW_ASKS.job));
  assert.deepEqual(dialog.texts, [WINDOW_ASKS.job, WINDOW_ASKS.jobStops]);
  assert.deepEqual(dialog.buttons, ['Keep working', 'Stop and quit']);
  assert.ok(!isGone(app.pid), 'the window stays open while it asks');
  await pressWindowButton(app, 'Stop and quit');
  assert.equal(await waitForExit(app), 0);
  for (const p of paths) assert.ok(!fs.existsSync(p), `${p} should be gone after the exit`);
}

test('the window opens on the home screen, answers commands and exits when the session ends', async () => {
  const app = await openWindow('home', env);
  const { browser } = app;
  let ended = false;
  try {
    assert.equal(await browser.getTitle(), 'zembra');
    assert.match(await browser.getUrl(), /^zembra:\/\/app\/index\.html/);

    // The home screen asks the shell for the remembered folders: none yet.
    const empty = await browser.$(`p=${NO_FOLDERS}`);
    await empty.waitForDisplayed({ timeout: LONG });
    await screenshot(browser, 'home');

    // Commands: answered at once, answered from the task runner, rejected with the shell's text.
    const info = await call(browser, 'app_info');
    assert.deepEqual(info, { ok: { version: '0.1.0', state_dir_display: path.join(work, 'home'), os: 'linux',
                                   server_url: 'http://127.0.0.1:9' } });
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

    // Every frame has the message channel, but only the bridge of the top frame may call: a blank frame of the
    // page's own origin, made by page script, is not taken (its call changes nothing and gets no answer). Messages
    // are taken in order, so the top frame's next call is answered after the frame's was handled.
    const fromFrame = await browser.executeAsync((folder, done) => {
      const frame = document.createElement('iframe');
      document.body.append(frame);
      const channel = frame.contentWindow.webkit?.messageHandlers?.zembra;
      if (!channel) return done('the frame has no channel');
      channel.postMessage({ kind: 'invoke', cmd: 'add_folder', args: { path: folder }, id: 'frame-1' });
      frame.remove();
      window.__ZEMBRA_HOST__.invoke('list_remembered_folders').then(done);
    }, work);
    assert.deepEqual(fromFrame, []);

    // Events and answers share one ordered queue: the 200 events sent before an answer all arrive before it.
    const seen = await browser.executeAsync((done) => {
      const got = [];
      window.__ZEMBRA_HOST__.listen('backup://progress', (p) => got.push(p.done_bytes)).then(() =>
        window.__ZEMBRA_HOST__.invoke('test_emit_progress', { count: 200 }).then((n) => done({ n, got: got.slice() })));
    });
    assert.deepEqual(seen, { n: 200, got: [...Array(200).keys()] });

    // The native folder picker: opened by the page in the home folder, answered in the dialog, the choice (or
    // null) comes back.
    for (const choice of [path.join(work, 'chosen folder'), null]) {
      await browser.execute(() => {
        window.pick = window.__ZEMBRA_HOST__.pickFolder({ directory: true, multiple: false });
      });
      let shown;
      await waitFor('the folder picker', async () => (shown = await call(browser, 'test_picker_folder', {})).ok !== undefined);
      assert.equal(shown.ok, fs.realpathSync(env.HOME));
      await waitFor('the folder picker', async () => (await call(browser, 'test_choose_folder', { path: choice })).ok === null);
      const picked = await browser.executeAsync((done) => { window.pick.then(done, (e) => done(`rejected: ${e}`)); });
      assert.equal(picked, choice);
    }

    // The page's content-security policy is in force: no eval, no picture from another origin.
    assert.equal(await browser.execute(() => { try { return eval('false'); } catch { return true; } }), true);
    const refused = await browser.executeAsync((wait, done) => {
      document.addEventListener('securitypolicyviolation', (e) => done(e.effectiveDirective), { once: true });
      new Image().src = 'http://127.0.0.1:9/picture.png';
      setTimeout(() => done('nothing refused'), wait);
    }, LONG / 2);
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
    ended = true;
    assert.equal(await app.close(), 0);
    assert.ok(!fs.existsSync(repos), 'the capture work folder should be gone');
  } finally {
    if (!ended) await browser.deleteSession().catch(() => {});
  }
});

// The page is painted without the GPU (WebKit's hardware acceleration "never"), whose GL paths crash the page's process
// where the GPU is a software rasteriser: its process starts no GL or GPU worker.
test('the page is painted without GL: its process runs no GL or GPU thread', async () => {
  // As /proc shows them, cut to 15 characters: Skia's GPU workers, Mesa's software rasteriser, WebKit's compositor.
  const GL_THREAD = /^SkiaGPUWorker|^llvmpipe-\d+$|Compositor$/;
  const app = await openWindow('no-gl', env);
  try {
    await painted(app.browser);
    const pids = pageProcesses(app);
    assert.ok(pids.length > 0, 'the window runs a page process');
    const threads = pids.flatMap((pid) => fs.readdirSync(`/proc/${pid}/task`)
      .map((task) => fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim()));
    assert.deepEqual(threads.filter((name) => GL_THREAD.test(name)), [], `the page's threads: ${threads}`);
  } finally {
    await app.close({ whenIdle: false }).catch(() => {});
  }
});

test('closing the window while a job runs asks first; "Stop and quit" exits 0 and tidies up', async () => {
  const app = await openWindow('quit', env);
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
    await dialog.waitForDisplayed({ timeout: LONG });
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

// A page loaded anew listens to the close's question again and asks it; while no page listens (its process has just
// ended and the page loaded in its place is not up yet), the window asks with its own dialog. Neither quits unasked.
test('a page loaded anew, or whose process just ended, still has a close asked while a job runs', async () => {
  const asks = {
    async reload(app, paths) {
      await app.browser.refresh();
      await waitForHeading(app, 'zembra');
      // The page starts to listen once it has shown its first screen: until then the window would ask in its place.
      await painted(app.browser);
      closeFromOutside(app);
      const { dialog } = await waitForPageNow(app, "the page's quit dialog", (p) => p.dialog !== null);
      assert.ok(dialog.startsWith(WINDOW_ASKS.job), dialog);
      assert.ok(await clickInPageNow(app, 'Stop and quit'));
      assert.equal(await waitForExit(app), 0);
      for (const p of paths) assert.ok(!fs.existsSync(p), `${p} should be gone after the exit`);
    },
    // The close comes before the window has heard of the end, or just after: either way no page can answer.
    async crash(app, paths) {
      assert.ok(killPageProcess(app).length > 0, 'the window runs a page process');
      closeFromOutside(app);
      await windowAsksThenStops(app, paths);
    },
  };
  for (const [how, ask] of Object.entries(asks)) {
    const app = await openWindow(`page-${how}`, env, { widgets: true });
    try {
      await ask(app, await holdJob(app));
    } finally {
      await app.close({ whenIdle: false }).catch(() => {});
    }
  }
});

// A page whose process ends (killed, as a crash would) is loaded again in a new one: the window is never left empty,
// and what comes back is the app's own page, whose bridge answers. The driver's session ends with the page's process,
// so the new page is read through the program, and the window is closed from outside.
test('a page whose process ended comes back in a new process', async () => {
  const app = await openWindow('page-back', env);
  const appPage = { href: 'zembra://app/index.html', heading: 'zembra', version: '0.1.0' };
  const shown = () => probePage(app, async () => ({
    href: location.href,
    heading: document.querySelector('main h1')?.textContent ?? null,
    version: (await window.__ZEMBRA_HOST__.invoke('app_info')).version,
  })).catch(() => null);
  try {
    assert.deepEqual(await shown(), appPage);
    const killed = killPageProcess(app);
    assert.ok(killed.length > 0, 'the window runs a page process');
    await waitFor('a new page process', () => pageProcesses(app).some((p) => !killed.includes(p)), LONG);
    let last;
    await waitFor('the app\'s page back', async () => util.isDeepStrictEqual(last = await shown(), appPage), LONG, 250)
      .catch((e) => { throw new Error(`${e.message}; the page shows ${JSON.stringify(last)}`); });
    closeFromOutside(app);
    assert.equal(await waitForExit(app), 0);
  } finally {
    await app.close({ whenIdle: false }).catch(() => {});
  }
});

// A page that hangs (alive, answering nothing: a script stuck in a loop, or its process stopped) neither keeps the
// window open nor lets it quit unasked: a close the page does not answer within a few seconds is asked by the window
// itself while a job runs, and goes ahead at once when nothing is at stake.
test('a hanging page: the window asks itself while a job runs, and closes at once with nothing at stake', async () => {
  const hangs = {
    // A script stuck in a loop as the question comes, while a job runs.
    async loop(app) {
      const paths = await holdJob(app);
      await app.browser.execute(() => {
        window.__ZEMBRA_HOST__.listen('app://close-requested', () => { for (;;) { /* the page hangs */ } });
      });
      closeFromOutside(app);
      await windowAsksThenStops(app, paths);
    },
    // The page's process stopped, with nothing at stake.
    async stopped(app) {
      const resume = stopPage(app);
      try {
        closeFromOutside(app);
        assert.equal(await waitForExit(app), 0);
      } finally {
        resume();
      }
    },
  };
  for (const [how, hang] of Object.entries(hangs)) {
    const app = await openWindow(`page-hang-${how}`, env, { widgets: true });
    try {
      await hang(app);
    } catch (e) {
      e.message = `${how}: ${e.message}`;
      throw e;
    } finally {
      await app.close({ whenIdle: false }).catch(() => {});
    }
  }
});

// The window asks itself only while the page does not answer: should the page answer after all, the window's dialog
// goes and the page's own quit dialog is the one question left.
test('a stopped page that goes on while the window asks leaves its own quit dialog as the one question', async () => {
  const app = await openWindow('page-goes-on', env, { widgets: true });
  let resume;
  try {
    const paths = await holdJob(app);
    resume = stopPage(app);
    closeFromOutside(app);
    await waitForWindowDialog(app, "the window's quit question", (d) => d.texts.includes(WINDOW_ASKS.job));
    resume();
    await waitForNoWindowDialog(app);
    const page = await waitForPageNow(app, "the page's quit dialog", (p) => p.dialog !== null);
    assert.ok(page.dialog.startsWith(WINDOW_ASKS.job), page.dialog);
    assert.equal(await probePage(app, () => document.querySelectorAll('[role="dialog"]').length), 1);
    assert.ok(await clickInPageNow(app, 'Stop and quit'));
    assert.equal(await waitForExit(app), 0);
    for (const p of paths) assert.ok(!fs.existsSync(p), `${p} should be gone after the exit`);
  } finally {
    resume?.();
    await app.close({ whenIdle: false }).catch(() => {});
  }
});

// The right-click menu keeps the editing entries alone, on the page and in a field: no back, forward, stop or reload.
// WebKit opens no menu for WebDriver's own clicks, so the program's test hook clicks, as the display would; the test
// build notes the menu the window would show instead of showing it.
test('a right-click in the page offers the editing entries alone', async () => {
  const NAVIGATION = ['go-back', 'go-forward', 'stop', 'reload'];
  const app = await openWindow('menu', env);
  const { browser } = app;
  // Right-clicks in the middle of the element's text (of the field itself when it holds none); the menu's entries.
  const menuOf = async (el) => {
    const before = (await call(browser, 'test_last_context_menu')).ok.menus;
    const { x, y, width, height } = await browser.execute((e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      const text = range.getBoundingClientRect();
      return (text.width ? text : e.getBoundingClientRect()).toJSON();
    }, el);
    const middle = { x: Math.round(x + width / 2), y: Math.round(y + height / 2) };
    assert.deepEqual(await call(browser, 'test_right_click', middle), { ok: null });
    let noted;
    await waitFor('the right-click menu', async () =>
      (noted = (await call(browser, 'test_last_context_menu')).ok).menus > before, LONG);
    return noted.entries;
  };
  try {
    assert.deepEqual(await menuOf(await browser.$('h1=zembra')), []);

    await clickButton(app, 'Restore on this PC');
    const code = await field(app, 'Backup code');
    await code.waitForDisplayed({ timeout: LONG });
    const entries = await menuOf(code);
    for (const kept of ['paste', 'select-all']) assert.ok(entries.includes(kept), `no ${kept} in ${entries}`);
    assert.deepEqual(entries.filter((e) => NAVIGATION.includes(e)), []);
  } finally {
    await app.close({ whenIdle: false }).catch(() => {});
  }
});

// A page whose process ends at every load is not loaded again without end: after a few ends the window shows a plain
// text instead, and still closes.
test('a page whose process ends at every load is given up, and the window still closes', async () => {
  const statusFile = path.join(env.TMPDIR, 'page-ends-status.txt');
  fs.rmSync(statusFile, { force: true });
  watchStatus('page-ends', statusFile);
  const bus = await startSessionBus();
  const app = track(spawn(APP, [`--status-file=${statusFile}`, '--end-page-at-load'], {
    env: { ...env, DISPLAY: await startDisplay(), GSETTINGS_BACKEND: 'memory', DBUS_SESSION_BUS_ADDRESS: bus },
    stdio: ['ignore', 'ignore', 'inherit'],
  }));
  try {
    const status = () => (fs.existsSync(statusFile) ? fs.readFileSync(statusFile, 'utf8').split('\n') : []);
    await waitForWindowFrame({ pid: app.pid, bus }, 'the text in place of the page',
      (frame) => frame.texts.includes(PAGE_GIVEN_UP));
    assert.ok(status().includes('page given up'));
    process.kill(app.pid, 'SIGHUP');
    await waitFor('the program to exit', () => status().includes('exited 0') && isGone(app.pid), LONG);
    // A load at any time after the third, up to the exit, would show here.
    assert.equal(status().filter((line) => line === 'page loaded').length, 3);
  } finally {
    app.kill('SIGKILL');
  }
});

test('the product program opens no inspector port when it is not started for automation', async () => {
  const inspector = await freePort();
  const app = track(spawn(PRODUCT, [], {
    env: { ...env, DISPLAY: await startDisplay(), GSETTINGS_BACKEND: 'memory', WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
    stdio: 'ignore',
  }));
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
