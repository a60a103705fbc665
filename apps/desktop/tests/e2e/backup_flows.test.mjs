// The backup side of the program as a user runs it: the real window, the real local backup server on loopback,
// real git repositories. Each flow checks what the user sees and what lands on disk and on the server.
//
// Run: ZEMBRA_E2E_APP=build/ci/apps/desktop/gtk/zembra-e2e node --test apps/desktop/tests/e2e/backup_flows.test.mjs
// (after `npm ci` in apps/desktop/tests). Screenshots, light and dark, go to E2E_ARTIFACTS.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import {
  LONG, PAGE_GIVEN_UP, button, call, clickButton, clickInPageNow, closeFromOutside, field, inPage, isGone,
  killPageProcess, openWindow, pressWindowButton, probePage, readClipboard, screen, screenshot, stopPage, teardown,
  test, typeInto, waitFor, waitForCloseWait, waitForExit, waitForHeading, waitForIdle, waitForNoWindowDialog,
  waitForPageNow, waitForText, waitForWindowDialog, waitForWindowFrame, windowAskedCount, windowDialogNow, WINDOW_ASKS,
} from './support/window.mjs';
import { backupIds, createWorld, makeSourceFixtures, partNumbers, PART_SIZE } from './support/world.mjs';

const NO_FOLDERS = 'No folders yet. Add some when you start a backup; they are remembered for next time.';
const CODE_FORM = /^[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$/;
const worlds = [];

after(async () => {
  await teardown();
  for (const world of worlds) world.cleanup();
});

async function newWorld(name) {
  const world = await createWorld(name);
  worlds.push(world);
  return { world, fixtures: makeSourceFixtures(world.home) };
}

function readState(world) {
  return JSON.parse(fs.readFileSync(path.join(world.env.ZEMBRA_HOME, 'state.json'), 'utf8'));
}

// What the pending folder holds besides the running program's scan work folders: blobs and lock files.
function pendingFiles(world) {
  const dir = path.join(world.env.ZEMBRA_HOME, 'pending');
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).filter((f) => !/^(repos|extensions)-\d+$/.test(f));
}

// The scan's rows as the list shows them: [{name, kind, included, secret}].
function itemRows(win) {
  return win.browser.execute(() => [...document.querySelectorAll('li.bk-item')].map((li) => ({
    name: li.querySelector('.bk-item-name').textContent,
    kind: li.querySelector('.bk-badge').textContent,
    included: li.querySelector('input[type=checkbox]').checked,
    secret: li.querySelector('.bk-badge.secret') !== null,
  })));
}

async function waitForItem(win, name) {
  return waitFor(`the item "${name}" in the list`, async () =>
    (await itemRows(win)).find((row) => row.name === name), LONG);
}

// Ticks or unticks an item as the user does, and waits for the shell's new selection to show it.
async function setTicked(win, name, ticked) {
  const box = await field(win, name);
  await box.waitForEnabled({ timeout: LONG });
  if ((await box.isSelected()) !== ticked) await box.click();
  await waitFor(`"${name}" ${ticked ? 'ticked' : 'unticked'}`, async () => {
    const row = (await itemRows(win)).find((r) => r.name === name);
    return row?.included === ticked && !(await inPage(win, '[aria-busy=true]', () => true));
  }, LONG);
}

// The text of the home screen's row of a remembered folder (undefined while it has none).
function folderRow(win, folder) {
  return win.browser.execute((f) => [...document.querySelectorAll('ul.bk-folders li')]
    .find((li) => li.querySelector('.bk-path').textContent === f)?.innerText, folder);
}

// The code shown large on the code screen (the text box named "Backup code").
async function shownCode(win) {
  const box = await field(win, 'Backup code');
  await box.waitForDisplayed({ timeout: LONG });
  return box.getValue();
}

// Opens the backup list from home and waits for the first scan to end.
async function openBackupList(win) {
  await clickButton(win, 'Back up this PC');
  await waitForHeading(win, 'Folders and configs');
  await waitFor('the first scan to end', async () => !(await screen(win)).text.includes('Scanning...'), LONG);
}

async function addFolderByPath(win, folder) {
  await typeInto(win, 'Or paste a folder path', folder);
  await clickButton(win, 'Add path');
}

// Opens the update form, types the code as given and submits it.
async function submitUpdate(win, code) {
  const open = await button(win, 'Update an existing backup with its code');
  if ((await open.getAttribute('aria-expanded')) !== 'true') await clickButton(win, 'Update an existing backup with its code');
  await typeInto(win, 'Backup code', code);
  await clickButton(win, 'Update backup');
}

// The summary's facts on the code screen: {Size, Items, Changes?, Upload?}.
function summaryFacts(win) {
  return inPage(win, 'dl.facts', (dl) => {
    const facts = {};
    const dts = dl.querySelectorAll('dt');
    for (const dt of dts) facts[dt.textContent] = dt.nextElementSibling.textContent;
    return facts;
  });
}

// Closes the window as its close button does while the page holds a code not yet copied: the window stays, and the
// quit dialog asks about the code and shows it. The dialog.
async function closeAsksForCode(win, code) {
  assert.deepEqual(await call(win.browser, 'test_close_window'), { ok: null });
  const dialog = await win.browser.$('[role="dialog"]');
  await dialog.waitForDisplayed({ timeout: LONG });
  const text = await dialog.getText();
  assert.match(text, /^Quit without copying the code\?/);
  assert.ok(text.includes(code), `the dialog shows the code: ${text}`);
  assert.ok(!isGone(win.pid), 'the window stays open');
  return dialog;
}

// Clicks the copy button beside the copy status under `selector` and waits until the status has read "Copied". The
// status clears itself after a while: every text it shows is recorded, so a slow poll cannot miss it.
async function copyCode(win, selector) {
  await inPage(win, selector, (el) => {
    window.copyStatuses = [];
    new MutationObserver(() => window.copyStatuses.push(el.textContent))
      .observe(el, { childList: true, characterData: true, subtree: true });
    return true;
  });
  await (await (await win.browser.$(selector)).parentElement()).$('button=Copy code').click();
  await waitFor('the copy status', () => win.browser.execute(() => window.copyStatuses.includes('Copied')), LONG);
}

async function keepWorking(win) {
  await clickButton(win, 'Keep working');
  await win.browser.$('[role="dialog"]').waitForExist({ reverse: true, timeout: LONG });
}

// What the server holds for flows 3 and 8: the first flow's backup.
let first;

test('first start: add folders, scan, tick, back up, keep the code', { timeout: 240_000 }, async () => {
  const { world, fixtures } = await newWorld('backup');
  const win = await openWindow('first-start', world.env);

  // Nothing remembered, nothing interrupted.
  await waitForText(win, NO_FOLDERS);
  assert.ok(!(await screen(win)).text.includes('An upload was interrupted.'));
  await screenshot(win, 'home-first-start');

  // The first scan has no folder to cover: the list asks for one.
  await openBackupList(win);
  await waitForText(win, 'Nothing found yet. Add a folder above');
  await screenshot(win, 'backup-list-no-folders');

  // A typed path: the repository, found as one, with its unpushed work.
  await addFolderByPath(win, fixtures.repo);
  const repoName = (await waitFor('the repository row', async () =>
    (await itemRows(win)).find((row) => row.kind === 'Repo'), LONG)).name;
  await waitFor('the path field emptied', async () => (await (await field(win, 'Or paste a folder path')).getValue()) === '',
    LONG);

  // The folder picker: the plain folder.
  await clickButton(win, 'Add folder...');
  await waitFor('the folder picker', async () =>
    (await call(win.browser, 'test_choose_folder', { path: fixtures.plain })).ok === null, LONG);
  const folderName = (await waitFor('the folder row', async () =>
    (await itemRows(win)).find((row) => row.kind === 'Folder'), LONG)).name;

  // The configuration found in the home folder: git, shell and the SSH folder (flagged secret).
  for (const name of ['Git configuration', 'Shell profiles', 'SSH keys and config']) await waitForItem(win, name);
  const rows = await itemRows(win);
  assert.equal(rows.find((r) => r.name === 'SSH keys and config').secret, true);
  assert.ok(rows.every((r) => r.included), `everything is ticked at first: ${JSON.stringify(rows)}`);
  await screenshot(win, 'backup-list');

  // Unticking changes the totals; the shell profiles stay out of this backup.
  const totalsBefore = await inPage(win, '.bk-totals', (el) => el.innerText);
  await setTicked(win, 'Shell profiles', false);
  assert.notEqual(await inPage(win, '.bk-totals', (el) => el.innerText), totalsBefore);
  await setTicked(win, 'SSH keys and config', false);
  await setTicked(win, 'SSH keys and config', true);

  // The first part waits at the server, so that the progress screen can be seen mid-upload.
  const mark = world.server.mark();
  await world.server.hold('part');
  await clickButton(win, 'Start backup');
  await waitForHeading(win, 'Backing up');
  await waitFor('part 1 at the server', () => partNumbers(world.server.requestsSince(mark)).includes(1), LONG);
  await waitForText(win, 'Your code is ready');
  const progressCode = await inPage(win, '.bk-code-mono', (el) => el.textContent);
  assert.match(progressCode, CODE_FORM);
  const phases = await inPage(win, '[aria-label="Backup phases"]', (ol) =>
    [...ol.querySelectorAll('li')].map((li) => li.className.replace('bk-phase ', '')));
  assert.deepEqual(phases, ['done', 'active', 'todo']);
  assert.ok(await inPage(win, '[role=progressbar][aria-label="Backup progress"]', () => true));
  await waitForText(win, /Uploading 0\.0 MiB of 2\d\.\d MiB/);
  await screenshot(win, 'backup-progress');
  await world.server.release();

  // The code screen.
  await waitForHeading(win, 'Your backup is ready');
  const code = await shownCode(win);
  assert.equal(code, progressCode);
  await screenshot(win, 'backup-code');

  // The window's close asks while the code is not copied, every time, and the code stays.
  await closeAsksForCode(win, code);
  await screenshot(win, 'quit-uncopied-code');
  await keepWorking(win);
  await closeAsksForCode(win, code);
  await keepWorking(win);
  assert.equal(await shownCode(win), code);

  await copyCode(win, '.bk-copied');
  assert.deepEqual(await call(win.browser, 'test_read_clipboard'), { ok: code });

  await clickButton(win, 'Hide code');
  const hidden = await field(win, 'Backup code (hidden)');
  assert.equal(await hidden.getValue(), 'XXXX-XXXX-XXXX-XXXX');
  assert.match(await hidden.getAttribute('class'), /blurred/);
  assert.equal(await (await button(win, 'Show code')).getAttribute('aria-pressed'), 'true');
  await screenshot(win, 'backup-code-hidden');
  await clickButton(win, 'Show code');
  assert.equal(await shownCode(win), code);

  // The summary names and counts what was backed up as the list did: the repository (its raw files are part of
  // it), the folder, the configuration, without the unticked shell profiles.
  const facts = await summaryFacts(win);
  assert.match(facts.Size, /^2\d\.\d MiB$/);
  const names = await inPage(win, 'ul.bk-names', (ul) => [...ul.querySelectorAll('li')].map((li) => li.textContent));
  assert.deepEqual(names, rows.filter((r) => r.name !== 'Shell profiles').map((r) => r.name));
  for (const name of [repoName, folderName, 'Git configuration']) assert.ok(names.includes(name), `${name} among ${names}`);
  assert.equal(facts.Items, String(names.length));

  // At the server: one new backup sent as three parts, then completed; its size is the parts' sum.
  const sent = world.server.requestsSince(mark);
  assert.deepEqual(sent.filter((r) => r.route !== 'meta').map((r) => r.route),
    ['create', 'part', 'part', 'part', 'complete']);
  assert.deepEqual(partNumbers(sent), [1, 2, 3]);
  const parts = sent.filter((r) => r.route === 'part').map((r) => r.body_size);
  assert.deepEqual(parts.slice(0, 2), [PART_SIZE, PART_SIZE]);
  const [id] = backupIds(sent);
  const meta = await world.server.meta(id);
  assert.equal(meta.size, parts.reduce((a, b) => a + b, 0));
  assert.deepEqual(world.server.storedIds(), [id]);
  assert.equal(fs.statSync(world.server.storedFile(id)).size, meta.size);

  // On this PC: the upload's blob and lock are gone, the state remembers the folders and the backup's time.
  assert.deepEqual(pendingFiles(world), []);
  const state = readState(world);
  assert.deepEqual(state.resume ?? [], []);
  assert.deepEqual([...state.folders].sort(), [fixtures.plain, fixtures.repo].sort());
  assert.match(state.last_backup, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

  // Done (the code was copied, so nothing asks): the home screen shows both folders with their last backup.
  await clickButton(win, 'Done');
  await waitForHeading(win, 'zembra');
  for (const folder of [fixtures.repo, fixtures.plain]) {
    const row = await waitFor(`the row of ${folder}`, () => folderRow(win, folder), LONG);
    assert.match(row, /Last backup \S/);
    assert.doesNotMatch(row, /Not backed up yet/);
  }
  await screenshot(win, 'home-after-backup');

  first = { world, fixtures, win, code, id, repoName, gen: meta.gen };
});

test('an update that would lose data is refused, then accepted once the selection is whole again',
  { timeout: 240_000 }, async (t) => {
    if (!first) return t.skip('needs the first flow\'s backup');
    const { world, fixtures, win, code, id, repoName } = first;

    // The repository is left out: the update would drop an item the stored backup has.
    await waitForIdle(win);
    await openBackupList(win);
    await waitForItem(win, repoName);
    await setTicked(win, repoName, false);
    await setTicked(win, 'Shell profiles', false);
    let mark = world.server.mark();
    await submitUpdate(win, code);
    await waitForHeading(win, 'Update failed');
    const refusal = await inPage(win, '.bk-alert', (el) => el.textContent);
    assert.equal(refusal, 'Refusing to update: the new backup lacks item(s) the stored one has: app. '
      + 'The stored backup is unchanged. Check the selection, or update anyway.');
    await screenshot(win, 'update-refused');

    // The server was only read: no upload began, the stored version (its generation) is the same.
    const refusedRequests = world.server.requestsSince(mark);
    assert.deepEqual(refusedRequests.filter((r) => !['meta', 'read'].includes(r.route)), []);
    assert.equal((await world.server.meta(id)).gen, first.gen);
    assert.deepEqual(pendingFiles(world), []);

    // Back to the same selection, scanned before a note was edited: the repository ticked again.
    fs.writeFileSync(path.join(fixtures.plain, 'todo.txt'), 'buy milk\nand bread\n');
    await clickButton(win, 'Back to the list');
    await waitForHeading(win, 'Folders and configs');
    await setTicked(win, repoName, true);
    await waitForIdle(win);
    mark = world.server.mark();
    await submitUpdate(win, code.toLowerCase());
    await waitForHeading(win, 'Backup updated');
    await waitForText(win, 'This backup was updated; your code did not change.');
    assert.equal(await shownCode(win), code);
    // The edited note is in the update as it is now (nothing removed, nothing dropped).
    const facts = await summaryFacts(win);
    assert.match(facts.Changes, /^0 added, [1-9]\d* changed, 0 removed$/);
    assert.doesNotMatch((await screen(win)).text, /dropped/);
    await screenshot(win, 'update-done');

    // The server took a new version under the same id, in parts, and the update was read back to verify it.
    const sent = world.server.requestsSince(mark);
    assert.deepEqual(backupIds(sent), [id]);
    const writes = sent.filter((r) => ['create', 'update', 'part', 'complete'].includes(r.route)).map((r) => r.route);
    assert.deepEqual(writes, ['update', 'part', 'part', 'part', 'complete']);
    const meta = await world.server.meta(id);
    assert.equal(meta.gen, first.gen + 1);
    assert.deepEqual(world.server.storedIds(), [id]);
    assert.deepEqual(pendingFiles(world), []);

    await clickButton(win, 'Done');
    await waitForHeading(win, 'zembra');
  });

test('a backup deleted from the program is gone from the server', { timeout: 120_000 }, async (t) => {
  if (!first) return t.skip('needs the first flow\'s backup');
  const { world, win, code, id } = first;
  await waitForIdle(win);
  const mark = world.server.mark();
  assert.deepEqual(await call(win.browser, 'delete_backup', { code, also_remove_local: false }),
    { ok: { deleted: true, message: 'Deleted.', local_upload_kept: false } });
  assert.deepEqual(world.server.requestsSince(mark).map((r) => r.route), ['meta', 'delete']);
  assert.equal(await world.server.meta(id), null);
  assert.deepEqual(world.server.storedIds(), []);

  // Deleting it again finds nothing; the program stays usable and exits cleanly.
  assert.deepEqual(await call(win.browser, 'delete_backup', { code }),
    { err: 'no such backup (already deleted or wrong code)', type: 'string' });
  assert.equal(await win.close(), 0);
});

test('a cancelled upload continues after a restart, sending only the missing parts', { timeout: 240_000 }, async () => {
  const { world, fixtures } = await newWorld('resume');
  let win = await openWindow('cancel', world.env);
  await openBackupList(win);
  await addFolderByPath(win, fixtures.plain);
  await waitFor('the folder row', async () => (await itemRows(win)).some((row) => row.kind === 'Folder'), LONG);
  const ticked = (await itemRows(win)).filter((row) => row.included).map((row) => row.name);

  // The first part waits at the server while the user cancels: the cancel ends that transfer in flight.
  let mark = world.server.mark();
  await world.server.hold('part');
  await clickButton(win, 'Start backup');
  await waitFor('part 1 at the server', () => partNumbers(world.server.requestsSince(mark)).includes(1), LONG);
  await waitForText(win, 'Your code is ready');
  const code = await inPage(win, '.bk-code-mono', (el) => el.textContent);
  assert.match(code, CODE_FORM);
  await clickButton(win, 'Cancel');
  await waitForText(win, 'Stop this backup?');
  await screenshot(win, 'backup-cancel-confirm');
  await clickButton(win, 'Yes, stop');
  await waitFor('the cancel under way', async () => (await screen(win)).text.includes('Cancelling...'), LONG);
  // The page sent cancel_job before it drew "Cancelling..."; an answered call sent after it has been handled
  // after it, so the job's cancel flag is set before the part is let through.
  assert.ok((await call(win.browser, 'app_info')).ok);

  // The job stops while the part is still held, then the server lets it go.
  await waitForHeading(win, 'Backup stopped');
  await world.server.release();
  await waitForText(win, 'Stopped. The upload can be resumed: choose update with the same code.');
  await waitForText(win, 'Your code (kept so you can resume)');
  await screenshot(win, 'backup-stopped');
  assert.deepEqual(partNumbers(world.server.requestsSince(mark)), [1]);
  assert.ok(!world.server.requestsSince(mark).some((r) => r.route === 'complete'));
  const [id] = backupIds(world.server.requestsSince(mark));
  assert.equal(await world.server.meta(id), null, 'nothing is stored before the upload completes');
  const [record] = readState(world).resume;
  assert.equal(record.parts.length, 0, 'the part cut off by the cancel is not counted as sent');
  assert.ok(fs.existsSync(record.blob_path), 'the packed blob is kept for the resume');

  // The code is all that resumes this upload: the window's close asks and keeps it, here and on the list the
  // banner leads back from, until the code is copied (here, in the dialog).
  await closeAsksForCode(win, code);
  await keepWorking(win);
  await clickButton(win, 'Back to the list');
  await waitForHeading(win, 'Folders and configs');
  await waitForText(win, 'your code is kept there');
  await closeAsksForCode(win, code);
  await copyCode(win, '[role="dialog"] .bk-copied');
  assert.deepEqual(await call(win.browser, 'test_read_clipboard'), { ok: code });
  await keepWorking(win);

  // Quit and start again: the home screen tells of the interrupted upload.
  assert.equal(await win.close(), 0);
  assert.ok(fs.existsSync(record.blob_path), 'the blob outlives the quit');
  win = await openWindow('resume', world.env);
  const resumeText = await waitFor('the interrupted upload', () => inPage(win, '.bk-resume', (el) => el.innerText), LONG);
  assert.match(resumeText, /An upload was interrupted\./);
  assert.match(resumeText, /Backup of 2\d\.\d MiB, 0 of 3 parts uploaded \(started /);
  await screenshot(win, 'home-interrupted');

  // Continue: the update form opens; the code typed in small letters with its dashes.
  await clickButton(win, 'Continue');
  await waitForHeading(win, 'Folders and configs');
  await waitFor('the scan', async () => (await itemRows(win)).some((row) => row.kind === 'Folder'), LONG);
  assert.ok(await (await field(win, 'Backup code')).isDisplayed(), 'the update form is open');
  mark = world.server.mark();
  await typeInto(win, 'Backup code', code.toLowerCase());
  await screenshot(win, 'resume-code-entry');
  await clickButton(win, 'Update backup');
  // It ends as the new backup it began as: its code to keep, and what the stopped run had packed.
  await waitForHeading(win, 'Your backup is ready');
  assert.ok(!(await screen(win)).text.includes('This backup was updated'));
  assert.equal(await shownCode(win), code);
  const facts = await summaryFacts(win);
  assert.equal(facts.Upload, 'Continued from an interrupted upload');
  const names = await inPage(win, 'ul.bk-names', (ul) => [...ul.querySelectorAll('li')].map((li) => li.textContent));
  assert.deepEqual(names, ticked);
  assert.equal(facts.Items, String(ticked.length));
  await screenshot(win, 'backup-resumed');

  // Every part was sent again (none had been accepted), then the upload completed under the same id.
  const sent = world.server.requestsSince(mark);
  assert.deepEqual(partNumbers(sent), [1, 2, 3]);
  assert.ok(!sent.some((r) => r.route === 'create' || r.route === 'update'));
  assert.ok(sent.some((r) => r.route === 'complete'));
  assert.deepEqual(backupIds(sent), [id]);
  const meta = await world.server.meta(id);
  assert.equal(meta.size, record.size);
  assert.deepEqual(readState(world).resume ?? [], []);
  assert.ok(!fs.existsSync(record.blob_path), 'the blob is removed once the upload completed');

  // Home: nothing interrupted any more, the folder counts as backed up. The code of a new backup is saved first.
  await clickButton(win, 'Done');
  await waitForText(win, 'You have not copied the code.');
  await clickButton(win, 'Stay');
  await clickButton(win, 'Copy code');
  await waitFor('the copied code', async () => (await call(win.browser, 'test_read_clipboard')).ok === code, LONG);
  await clickButton(win, 'Done');
  await waitForHeading(win, 'zembra');
  assert.match(await waitFor('the folder row', () => folderRow(win, fixtures.plain), LONG), /Last backup \S/);
  assert.equal(await inPage(win, '.bk-resume', () => true), null);
  assert.equal(await win.close(), 0);
});

// Runs fn({ world, win, code }) on a new backup whose upload waits at the server at route (its first request there),
// with its code on the progress screen; the server lets go and the window ends whatever fn did. windowOptions go to
// openWindow.
async function withHeldBackup(name, route, fn, windowOptions = {}) {
  const { world, fixtures } = await newWorld(name);
  const win = await openWindow(name, world.env, windowOptions);
  try {
    await openBackupList(win);
    await addFolderByPath(win, fixtures.plain);
    await waitFor('the folder row', async () => (await itemRows(win)).some((row) => row.kind === 'Folder'), LONG);
    const mark = world.server.mark();
    await world.server.hold(route);
    await clickButton(win, 'Start backup');
    await waitFor(`the ${route} request at the server`,
      () => world.server.requestsSince(mark).some((r) => r.route === route), LONG);
    await waitForText(win, 'Your code is ready');
    const code = await inPage(win, '.bk-code-mono', (el) => el.textContent);
    assert.match(code, CODE_FORM);
    await fn({ world, win, code });
  } finally {
    await world.server.release().catch(() => {});
    await win.close({ whenIdle: false }).catch(() => {});
  }
}

// Once the page's process has ended (killed, as a crash would) while the job or its code is at stake, the page loaded
// anew in its place shows the job's own screen with the code (hash, heading), and asks before the window closes, with
// the code and its copy button (asked: the dialog's title); its button `quit` then ends the program. (The driver's
// session ends with the page's process: the new page is read and worked through the program.)
async function pageComesBackWith(win, code, { hash, heading, asked, quit }) {
  await waitForPageNow(win, `the page back on ${hash}`,
    (page) => page.hash === hash && page.heading === heading && page.codes.includes(code));
  closeFromOutside(win);
  const { dialog } = await waitForPageNow(win, 'the quit dialog', (p) => p.dialog !== null);
  assert.ok(dialog.startsWith(asked) && dialog.includes(code) && dialog.includes('Copy code'), dialog);
  assert.ok(await clickInPageNow(win, quit));
  assert.equal(await waitForExit(win), 0);
}

test('a page whose process ended during an upload comes back on its progress with its code', { timeout: 300_000 },
  () => withHeldBackup('page-back-upload', 'part', async ({ world, win, code }) => {
    assert.ok(killPageProcess(win).length > 0, 'the window runs a page process');
    await pageComesBackWith(win, code, {
      hash: '#/backup/progress', heading: 'Backing up', asked: 'Quit while a job is running?', quit: 'Stop and quit',
    });
    const [record] = readState(world).resume;
    assert.ok(fs.existsSync(record.blob_path), 'the stopped upload keeps its blob for a resume');
  }));

test('a backup that completes while its page is gone shows its code on the page loaded anew', { timeout: 300_000 },
  () => withHeldBackup('page-back-done', 'complete', async ({ world, win, code }) => {
    // The completion is let go as the page dies: its done event may come before any new page listens.
    assert.ok(killPageProcess(win).length > 0, 'the window runs a page process');
    await world.server.release();
    await pageComesBackWith(win, code, {
      hash: '#/backup/code', heading: 'Your backup is ready', asked: 'Quit without copying the code?', quit: 'Quit',
    });
  }));

test('a stopped backup whose code was not copied is shown again by the page loaded anew', { timeout: 300_000 },
  () => withHeldBackup('page-back-stopped', 'part', async ({ world, win, code }) => {
    await clickButton(win, 'Cancel');
    await clickButton(win, 'Yes, stop');
    await waitForHeading(win, 'Backup stopped');
    await world.server.release();
    await waitForText(win, 'Your code (kept so you can resume)');
    await waitForIdle(win);
    assert.ok(killPageProcess(win).length > 0, 'the window runs a page process');
    await pageComesBackWith(win, code, {
      hash: '#/backup/progress', heading: 'Backup stopped', asked: 'Quit without copying the code?', quit: 'Quit',
    });
  }));

// Waits for the window's own quit dialog with the title texts[0], and checks all it shows: its texts in order (title,
// the job's paragraph, the code's warning, the code) and its buttons (the quit button as the page words it).
async function windowAsks(win, texts,
  buttons = ['Copy code', 'Keep working', texts[0] === WINDOW_ASKS.job ? 'Stop and quit' : 'Quit']) {
  const dialog = await waitForWindowDialog(win, `the window asking "${texts[0]}"`, (d) => d.texts[0] === texts[0]);
  assert.deepEqual({ texts: dialog.texts, buttons: dialog.buttons }, { texts, buttons });
  assert.ok(!isGone(win.pid), 'the window stays open while it asks');
}

async function copiedToClipboard(code) {
  let last;
  await waitFor('the code on the clipboard', async () => (last = await readClipboard()) === code, LONG)
    .catch((e) => { throw new Error(`${e.message}; it holds ${JSON.stringify(last)}`); });
}

// The upload let go at the server: the code screen of the finished backup.
async function onCodeScreen(world, win) {
  await world.server.release();
  await waitForHeading(win, 'Your backup is ready');
}

// While the page hangs (its process stopped), nothing can ask but the window itself, with the code that would go.
// "Keep working" leaves the window as it was, and so a later close asks again; the code copied there, the question
// becomes a plain "Quit now?".
test('a finished backup\'s code not copied, the page hanging: the window asks itself, keeps working, copies, quits',
  { timeout: 300_000 }, () => withHeldBackup('window-asks-code', 'complete', async ({ world, win, code }) => {
    await onCodeScreen(world, win);
    const resume = stopPage(win);
    try {
      for (const close of ['first', 'second']) {
        closeFromOutside(win);
        await windowAsks(win, [WINDOW_ASKS.code, WINDOW_ASKS.codeAtStake, code]);
        if (close === 'second') break;
        await pressWindowButton(win, 'Keep working');
        await waitForNoWindowDialog(win);
        assert.ok(!isGone(win.pid), 'the program runs on');
      }
      await pressWindowButton(win, 'Copy code');
      await copiedToClipboard(code);
      await windowAsks(win, [WINDOW_ASKS.copied, WINDOW_ASKS.codeAtStake, code]);
      await pressWindowButton(win, 'Quit');
      assert.equal(await waitForExit(win), 0);
    } finally {
      resume();
    }
  }, { widgets: true }));

test('an upload running, the page hanging: the window asks itself with the code; "Stop and quit" keeps the blob',
  { timeout: 300_000 }, () => withHeldBackup('window-asks-upload', 'part', async ({ world, win, code }) => {
    const resume = stopPage(win);
    try {
      closeFromOutside(win);
      await windowAsks(win, [WINDOW_ASKS.job, WINDOW_ASKS.jobStops, WINDOW_ASKS.codeAtStake, code]);
      await pressWindowButton(win, 'Stop and quit');
      assert.equal(await waitForExit(win), 0);
    } finally {
      resume();
    }
    const [record] = readState(world).resume;
    assert.ok(fs.existsSync(record.blob_path), 'the stopped upload keeps its blob for a resume');
  }, { widgets: true }));

// A page given up (its process ended at every load) cannot show the code it held: the window shows it beside its
// text, with a button that copies it. Until then a close is asked; once copied, nothing is at stake.
test('a page given up while its code is not copied: the window shows the code, asks before a close, and copies it',
  { timeout: 300_000 }, () => withHeldBackup('given-up-code', 'complete', async ({ world, win, code }) => {
    await onCodeScreen(world, win);
    // From now on every load ends the page's process, this one's first; the driver may lose the page before it answers.
    await win.browser.execute(() => { window.__ZEMBRA_HOST__.invoke('test_end_page_at_load'); }).catch(() => {});
    await waitFor('the page given up', () => fs.readFileSync(win.statusFile, 'utf8').includes('page given up\n'), LONG);
    const frame = await waitForWindowFrame(win, 'the code in the window', (f) => f.texts.includes(code));
    assert.deepEqual(frame.texts, [PAGE_GIVEN_UP, WINDOW_ASKS.codeAtStake, code]);
    assert.deepEqual(frame.buttons, ['Copy code']);
    closeFromOutside(win);
    await windowAsks(win, [WINDOW_ASKS.code, WINDOW_ASKS.codeAtStake, code]);
    await pressWindowButton(win, 'Keep working');
    await waitForNoWindowDialog(win);
    await pressWindowButton(win, 'Copy code');
    await copiedToClipboard(code);
    closeFromOutside(win);
    assert.equal(await waitForExit(win), 0);
  }, { widgets: true }));

// A close is decided once: here by the window's own question, asked while the page hangs (its process stopped) with a
// finished backup's code not copied. Nothing left of that close (its wait for the page, the page's word that comes
// once its process ends or goes on) nor of an earlier close asks, closes or quits afterwards; only a new close does.
async function withAnsweredClose(name, fn, args = []) {
  return withHeldBackup(name, 'complete', async ({ world, win, code }) => {
    await onCodeScreen(world, win);
    const resume = stopPage(win);
    try {
      await fn({ win, code, resume });
    } finally {
      resume();
    }
  }, { widgets: true, args });
}

async function closeAskedInWindow(win, code, closes = 1) {
  for (let i = 0; i < closes; i += 1) {
    if (i > 0) await delay(3000);  // the next close a moment later, as at a window that seems stuck
    closeFromOutside(win);
  }
  await windowAsks(win, [WINDOW_ASKS.code, WINDOW_ASKS.codeAtStake, code]);
}

async function keepWorkingInWindow(win) {
  await pressWindowButton(win, 'Keep working');
  await waitForNoWindowDialog(win);
}

// The page loaded anew after its process was killed (as a crash would), on the code screen; the window asks nothing.
async function pageEndsLater(win, code) {
  assert.ok(killPageProcess(win).length > 0, 'the window runs a page process');
  await waitForPageNow(win, 'the page back on the code screen',
    (page) => page.hash === '#/backup/code' && page.codes.includes(code));
  assert.ok(!isGone(win.pid), 'the program runs on');
  assert.equal(await windowDialogNow(win), null, 'the window asks nothing');
}

const answeredCloses = {
  // Nothing is at stake once the code is copied: the page's late word would have closed the window.
  async 'code copied, then the page ends'({ win, code }) {
    await closeAskedInWindow(win, code);
    await pressWindowButton(win, 'Copy code');
    await copiedToClipboard(code);
    await windowAsks(win, [WINDOW_ASKS.copied, WINDOW_ASKS.codeAtStake, code]);
    await keepWorkingInWindow(win);
    await pageEndsLater(win, code);
    // A new close: the code counts as copied for the page loaded anew, and nothing is at stake.
    closeFromOutside(win);
    assert.equal(await waitForExit(win), 0);
  },
  async 'then the page ends'({ win, code }) {
    await closeAskedInWindow(win, code);
    await keepWorkingInWindow(win);
    await pageEndsLater(win, code);
    assert.equal(windowAskedCount(win), 1);
    // A new close is asked, by the page loaded anew.
    closeFromOutside(win);
    const { dialog } = await waitForPageNow(win, "the page's quit dialog", (p) => p.dialog !== null);
    assert.ok(dialog.startsWith(WINDOW_ASKS.code), dialog);
    assert.ok(await clickInPageNow(win, 'Quit'));
    assert.equal(await waitForExit(win), 0);
  },
  // The second close comes while the first waits for the page: both are answered by the one question, whether or
  // not the code was copied there. The first question is answered "Keep working" as it shows (the window is started
  // so), long before the second close's own wait would end, however slow the machine; the second by hand.
  async 'after two closes a moment apart'({ win, code }) {
    for (const copy of [false, true]) {
      const asked = windowAskedCount(win);
      const last = Date.now() + 3000;
      if (copy) {
        await closeAskedInWindow(win, code, 2);
        await pressWindowButton(win, 'Copy code');
        await copiedToClipboard(code);
        await keepWorkingInWindow(win);
      } else {
        closeFromOutside(win);
        await delay(3000);
        closeFromOutside(win);
        await waitFor('the question asked and answered', () => windowAskedCount(win) === asked + 1, LONG);
        await waitForNoWindowDialog(win);
      }
      // Past the second close's own wait for the page, with room to spare.
      await delay(Math.max(0, last + 8000 - Date.now()));
      assert.ok(!isGone(win.pid), 'the program runs on');
      assert.equal(await windowDialogNow(win), null, 'the window asks nothing');
      assert.equal(windowAskedCount(win), asked + 1);
    }
  },
  // The page gets the question and its answer together: it asks nothing. A new close is asked by the page.
  async 'then the page goes on'({ win, code, resume }) {
    await closeAskedInWindow(win, code);
    await keepWorkingInWindow(win);
    resume();
    const dialogs = await probePage(win, async () => {
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      return document.querySelectorAll('[role="dialog"]').length;
    });
    assert.equal(dialogs, 0, "the page shows no quit dialog for the close answered in the window");
    closeFromOutside(win);
    const { dialog } = await waitForPageNow(win, "the page's quit dialog", (p) => p.dialog !== null);
    assert.ok(dialog.startsWith(WINDOW_ASKS.code), dialog);
    assert.equal(await windowDialogNow(win), null);
    assert.ok(await clickInPageNow(win, 'Quit'));
    assert.equal(await waitForExit(win), 0);
  },
};
for (const [i, [name, fn]] of Object.entries(answeredCloses).entries()) {
  const args = name === 'after two closes a moment apart' ? ['--keep-working-at-once'] : [];
  test(`a close answered "Keep working" in the window stays answered: ${name}`, { timeout: 300_000 },
    () => withAnsweredClose(`answered-${i}`, fn, args));
}

// A close the page asks about is decided by the page's quit dialog. Should the page's process end while that dialog is
// open, the window asks in its place; once the dialog was answered, nothing asks.
const pageAskedCloses = {
  async 'the page ends while it asks'({ win, code }) {
    assert.ok(killPageProcess(win).length > 0, 'the window runs a page process');
    await windowAsks(win, [WINDOW_ASKS.code, WINDOW_ASKS.codeAtStake, code]);
    await keepWorkingInWindow(win);
  },
  // A page that hangs while its dialog is open cannot hear the closes made since: the window asks for them, once, and
  // its answer closes the page's dialog once the page goes on.
  async 'the page hangs while it asks, and the close is made twice more'({ win, code }) {
    const resume = stopPage(win);
    try {
      closeFromOutside(win);
      await delay(1000);
      closeFromOutside(win);
      await windowAsks(win, [WINDOW_ASKS.code, WINDOW_ASKS.codeAtStake, code]);
      await keepWorkingInWindow(win);
    } finally {
      resume();
    }
    await waitForPageNow(win, "the page's quit dialog gone", (p) => p.dialog === null);
    assert.equal(windowAskedCount(win), 1);
  },
  async 'the page ends once "Keep working" was chosen there'({ win, code }) {
    await keepWorking(win);
    await pageEndsLater(win, code);
    assert.equal(windowAskedCount(win), 0);
  },
};
for (const [i, [name, fn]] of Object.entries(pageAskedCloses).entries()) {
  test(`a close the page asks about: ${name}`, { timeout: 300_000 },
    () => withHeldBackup(`page-asks-${i}`, 'complete', async ({ world, win, code }) => {
      await onCodeScreen(world, win);
      closeFromOutside(win);
      const { dialog } = await waitForPageNow(win, "the page's quit dialog", (p) => p.dialog !== null);
      assert.ok(dialog.startsWith(WINDOW_ASKS.code), dialog);
      await fn({ win, code });
      // Whatever asked before, a new close is asked again, by the page loaded anew.
      await waitForPageNow(win, 'the page back on the code screen', (p) => p.hash === '#/backup/code');
      closeFromOutside(win);
      await waitForPageNow(win, "the page's quit dialog", (p) => p.dialog !== null);
      assert.ok(await clickInPageNow(win, 'Quit'));
      assert.equal(await waitForExit(win), 0);
    }, { widgets: true }));
}

// The page hangs while a backup completes whose code was copied before: when the window would ask, nothing is at
// stake any more, and the close goes ahead at once. (The window waits longer here, so that the backup surely ends
// first.)
test('a close whose stakes end while the window waits for the page goes ahead without asking', { timeout: 300_000 },
  () => withHeldBackup('stakes-end', 'complete', async ({ world, win, code }) => {
    await clickButton(win, 'Copy code');
    await waitFor('the copy noted by the shell', async () =>
      (await call(win.browser, 'current_backup')).ok?.code_copied === true, LONG);
    const resume = stopPage(win);
    try {
      closeFromOutside(win);
      // The job ends only once the window has refused the close and waits for the page.
      await waitForCloseWait(win);
      await world.server.release();
      assert.equal(await waitForExit(win), 0);
    } finally {
      resume();
    }
    assert.equal(windowAskedCount(win), 0, 'the window asked nothing');
    assert.deepEqual(readState(world).resume ?? [], [], 'the backup ended before the close went ahead');
  }, { widgets: true, args: ['--close-answer-wait=20'] }));
