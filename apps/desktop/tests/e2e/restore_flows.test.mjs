// The restore flows of the real zembra window, end to end: a backup made on one user's home is restored on a
// second, empty one through the screens, restored again over changed files, cancelled between two repositories,
// and a job is stopped by quitting the program. The program runs against the local backup server on loopback and
// real git; each flow checks what the user sees and what lands on disk.
//
// Run: ZEMBRA_E2E_APP=build/ci/apps/desktop/gtk/zembra-e2e node --test apps/desktop/tests/e2e/restore_flows.test.mjs
// (after `npm ci` in apps/desktop/tests). Screenshots of every screen, light and dark, go to E2E_ARTIFACTS.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { makeGitHold } from './support/git_hold.mjs';
import {
  LONG, button, call, clickButton, inPage, isGone, openWindow, screenshot, teardown, test, typeInto, waitFor,
  waitForExit, waitForHeading, waitForIdle, waitForText,
} from './support/window.mjs';
import {
  addSecondHome, createWorld, git, gitState, makeSourceFixtures, modeOf, treeSnapshot,
} from './support/world.mjs';

const NOT_FOUND = 'No backup was found for this code.';
const NOT_FOUND_HINT = 'Check the code for typos. A backup that was deleted or has expired cannot be found.';
const NOT_VERIFIED_HINT =
  'The backup could not be verified. The code may be wrong, or the stored data was changed. Nothing was written to your computer.';
const ALLOW_REDIRECT = 'I understand and allow these items to be written outside the target folder';

let world;
let source;   // makeSourceFixtures' paths, plus the extra repositories below
let second;   // the second, empty home
let hold;     // the git that holds a restore at a chosen repository
let code;     // the backup's code
let backupId; // its name on the server
let win;      // the window on the second home, shared by flows 4 to 6

// Where the program stages (decrypts) an opened backup: its per-user runtime folder, which the world sets.
function stagingRoot(env) {
  return path.join(env.XDG_RUNTIME_DIR, 'zembra-staging');
}

// What the staging folder holds: nothing once a restore is over.
function staged(env) {
  const root = stagingRoot(env);
  return fs.existsSync(root) ? fs.readdirSync(root) : [];
}

// Two more small repositories beside the fixtures' one, so that a restore has repositories to go between.
function addRepositories(home, dev) {
  const repos = [];
  for (const name of ['tool', 'web']) {
    const repo = path.join(dev, name);
    fs.mkdirSync(repo, { recursive: true });
    git(home, repo, 'init', '--quiet', '--initial-branch=main');
    fs.writeFileSync(path.join(repo, `${name}.txt`), `${name}\n`);
    git(home, repo, 'add', '-A');
    git(home, repo, 'commit', '--quiet', '-m', `${name}: first`);
    fs.writeFileSync(path.join(repo, 'wip.txt'), 'not committed\n');
    repos.push(repo);
  }
  return repos;
}

// Calls a command through the bridge and fails the test with its error text.
async function ok(browser, cmd, args = {}) {
  const answer = await call(browser, cmd, args);
  assert.ok(!('err' in answer), `${cmd}: ${answer.err}`);
  return answer.ok;
}

// Starts a job through the bridge and waits for its closing event ("done" or "error" of the area); its payload.
async function runJob(browser, area, cmd, args) {
  await browser.executeAsync((a, done) => {
    window.__e2eJob = null;
    const host = window.__ZEMBRA_HOST__;
    Promise.all(['done', 'error'].map((name) =>
      host.listen(`${a}://${name}`, (payload) => { window.__e2eJob ??= { name, payload }; }))).then(() => done());
  }, area);
  await ok(browser, cmd, args);
  const closing = await waitFor(`the ${area} job to end`, () => browser.execute(() => window.__e2eJob), LONG * 3);
  assert.equal(closing.name, 'done', JSON.stringify(closing.payload));
  return closing.payload;
}

// Backs up the fixtures' folders, every item ticked, through the bridge of a window on the first home.
async function makeBackup() {
  const src = await openWindow('source', world.env);
  try {
    for (const folder of [source.dev, source.plain]) await ok(src.browser, 'add_folder', { path: folder });
    let scanned = await ok(src.browser, 'scan_selection',
      { req: { folders: [], include_configs: true, include_history: false } });
    for (const item of scanned.items.filter((i) => !i.included)) {
      scanned = await ok(src.browser, 'toggle_item',
        { selection_id: scanned.selection_id, key: item.key, included: true });
    }
    const before = new Set(world.server.storedIds?.() ?? []);
    const done = await runJob(src.browser, 'backup', 'start_backup',
      { req: { selection_id: scanned.selection_id, mode: 'new', code: null, force: false } });
    code = done.summary.code;
    backupId = world.server.storedIds().find((id) => !before.has(id));
    assert.ok(backupId, 'the server should hold the new backup');
    // The test keeps the new code, as a user who copied it would: else the window would ask before closing.
    await ok(src.browser, 'code_copied', { job_id: done.job_id });
  } finally {
    assert.equal(await src.close(), 0);
  }
}

// Flips one byte inside the first data chunk of the stored backup (its size and ETag stay); returns the undo.
function tamperStoredBackup() {
  const blob = world.server.storedFile(backupId);
  const fd = fs.openSync(blob, 'r+');
  const at = 32 + 1000;
  const byte = Buffer.alloc(1);
  fs.readSync(fd, byte, 0, 1, at);
  fs.writeSync(fd, Buffer.from([byte[0] ^ 0xff]), 0, 1, at);
  fs.closeSync(fd);
  return () => {
    const undo = fs.openSync(blob, 'r+');
    fs.writeSync(undo, byte, 0, 1, at);
    fs.closeSync(undo);
  };
}

// A valid code that is not this backup's: its last symbol changed.
function otherCode(text) {
  const last = text.at(-1);
  return `${text.slice(0, -1)}${last === '7' ? '8' : '7'}`;
}

async function tick(target, label) {
  const box = await target.browser.$(`//label[normalize-space(.)='${label}']/input[@type='checkbox']`);
  await box.waitForClickable({ timeout: LONG, timeoutMsg: `no tick box "${label}"` });
  if (!(await box.isSelected())) await box.click();
  await waitFor(`"${label}" ticked`, () => box.isSelected());
}

// From the home screen to the preview of the backup: the code typed and looked up.
async function openBackup(target) {
  await waitForIdle(target);
  await clickButton(target, 'Restore on this PC');
  await waitForHeading(target, 'Restore: enter your code');
  await typeInto(target, 'Backup code', code);
  await waitForText(target, 'Looks good.');
  await clickButton(target, 'Look up backup');
  await waitForHeading(target, 'Restore preview');
}

// On the preview: the target folder typed, the plan waited for, the real locations confirmed when asked.
async function planInto(target, folder) {
  await typeInto(target, 'Target folder', folder);
  await waitForText(target, `Resolved folder: ${folder}`);
  const text = await waitForText(target, /Will write \d+/);
  if (text.includes('Some items go outside the target folder')) await tick(target, ALLOW_REDIRECT);
  const restoreNow = await button(target, 'Restore now');
  await restoreNow.waitForEnabled({ timeout: LONG, timeoutMsg: '"Restore now" stays disabled' });
}

// The repository lines of the plan ("app  ->  /folder/app"), in the order they are rebuilt: their
// destinations.
function plannedDestinations(target) {
  return target.browser.execute(() => {
    const card = [...document.querySelectorAll('main section')]
      .find((s) => /^Repositories \(\d+\)$/.test(s.querySelector('h2')?.textContent ?? ''));
    const lines = card ? [...card.querySelectorAll('li')].map((li) => li.textContent) : [];
    return lines.filter((l) => l.includes('  ->  ')).map((l) => l.split('  ->  ')[1]);
  });
}

// The text of the open dialog (the quit dialog is drawn over the screen, outside its main area), or null.
function dialogText(target) {
  return inPage(target, '[role="dialog"]', (el) => el.innerText);
}

// Resizes the window and waits until the page has been laid out at that size.
async function resize(target, width, height) {
  await target.browser.setWindowRect(null, null, width, height);
  await waitFor(`the window at ${width}x${height}`, async () => {
    const rect = await target.browser.getWindowRect();
    return rect.width === width && rect.height === height;
  });
  await target.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
}

// Where the preview's action bar, its summary and buttons, and the given element are in the window (client
// rectangles), with the window's visible height, after `scroll` (page code) has run.
function barAndElement(target, selector, scroll) {
  return target.browser.execute(`(${scroll.toString()})();
    const rect = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; };
    const bar = document.querySelector('.rs-approve');
    return {
      viewport: document.documentElement.clientHeight,
      bar: rect(bar),
      summary: rect(bar.querySelector('.rs-summary')),
      restoreNow: rect([...bar.querySelectorAll('button')].find((b) => b.textContent === 'Restore now')),
      element: rect(document.querySelector(${JSON.stringify(selector)})),
      focused: document.activeElement === document.querySelector(${JSON.stringify(selector)}),
    };`);
}

// In the smallest window the action bar stays on the window's bottom edge and keeps to one line under its notice;
// what is scrolled into view, by the notice's link or the driver, stops above it. Leaves the page at its top.
async function expectBarClearOfThePlan(target) {
  await resize(target, 720, 520);
  const top = await barAndElement(target, '.rs-plan > li:last-child', () => window.scrollTo(0, 0));
  assert.ok(top.element.top > top.viewport, 'the plan reaches below the window');
  assert.ok(Math.abs(top.bar.bottom - top.viewport) < 1, `the bar's bottom ${top.bar.bottom} is the window's ${top.viewport}`);
  assert.ok(top.summary.top < top.restoreNow.bottom && top.restoreNow.top < top.summary.bottom,
    'the summary and "Restore now" share one line');
  assert.ok(top.bar.bottom - top.bar.top < top.viewport / 4, `the bar is ${top.bar.bottom - top.bar.top} px high`);
  await screenshot(target, 'restore-preview-720x520');

  const last = await barAndElement(target, '.rs-plan > li:last-child',
    () => document.querySelector('.rs-plan > li:last-child').scrollIntoView({ block: 'end' }));
  assert.ok(last.element.bottom <= last.bar.top + 1 && last.element.top >= 0,
    `the last plan row ${JSON.stringify(last.element)} is above the bar ${JSON.stringify(last.bar)}`);

  await barAndElement(target, 'main', () => window.scrollTo(0, 0));
  await clickButton(target, 'the confirmation about real locations');
  const box = '.rs-redirect input[type="checkbox"]';
  const shown = await barAndElement(target, box, () => {});
  assert.ok(shown.focused, 'the notice\'s link focuses the confirmation');
  assert.ok(shown.element.top >= 0 && shown.element.bottom <= shown.bar.top,
    `the confirmation ${JSON.stringify(shown.element)} is above the bar ${JSON.stringify(shown.bar)}`);
  await barAndElement(target, 'main', () => window.scrollTo(0, 0));
}

// The phase list of the progress screen: [{label, state}].
function phases(target) {
  return inPage(target, '.rs-phases', (el) => [...el.querySelectorAll('li')].map((li) => ({
    label: li.textContent, state: li.className,
  })));
}

// The repository rows of the report: [{name, badge}].
function reportedRepositories(target) {
  return target.browser.execute(() => [...document.querySelectorAll('main li')]
    .filter((li) => li.querySelector('.rs-itemname strong'))
    .map((li) => ({
      name: li.querySelector('.rs-itemname strong').textContent,
      badge: li.querySelector('.rs-incomplete')?.textContent ?? null,
    })));
}

// The report's figures as the user reads them: each fact, and for each list its title's figure and its lines
// (the lines of a closed fold are in the page too).
function reportFigures(target) {
  return target.browser.execute(() => {
    const facts = Object.fromEntries([...document.querySelectorAll('.rs-counts dt')]
      .map((dt) => [dt.textContent, Number(dt.nextElementSibling.textContent)]));
    const lists = {};
    for (const head of document.querySelectorAll('main summary, main h2')) {
      const m = /^(.*) \((\d+)/.exec(head.textContent);
      if (m) lists[m[1]] = { figure: Number(m[2]), lines: [...head.parentElement.querySelectorAll('li')].map((li) => li.textContent) };
    }
    return { facts, lists };
  });
}

// Every fact of the report equals the figures of its lists, and every list's figure the entries its lines stand
// for (a secret item's one line says how many); a list that is not shown counts 0. Returns the lists.
async function expectFiguresMatchLists(target) {
  const { facts, lists } = await reportFigures(target);
  const list = (title) => lists[title] ?? { figure: 0, lines: [] };
  const standFor = (lines) => lines.reduce((n, line) => n + Number(/\[SECRET\]: (\d+) entries/.exec(line)?.[1] ?? 1), 0);
  for (const [title, { figure, lines }] of Object.entries(lists)) assert.equal(figure, standFor(lines), `the list "${title}"`);
  assert.equal(facts.Created, list('Created').figure, 'Created: every entry is listed in this small restore');
  assert.equal(facts['Replaced (old copy kept)'], list('Replaced; the old version was kept next to it with a backup suffix').figure);
  assert.equal(facts.Skipped, list('Skipped (already there)').figure + list('Skipped by plan').figure);
  assert.equal(facts.Failed, list('Failed').figure + list('Links that could not be created').figure);
  return lists;
}

// A working tree as git and the user see it: every file's bytes and executable bit, every folder, every link.
// (Other permission bits are left out: the files of a repository that holds untracked ones are restored for the
// owner only, as their capture marks them possibly secret.)
function workingTree(dir) {
  return Object.fromEntries(Object.entries(treeSnapshot(dir, ['.git'])).map(([rel, e]) =>
    [rel, e.type === 'file' ? { sha256: e.sha256, executable: (e.mode & 0o100) !== 0 } : e.type === 'dir' ? 'dir' : e]));
}

// The whole file below the root: its relative path to its bytes' digest, for files only.
function filesOf(dir) {
  return Object.fromEntries(Object.entries(treeSnapshot(dir)).filter(([, e]) => e.type === 'file')
    .map(([rel, e]) => [rel, e.sha256]));
}

// A configuration file of a home, its folders made.
function writeInto(home, rel, text) {
  const file = path.join(home, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

// The name the restore gives the old copy of what it replaces.
const BACKUP_NAME = /\.bak-\d{8}-\d{6}$/;

// What a restore into `target` can have made in a home: everything below the target but the repository folders,
// below the SSH and VS Code folders, and the git and shell files with their backup copies. Absolute path -> kind.
function restoredEntries(home, target, repoFolders) {
  const places = [target, path.join(home, '.ssh'), path.join(home, '.config', 'Code', 'User'),
    ...fs.readdirSync(home).filter((name) => /^\.(gitconfig|bashrc)/.test(name)).map((name) => path.join(home, name))];
  const out = new Map();
  for (const place of places.filter((p) => fs.existsSync(p))) {
    if (!fs.lstatSync(place).isDirectory()) {
      out.set(place, 'file');
      continue;
    }
    for (const [rel, entry] of Object.entries(treeSnapshot(place))) {
      const full = path.join(place, rel);
      if (!repoFolders.some((repo) => full === repo || full.startsWith(`${repo}/`))) out.set(full, entry.type);
    }
  }
  return out;
}

before(async () => {
  world = await createWorld('restore');
  source = makeSourceFixtures(world.home);
  // Two configuration files a home often holds already: VS Code's settings and the known SSH hosts.
  writeInto(world.home, '.config/Code/User/settings.json', '{ "editor.tabSize": 2 }\n');
  writeInto(world.home, '.ssh/known_hosts', 'example.test ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample\n');
  source.repos = [source.repo, ...addRepositories(world.home, source.dev)];
  second = addSecondHome(world);
  hold = makeGitHold(path.join(world.root, 'git-hold'));
  await makeBackup();
});

after(async () => {
  hold?.release();
  await teardown();
  world?.cleanup();
});

test('4. a restore on a second, empty home: wrong code, tampered backup, preview, restore, report', async () => {
  win = await openWindow('restore', { ...second.env, PATH: hold.path(second.env.PATH) });
  const target = path.join(second.home, 'restored');
  const realLocations = ['.gitconfig', '.bashrc', '.ssh'].map((name) => path.join(second.home, name));
  const nothingRestored = (when) => {
    assert.ok(!fs.existsSync(target), `${when}: the target folder should not exist`);
    for (const p of realLocations) assert.ok(!fs.existsSync(p), `${when}: ${p} should not exist`);
  };
  // A lookup that failed leaves nothing decrypted behind either.
  const nothingWritten = (when) => {
    nothingRestored(when);
    assert.deepEqual(staged(second.env), [], `${when}: nothing should be staged`);
  };

  await clickButton(win, 'Restore on this PC');
  await waitForHeading(win, 'Restore: enter your code');
  await screenshot(win, 'restore-code');

  // A code of the right shape that names no backup.
  await typeInto(win, 'Backup code', otherCode(code));
  await waitForText(win, 'Looks good.');
  await clickButton(win, 'Look up backup');
  const wrong = await waitForText(win, NOT_FOUND);
  assert.ok(wrong.includes(NOT_FOUND_HINT), wrong);
  await screenshot(win, 'restore-code-not-found');
  nothingWritten('after a wrong code');

  // The right code, but the stored backup was changed on the server: refused with the hint, nothing written.
  const untamper = tamperStoredBackup();
  try {
    await typeInto(win, 'Backup code', code);
    await waitForText(win, 'Looks good.');
    await clickButton(win, 'Look up backup');
    const refused = await waitForText(win, NOT_VERIFIED_HINT);
    assert.match(refused, /authentication failed/);
    await screenshot(win, 'restore-code-tampered');
  } finally {
    untamper();
  }
  nothingWritten('after a tampered backup');

  // The right code on the backup as stored: the preview.
  await typeInto(win, 'Backup code', code);
  await clickButton(win, 'Look up backup');
  await waitForHeading(win, 'Restore preview');
  await waitForText(win, 'Choose where to restore to, to see the plan.');
  await screenshot(win, 'restore-preview-no-target');

  await typeInto(win, 'Target folder', target);
  await waitForText(win, `Resolved folder: ${target}`);
  const plan = await waitForText(win, 'Some items go outside the target folder');
  assert.match(plan, /The target folder does not exist yet; it will be created\./);
  await waitForText(win, 'Tick the confirmation about real locations above to continue.');
  const restoreNow = await button(win, 'Restore now');
  assert.equal(await restoreNow.isEnabled(), false, '"Restore now" waits for the confirmation');
  await screenshot(win, 'restore-preview');
  await expectBarClearOfThePlan(win);
  // Ticked by the driver, which scrolls the tick box into view itself.
  await tick(win, ALLOW_REDIRECT);
  await resize(win, 960, 680);
  await restoreNow.waitForEnabled({ timeout: LONG });
  nothingRestored('after the preview');

  // The restore, held as its first repository's rebuild begins, so that its progress can be seen.
  const destinations = await plannedDestinations(win);
  assert.deepEqual(destinations.map((d) => path.dirname(d)), source.repos.map(() => target));
  hold.holdAt(destinations[0]);
  await restoreNow.click();
  await waitForHeading(win, 'Restoring');
  await hold.waitHeld();
  await waitFor('the repositories phase', async () => (await phases(win))?.[1]?.state === 'now');
  assert.deepEqual(await phases(win), [
    { label: 'Writing files (done)', state: 'done' },
    { label: 'Repositories', state: 'now' },
    { label: 'Extensions', state: '' },
  ]);
  await screenshot(win, 'restore-progress');
  hold.release();

  await waitForHeading(win, 'Restore report');
  const report = await waitForText(win, 'Restore finished');
  assert.ok(!report.includes('Files that were already written stay in place'), report);
  assert.match(report, /Failed\s+0\b/);
  assert.deepEqual((await reportedRepositories(win)).map((r) => r.badge), source.repos.map(() => null));
  // The lists name where things went; what the repository rebuild made is no skip of the file restore.
  const lists = await expectFiguresMatchLists(win);
  const created = lists.Created.lines;
  for (const where of [path.join(second.home, '.gitconfig'), path.join(target, 'notes', 'todo.txt')]) {
    assert.ok(created.includes(where), `"${where}" among the created: ${created}`);
  }
  assert.ok(created.some((line) => line.endsWith(' [SECRET]: 4 entries')), `the SSH files counted by their item: ${created}`);
  assert.ok(!created.some((line) => line.startsWith('configs/git/')), `names inside the backup: ${created}`);
  for (const line of lists['Skipped by plan']?.lines ?? []) assert.doesNotMatch(line, /repos|repo\.json|unpushed\.bundle/);
  await screenshot(win, 'restore-report');

  // What landed on disk, against the source.
  for (const repo of source.repos) {
    const restored = path.join(target, path.basename(repo));
    assert.deepEqual(gitState(second.home, restored), gitState(world.home, repo), `git state of ${repo}`);
    assert.deepEqual(workingTree(restored), workingTree(repo), `files of ${repo}`);
  }
  assert.deepEqual(filesOf(path.join(target, 'notes')), filesOf(source.plain));
  for (const name of ['.gitconfig', '.bashrc']) {
    assert.deepEqual(fs.readFileSync(path.join(second.home, name)), fs.readFileSync(path.join(world.home, name)), name);
  }
  const ssh = path.join(second.home, '.ssh');
  assert.equal(modeOf(ssh), 0o700);
  for (const name of fs.readdirSync(source.ssh)) {
    assert.deepEqual(fs.readFileSync(path.join(ssh, name)), fs.readFileSync(path.join(source.ssh, name)), name);
    assert.equal(modeOf(path.join(ssh, name)), 0o600, name);
  }
  assert.deepEqual(staged(second.env), [], 'the decrypted copy should be gone');
});

test('5. a second restore over changed files keeps each old file beside it under its backup name', async () => {
  const target = path.join(second.home, 'restored');
  await clickButton(win, 'Done');
  await waitForHeading(win, 'zembra');

  // Changed on this PC since the first restore: a plain file, a configuration file and a repository's file.
  const changed = {
    [path.join(target, 'notes', 'todo.txt')]: 'changed on this PC\n',
    [path.join(second.home, '.bashrc')]: 'export EDITOR=nano\n',
  };
  const repo = path.join(target, 'app');
  const repoFile = path.join(repo, 'README.md');
  for (const [file, text] of Object.entries(changed)) fs.writeFileSync(file, text);
  fs.writeFileSync(repoFile, 'edited on this PC\n');

  await openBackup(win);
  await typeInto(win, 'Target folder', target);
  const plan = await waitForText(win, 'Files that will be replaced (2)');
  assert.match(plan, /Some repository folders already exist; the conflict action applies to them\./);
  // The summary counts what the repositories will do, and no backup name claims a time the restore will not use.
  assert.match(plan, /, rebuild 3 repositories \(3 existing repository folders moved aside first\),/);
  assert.match(plan, /destination exists: will be renamed to app\.bak-YYYYMMDD-HHMMSS \(the date and time of the restore, UTC\)/);
  assert.match(plan, /Conflicts/);
  const policy = await inPage(win, 'select', (el) => el.selectedOptions[0].textContent);
  assert.equal(policy, 'Keep a backup copy, then replace (default)');
  await tick(win, ALLOW_REDIRECT);
  await screenshot(win, 'restore-preview-conflicts');
  await clickButton(win, 'Restore now');

  await waitForHeading(win, 'Restore report');
  const report = await waitForText(win, 'Restore finished');
  // Two files and the three repository folders, each moved aside under the backup name it is listed with.
  assert.match(report, /Replaced \(old copy kept\)\s+5\b/);
  const replaced = (await expectFiguresMatchLists(win))['Replaced; the old version was kept next to it with a backup suffix'].lines;
  for (const folder of source.repos.map((r) => path.join(target, path.basename(r)))) {
    const line = replaced.find((l) => l.startsWith(`${folder} old copy at `));
    assert.ok(line, `${folder} among the replaced: ${replaced}`);
    const copy = line.slice(`${folder} old copy at `.length);
    assert.match(path.basename(copy), new RegExp(`^${path.basename(folder)}\\.bak-\\d{8}-\\d{6}$`));
    assert.ok(fs.statSync(copy).isDirectory(), `${copy} holds the old folder`);
  }
  await screenshot(win, 'restore-report-replaced');

  const backupsBeside = (file) => fs.readdirSync(path.dirname(file))
    .filter((name) => name.startsWith(`${path.basename(file)}.bak-`));
  for (const [file, old] of Object.entries(changed)) {
    const copies = backupsBeside(file);
    assert.equal(copies.length, 1, `one backup copy beside ${file}: ${copies}`);
    assert.equal(fs.readFileSync(path.join(path.dirname(file), copies[0]), 'utf8'), old);
  }
  assert.deepEqual(fs.readFileSync(path.join(target, 'notes', 'todo.txt')), fs.readFileSync(path.join(source.plain, 'todo.txt')));
  assert.deepEqual(fs.readFileSync(path.join(second.home, '.bashrc')), fs.readFileSync(path.join(world.home, '.bashrc')));
  // A repository folder that exists is moved aside whole under the backup name, and rebuilt.
  const [oldRepo, ...more] = backupsBeside(repo);
  assert.deepEqual(more, []);
  assert.equal(fs.readFileSync(path.join(target, oldRepo, 'README.md'), 'utf8'), 'edited on this PC\n');
  assert.deepEqual(gitState(second.home, repo), gitState(world.home, source.repo));
  assert.deepEqual(workingTree(repo), workingTree(source.repo));
});

test('5. a restore into a home with its own configuration lists each file once, as it happened on disk', async () => {
  const third = addSecondHome(world, 'pc3');
  const home = third.home;
  // This PC's own versions of four files the backup holds.
  const own = {
    '.gitconfig': '[user]\n\tname = Someone Else\n',
    '.bashrc': 'export EDITOR=nano\n',
    '.config/Code/User/settings.json': '{ "editor.fontSize": 16 }\n',
    '.ssh/known_hosts': 'old.example.test ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOld\n',
  };
  for (const [rel, text] of Object.entries(own)) writeInto(home, rel, text);
  const target = path.join(home, 'restored');
  const app = await openWindow('restore-over', third.env);
  try {
    // The size the other flows tick the real locations' confirmation at, clear of the action bar.
    await resize(app, 960, 680);
    await openBackup(app);
    await planInto(app, target);
    const plan = await waitForText(app, /\d+ files? to create, \d+ to replace/);
    const [toCreate, toReplace] = /(\d+) files? to create, (\d+) to replace/.exec(plan).slice(1).map(Number);
    assert.equal(toReplace, 4, plan);
    // No repository holds a file named like a credential, so none is called secret.
    assert.doesNotMatch(plan, /overlaid \[SECRET\]/);
    const repos = await plannedDestinations(app);
    const before = restoredEntries(home, target, repos);
    await clickButton(app, 'Restore now');
    await waitForHeading(app, 'Restore report');
    const report = await waitForText(app, 'Restore finished');
    const after = restoredEntries(home, target, repos);
    const lists = await expectFiguresMatchLists(app);
    const { facts } = await reportFigures(app);
    await screenshot(app, 'restore-report-over-own-files');

    // Replaced: as many as the backup copies made, one beside each of this PC's files, holding it.
    const made = [...after.keys()].filter((p) => !before.has(p));
    const copies = made.filter((p) => BACKUP_NAME.test(p));
    assert.equal(facts['Replaced (old copy kept)'], copies.length);
    assert.deepEqual(copies.map((p) => p.replace(BACKUP_NAME, '')).sort(),
      Object.keys(own).map((rel) => path.join(home, rel)).sort());
    for (const copy of copies) {
      assert.equal(fs.readFileSync(copy, 'utf8'), own[path.relative(home, copy.replace(BACKUP_NAME, ''))], copy);
    }
    assert.equal(modeOf(path.join(home, '.ssh', 'known_hosts')), 0o600);

    // Created: each line names something new on disk, so nothing replaced; the SSH files, counted by their item,
    // are the new ones in the SSH folder; and the figure is all that appeared, but the folders made to hold an item.
    const appeared = made.filter((p) => !BACKUP_NAME.test(p));
    const named = lists.Created.lines.filter((line) => !line.includes('[SECRET]')).map((line) => line.replace(/\/$/, ''));
    for (const p of named) assert.ok(appeared.includes(p), `"${p}" listed as created is new on disk`);
    const newSsh = appeared.filter((p) => p.startsWith(path.join(home, '.ssh') + path.sep));
    assert.deepEqual(lists.Created.lines.filter((line) => line.includes('[SECRET]')),
      [`SSH keys and config [SECRET]: ${newSsh.length} entries`]);
    const unlisted = appeared.filter((p) => !named.includes(p) && !newSsh.includes(p));
    for (const p of unlisted) assert.equal(after.get(p), 'dir', `"${p}" appeared but is not listed`);
    assert.equal(facts.Created, appeared.length - unlisted.length);
    assert.equal(facts.Created, toCreate, 'the preview said as much');
    assert.ok((report.match(/A message about a secret item was hidden/g) ?? []).length <= 1, report);
  } finally {
    assert.equal(await app.close(), 0);
  }
});

test('6. a restore cancelled between two repositories says "interrupted", never "finished"', async () => {
  await clickButton(win, 'Done');
  await waitForHeading(win, 'zembra');
  const target = path.join(second.home, 'restored-again');
  await openBackup(win);
  // Into the home folder itself: the real locations lie inside it, so nothing goes outside the target.
  await typeInto(win, 'Target folder', second.home);
  await waitForText(win, `Resolved folder: ${second.home}`);
  const intoHome = await waitForText(win, /Will write \d+/);
  assert.doesNotMatch(intoHome, /Some items go outside the target folder|outside target|at their real locations/);
  assert.equal(await (await button(win, 'Restore now')).isEnabled(), true, 'no confirmation is asked for');
  await planInto(win, target);
  const destinations = await plannedDestinations(win);
  assert.equal(destinations.length, source.repos.length);

  // Held as the second repository's rebuild begins, after the first one's.
  hold.holdAt(destinations[1]);
  try {
    await clickButton(win, 'Restore now');
    await waitForHeading(win, 'Restoring');
    await hold.waitHeld();
    await clickButton(win, 'Cancel restore');
    await waitForText(win, 'Stop the restore?');
    await screenshot(win, 'restore-stop');
    await clickButton(win, 'Yes, stop');
    await waitForHeading(win, 'Restore report');
  } finally {
    hold.release();
  }
  const report = await waitForText(win, 'Restore was interrupted');
  assert.ok(!report.includes('Restore finished'), report);
  assert.match(report, /Files that were already written stay in place, and nothing was deleted\./);
  assert.match(report, /1 repository not processed\./);
  assert.deepEqual((await reportedRepositories(win)).map((r) => r.badge), [null, 'incomplete: interrupted']);
  await screenshot(win, 'restore-report-interrupted');

  const first = source.repos.find((r) => path.basename(r) === path.basename(destinations[0]));
  assert.deepEqual(gitState(second.home, destinations[0]), gitState(world.home, first));
  for (const later of destinations.slice(1)) assert.ok(!fs.existsSync(later), `${later} should not be left behind`);

  // Home again: the frame says the restore did not finish.
  await (await win.browser.$('a=zembra')).click();
  const home = await waitForText(win, 'Restore did not finish:');
  assert.ok(!home.includes('Restore finished'), home);
  await screenshot(win, 'home-restore-not-finished');
});

// Asks the window to close as its close button does, while a job runs: the quit dialog's text.
async function askToClose(app) {
  assert.deepEqual(await call(app.browser, 'test_close_window'), { ok: null });
  return waitFor('the quit dialog', () => dialogText(app), LONG);
}

// "Stop and quit": the program exits 0. It ends during the click, so the driver may answer the click with an error.
async function stopAndQuit(app) {
  await clickButton(app, 'Stop and quit').catch(() => {});
  assert.equal(await waitForExit(app), 0);
}

// The folders this program instance made in the pending folder (its scan's work folders).
function workFoldersOf(app, env) {
  const pending = path.join(env.ZEMBRA_HOME, 'pending');
  return fs.existsSync(pending) ? fs.readdirSync(pending).filter((n) => n.endsWith(`-${app.pid}`)) : [];
}

test('7. quitting during a restore: the quit dialog, "Keep working", then "Stop and quit" removes the decrypted copy', async () => {
  const target = path.join(second.home, 'restored-at-quit');
  let first;
  try {
    await openBackup(win);
    await planInto(win, target);
    [first] = await plannedDestinations(win);
    hold.holdAt(first);
    await clickButton(win, 'Restore now');
    await hold.waitHeld();
    assert.notDeepEqual(staged(second.env), [], 'the decrypted copy is there while the restore runs');

    assert.match(await askToClose(win), /^Quit while a job is running\?/);
    await screenshot(win, 'quit-dialog');
    await clickButton(win, 'Keep working');
    await waitFor('the dialog to close', async () => (await dialogText(win)) === null);
    assert.ok(!isGone(win.pid), 'the program goes on');
    await waitForHeading(win, 'Restoring');

    await askToClose(win);
    await stopAndQuit(win);
  } finally {
    hold.release();
  }
  assert.deepEqual(staged(second.env), [], 'the decrypted copy should be gone');
  assert.deepEqual(workFoldersOf(win, second.env), []);
  assert.ok(!fs.existsSync(first), 'the repository whose rebuild was stopped should not be left half made');
  await win.close({ whenIdle: false });
});

test('7. quitting during an upload: "Keep working", then "Stop and quit" removes the lock and the work folders', async () => {
  const app = await openWindow('quit', world.env);
  const pending = path.join(world.env.ZEMBRA_HOME, 'pending');
  try {
    let scanned = await ok(app.browser, 'scan_selection',
      { req: { folders: [], include_configs: true, include_history: false } });
    for (const item of scanned.items.filter((i) => !i.included)) {
      scanned = await ok(app.browser, 'toggle_item',
        { selection_id: scanned.selection_id, key: item.key, included: true });
    }
    // A new backup that waits in its upload's first part, holding its code's lock.
    await world.server.hold('part');
    const mark = world.server.mark();
    await ok(app.browser, 'start_backup',
      { req: { selection_id: scanned.selection_id, mode: 'new', code: null, force: false } });
    await waitFor('the first part to reach the server', () =>
      world.server.requestsSince(mark).some((r) => r.route === 'part'), LONG);
    const lock = path.join(pending, fs.readdirSync(pending).find((n) => n.endsWith('.lock')));
    assert.notDeepEqual(workFoldersOf(app, world.env), [], 'the scan\'s work folders are there while the program runs');

    await askToClose(app);
    await clickButton(app, 'Keep working');
    await waitFor('the dialog to close', async () => (await dialogText(app)) === null);
    assert.ok(!isGone(app.pid), 'the program goes on');
    assert.ok(fs.existsSync(lock), 'the job goes on, holding its lock');

    await askToClose(app);
    await stopAndQuit(app);
    assert.ok(!fs.existsSync(lock), 'the code lock should be gone');
    assert.deepEqual(workFoldersOf(app, world.env), []);
    // The upload had begun: its blob stays, recorded, so that it can be resumed with the same code.
    const { resume } = JSON.parse(fs.readFileSync(path.join(world.env.ZEMBRA_HOME, 'state.json'), 'utf8'));
    assert.equal(resume.length, 1);
    assert.ok(fs.existsSync(resume[0].blob_path), 'the resumable blob is kept');
  } finally {
    await world.server.release();
    // After a failure above, the program may still run its job: quit it as the dialog would.
    if (!isGone(app.pid)) {
      await app.browser.execute(() => { window.__ZEMBRA_HOST__.invoke('exit_app', {}); }).catch(() => {});
    }
    await app.close({ whenIdle: false });
  }
});
