// How the program starts on a Linux desktop: `cmake --install` puts a valid desktop entry and the icon in every
// size beside the program, and the window it opens carries that icon and the class the entry names; a start-up
// step that fails stops the program before its event loop, with one line on standard error and exit code 101; and a
// start removes the staging folders, decrypted data in them, of runs that ended without tidying up.
//
// Run: ZEMBRA_E2E_APP=build/ci/apps/desktop/gtk/zembra-e2e ZEMBRA_BUILD_DIR=build/ci node --test \
//   apps/desktop/tests/e2e/start.test.mjs (ctest runs it with the label e2e).
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { APP, LONG, openWindow, startDisplay, teardown, test, track, waitFor } from './support/window.mjs';

const BUILD_DIR = process.env.ZEMBRA_BUILD_DIR ?? 'build/ci';
const CMAKE = process.env.ZEMBRA_CMAKE ?? 'cmake';
const MARK = new URL('../../gtk/icons/zembra.svg', import.meta.url);
const run = promisify(execFile);
let work;
let env;

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zembra-e2e-start-'));
  env = { ...process.env, ZEMBRA_HOME: path.join(work, 'home'), TMPDIR: path.join(work, 'tmp'),
          XDG_DATA_HOME: path.join(work, 'data'), XDG_CACHE_HOME: path.join(work, 'cache'),
          XDG_CONFIG_HOME: path.join(work, 'config'), GSETTINGS_BACKEND: 'memory' };
  fs.mkdirSync(env.TMPDIR, { recursive: true });
});

after(async () => {
  await teardown();
  fs.rmSync(work, { recursive: true, force: true });
});

// The keys of a desktop entry's [Desktop Entry] group.
function desktopEntry(file) {
  const entry = {};
  let group = '';
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const header = line.match(/^\[(.*)\]$/);
    if (header) group = header[1];
    const pair = line.match(/^([A-Za-z0-9-]+)=(.*)$/);
    if (group === 'Desktop Entry' && pair) entry[pair[1]] = pair[2];
  }
  return entry;
}

// Width and height from a PNG file's header.
function pngSize(file) {
  const data = fs.readFileSync(file);
  assert.equal(data.subarray(1, 4).toString(), 'PNG', `${file} is not a PNG file`);
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20) };
}

// The viewable top-level window called `title` on display: its id.
async function viewableWindow(display, title) {
  const { stdout } = await run('xwininfo', ['-display', display, '-root', '-children']);
  for (const [, id, name] of stdout.matchAll(/^\s*(0x[0-9a-f]+) "([^"]*)":/gm)) {
    if (name !== title) continue;
    // A window may be gone by now (the program makes and drops some while it starts).
    const info = await run('xwininfo', ['-display', display, '-id', id]).catch(() => ({ stdout: '' }));
    if (/Map State: IsViewable/.test(info.stdout)) return id;
  }
  return null;
}

// The images of the window's _NET_WM_ICON property: [{ width, height, pixel(x, y) }], pixels as ARGB numbers.
async function windowIcons(display, id) {
  const { stdout } = await run('xprop', ['-display', display, '-id', id, '-len', '100000000', '-notype',
    '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON'], { maxBuffer: 64 << 20 });
  assert.match(stdout, /^_NET_WM_ICON=\d/, 'the window has no icon');
  const values = stdout.slice(stdout.indexOf('=') + 1).split(',').map(Number);
  const icons = [];
  for (let i = 0; i < values.length;) {
    const [width, height, start] = [values[i], values[i + 1], i + 2];
    icons.push({ width, height, pixel: (x, y) => values[start + y * width + x] });
    i = start + width * height;
  }
  return icons;
}

test('the installed desktop entry validates, names the installed icon sizes and the class of the window', async () => {
  const prefix = path.join(work, 'install');
  await run(CMAKE, ['--install', BUILD_DIR, '--prefix', prefix]);
  const entryFile = path.join(prefix, 'share/applications/zembra.desktop');
  const validated = await run('desktop-file-validate', [entryFile]);
  assert.equal(validated.stdout + validated.stderr, '', 'desktop-file-validate has remarks');
  const entry = desktopEntry(entryFile);

  const hicolor = path.join(prefix, 'share/icons/hicolor');
  for (const size of [16, 24, 32, 48, 64, 128, 256]) {
    assert.deepEqual(pngSize(path.join(hicolor, `${size}x${size}/apps/${entry.Icon}.png`)),
      { width: size, height: size });
  }
  assert.ok(fs.existsSync(path.join(hicolor, `scalable/apps/${entry.Icon}.svg`)), 'no scalable icon');

  // The installed program, started under another name: its window's class does not come from the file name.
  const display = await startDisplay();
  const program = path.join(prefix, 'bin', entry.Exec);
  const app = track(spawn(program, [], { argv0: 'renamed', env: { ...env, DISPLAY: display },
    stdio: ['ignore', 'ignore', 'pipe'] }));
  let stderr = '';
  app.stderr.on('data', (d) => { stderr += d; });
  try {
    // A program that ends instead fails the test at once, with its reason; a slow start is given minutes.
    const id = await waitFor('the zembra window', async () => {
      assert.equal(app.exitCode ?? app.signalCode, null, `the program ended before its window showed: ${stderr}`);
      return viewableWindow(display, 'zembra');
    }, 3 * LONG);
    const { stdout } = await run('xprop', ['-display', display, '-id', id, 'WM_CLASS']);
    const [, instance, wmClass] = stdout.match(/= "([^"]*)", "([^"]*)"/);
    assert.equal(wmClass, entry.StartupWMClass);
    // Desktops without the class hint (and Wayland's application id) match the entry's file name.
    assert.equal(instance, path.basename(entryFile, '.desktop'));

    // The window's icons are the mark at 32, 128 and 256 pixels: transparent in the corner, the tile's colour
    // inside it, white on the Z's top stroke (points on the mark's 16-unit grid).
    const tile = 0xff000000 + parseInt(fs.readFileSync(MARK, 'utf8').match(/<rect [^>]*fill="#([0-9a-f]{6})"/)[1], 16);
    const icons = await windowIcons(display, id);
    assert.deepEqual(icons.map((i) => [i.width, i.height]), [[32, 32], [128, 128], [256, 256]]);
    for (const icon of icons) {
      const at = (x, y) => icon.pixel(Math.floor((x * icon.width) / 16), Math.floor((y * icon.height) / 16));
      assert.equal(at(0, 0) >>> 24, 0, `${icon.width}: the corner is not transparent`);
      assert.equal(at(2.5, 2.5), tile, `${icon.width}: the tile's colour`);
      assert.equal(at(7.5, 5), 0xffffffff, `${icon.width}: the Z's top stroke`);
    }
  } finally {
    app.kill('SIGTERM');
  }
});

test('a start-up step that fails stops the program before its event loop, with one line and exit code 101', async () => {
  const display = await startDisplay();
  const cases = [
    { step: 'no display', args: [], display: null,
      line: 'zembra: cannot open a display; the program needs a graphical desktop session' },
    { step: 'the context', args: ['--fail-start=context'], display,
      line: 'zembra: the application context failed during its creation: a test made the context fail' },
    { step: 'the web view', args: ['--fail-start=web-view'], display,
      line: 'error while building the zembra app: a test made the web view fail' },
  ];
  for (const c of cases) {
    const statusFile = path.join(work, `${c.args.join('') || 'plain'}-status.txt`);
    const caseEnv = { ...env, DISPLAY: c.display };
    for (const name of ['DISPLAY', 'WAYLAND_DISPLAY']) if (!caseEnv[name]) delete caseEnv[name];
    const child = track(spawn(APP, [...c.args, `--status-file=${statusFile}`],
      { env: caseEnv, stdio: ['ignore', 'ignore', 'pipe'] }));
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const [code] = await once(child, 'close');
    assert.deepEqual({ code, stderr }, { code: 101, stderr: `${c.line}\n` }, c.step);
    // The event loop never ran: the program ended before the exit line the loop's end writes.
    const status = fs.existsSync(statusFile) ? fs.readFileSync(statusFile, 'utf8') : '';
    assert.doesNotMatch(status, /^exited /m, c.step);
  }
});

test('under automation a web view that cannot be made ends the program with exit code 101', async () => {
  // The driver starts the program with its own arguments: a wrapper adds the failing step to them.
  const wrapper = path.join(work, 'zembra-failing-web-view');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec '${APP}' "$@" --fail-start=web-view\n`, { mode: 0o755 });
  // The driver's session never opens (the driver is left waiting, and stopped at the end).
  const opening = openWindow('failing-web-view', env, { binary: wrapper });
  opening.catch(() => {});
  const statusFile = path.join(env.TMPDIR, 'failing-web-view-status.txt');
  const exited = await waitFor('the exit line', () =>
    fs.existsSync(statusFile) && fs.readFileSync(statusFile, 'utf8').match(/^exited (\d+)/m), LONG);
  assert.equal(Number(exited[1]), 101);
});

// A run that ends without tidying up (a crash, a kill) leaves its staging folder with decrypted data in it: the next
// start removes it, however recent. A folder of a run still going stays.
test('a start removes the staging folders of runs that have ended', async () => {
  const runtime = path.join(work, 'run');
  const root = path.join(runtime, 'zembra-staging');
  fs.mkdirSync(root, { recursive: true, mode: 0o700 });
  fs.chmodSync(runtime, 0o700);
  // Folders are named by the PID namespace and the id of the process that made them.
  const owner = (pid) => `.zb-staging-${fs.statSync('/proc/self/ns/pid', { bigint: true }).ino}-${pid}-0011223344556677`;
  const ended = spawnSync('true').pid;
  const left = path.join(root, owner(ended));
  const going = path.join(root, owner(process.pid));
  for (const dir of [left, going]) {
    fs.mkdirSync(dir, { mode: 0o700 });
    fs.writeFileSync(path.join(dir, 'secret'), 'decrypted', { mode: 0o600 });
  }
  const win = await openWindow('sweep', { ...env, XDG_RUNTIME_DIR: runtime });
  try {
    assert.ok(!fs.existsSync(left), 'the ended run\'s folder should be gone');
    assert.ok(fs.existsSync(going), 'the folder of a run still going stays');
  } finally {
    assert.equal(await win.close(), 0);
  }
});
