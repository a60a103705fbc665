// The world a window test runs in: one temporary root with a user's home and the program's folders, the local
// backup server on loopback, real git repositories and files to back up, and what a check of a restore compares.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { APP, LONG, track, waitFor } from './window.mjs';

export const SERVER = path.resolve(process.env.ZEMBRA_TEST_SERVER
  ?? path.join(path.dirname(APP), '..', '..', '..', 'tools', 'test-server', 'zembra-test-server'));

// The upload's part size: a blob of more than two parts of it has three.
export const PART_SIZE = 8 * 1024 * 1024;

// A user's home below root/name with the folders of a desktop session, and the program's environment for it.
function makeHome(root, name) {
  const dir = path.join(root, name);
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: path.join(dir, 'home'),
    XDG_CONFIG_HOME: path.join(dir, 'home', '.config'),
    XDG_DATA_HOME: path.join(dir, 'home', '.local', 'share'),
    XDG_CACHE_HOME: path.join(dir, 'home', '.cache'),
    XDG_RUNTIME_DIR: path.join(dir, 'run'),
    ZEMBRA_HOME: path.join(dir, 'zembra-home'),
    TMPDIR: path.join(dir, 'tmp'),
  };
  for (const key of ['HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'TMPDIR']) {
    fs.mkdirSync(env[key], { recursive: true });
  }
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  fs.chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  return { dir, home: env.HOME, env };
}

// The local backup server as a program: its data under dir, its request log read back as records
// {route, method, target, body_size}, and holds scripted through its standard input.
async function startServer(dir) {
  const data = path.join(dir, 'data');
  const logFile = path.join(dir, 'requests.jsonl');
  fs.mkdirSync(data, { recursive: true });
  const child = track(spawn(SERVER, ['--root', data, '--port', '0', '--log', logFile],
    { stdio: ['pipe', 'pipe', 'inherit'] }));
  const lines = [];
  let pending = '';
  child.stdout.on('data', (d) => {
    pending += d;
    const parts = pending.split('\n');
    pending = parts.pop();
    lines.push(...parts);
  });
  const url = await waitFor('the backup server to listen', () =>
    lines.find((l) => l.startsWith('listening on '))?.slice('listening on '.length), LONG);

  // Sends one command line and waits for its answer.
  async function command(text) {
    const before = lines.length;
    child.stdin.write(`${text}\n`);
    const answer = await waitFor(`the server's answer to "${text}"`, () => lines.length > before && lines[before], LONG);
    if (answer !== 'ok') throw new Error(`server command "${text}": ${answer}`);
  }

  const server = {
    url,
    data,
    logFile,
    requests() {
      if (!fs.existsSync(logFile)) return [];
      return fs.readFileSync(logFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    // Requests logged from now on: a mark for requestsSince().
    mark() { return server.requests().length; },
    requestsSince(mark) { return server.requests().slice(mark); },
    // The next `times` requests of the route wait, logged, until release().
    hold(route, times = 1) { return command(`hold ${route} ${times}`); },
    release() { return command('release'); },
    // The backup's record on the server ({size, etag, ...}) or null when it has none; read over HTTP.
    async meta(id) {
      const res = await fetch(`${url}/api/backups/${id}/meta`);
      if (res.status === 404) return null;
      if (!res.ok) throw new Error(`meta of ${id}: ${res.status}`);
      return res.json();
    },
    // The ids of the backups stored in the server's data folder.
    storedIds() { return fs.readdirSync(path.join(data, 'backups')); },
    // The file holding the stored bytes of the backup's current version (reads are served from it, so a test
    // can spoil it in place).
    storedFile(id) {
      const dir = path.join(data, 'backups', id);
      return path.join(dir, JSON.parse(fs.readFileSync(path.join(dir, 'meta.json'), 'utf8')).blob);
    },
  };
  return server;
}

// One temporary root holding the user's home (HOME, the XDG folders, XDG_RUNTIME_DIR 0700), ZEMBRA_HOME and
// TMPDIR, with the local backup server on a free loopback port. world.env is the program's environment.
// world.cleanup() removes the root; the server stops with teardown().
export async function createWorld(name = 'world') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `zembra-e2e-${name}-`));
  const user = makeHome(root, 'pc1');
  const server = await startServer(path.join(root, 'server'));
  const env = { ...user.env, ZEMBRA_URL: server.url };
  return {
    root,
    home: user.home,
    env,
    server,
    cleanup() { fs.rmSync(root, { recursive: true, force: true }); },
  };
}

// A second, empty user (another PC) in the same world, pointed at the same server: { home, env }.
export function addSecondHome(world, name = 'pc2') {
  const user = makeHome(world.root, name);
  return { home: user.home, env: { ...user.env, ZEMBRA_URL: world.server.url } };
}

// --- Fixtures made with real git ---

// git with no system or user configuration but the given home's, fixed names and dates.
function gitEnv(home) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    GIT_CONFIG_NOSYSTEM: '1',
    GIT_AUTHOR_NAME: 'Ada Tester',
    GIT_AUTHOR_EMAIL: 'ada@example.test',
    GIT_COMMITTER_NAME: 'Ada Tester',
    GIT_COMMITTER_EMAIL: 'ada@example.test',
    GIT_AUTHOR_DATE: '2026-01-02T03:04:05Z',
    GIT_COMMITTER_DATE: '2026-01-02T03:04:05Z',
  };
}

export function git(home, cwd, ...args) {
  return execFileSync('git', args, { cwd, env: gitEnv(home), encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

function write(file, text, mode) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  if (mode !== undefined) fs.chmodSync(file, mode);
}

// Makes, under home, what a developer's environment holds:
// - dev/app: a git repository whose bare remote dev/app-remote.git has main up to the first commit; main and the
//   branch "feature" each carry commits the remote lacks; a staged change, an unstaged change, an untracked file
//   and a committed executable script;
// - notes: a plain folder with a 20 MiB incompressible file (big.bin), so that a backup of it has three parts;
// - the configuration set: ~/.gitconfig and ~/.bashrc;
// - ~/.ssh (0700) with a key pair (private key 0600) and a config file.
// Returns their paths.
export function makeSourceFixtures(home) {
  const dev = path.join(home, 'dev');
  const repo = path.join(dev, 'app');
  const remote = path.join(dev, 'app-remote.git');
  fs.mkdirSync(repo, { recursive: true });

  write(path.join(home, '.gitconfig'), '[user]\n\tname = Ada Tester\n\temail = ada@example.test\n[init]\n\tdefaultBranch = main\n');
  write(path.join(home, '.bashrc'), 'export EDITOR=vi\nalias ll="ls -l"\n');

  git(home, dev, 'init', '--quiet', '--bare', '--initial-branch=main', remote);
  git(home, repo, 'init', '--quiet', '--initial-branch=main');
  write(path.join(repo, 'README.md'), '# app\n');
  write(path.join(repo, 'src', 'main.c'), 'int main(void) { return 0; }\n');
  write(path.join(repo, 'run.sh'), '#!/bin/sh\necho run\n', 0o755);
  git(home, repo, 'add', '-A');
  git(home, repo, 'commit', '--quiet', '-m', 'First commit');
  git(home, repo, 'remote', 'add', 'origin', remote);
  git(home, repo, 'push', '--quiet', '-u', 'origin', 'main');
  write(path.join(repo, 'src', 'lib.c'), 'int lib(void) { return 1; }\n');
  git(home, repo, 'add', '-A');
  git(home, repo, 'commit', '--quiet', '-m', 'Unpushed on main');
  git(home, repo, 'checkout', '--quiet', '-b', 'feature');
  write(path.join(repo, 'src', 'feature.c'), 'int feature(void) { return 2; }\n');
  git(home, repo, 'add', '-A');
  git(home, repo, 'commit', '--quiet', '-m', 'Unpushed on feature');
  git(home, repo, 'checkout', '--quiet', 'main');
  write(path.join(repo, 'README.md'), '# app\n\nStaged line.\n');
  git(home, repo, 'add', 'README.md');
  write(path.join(repo, 'src', 'main.c'), 'int main(void) { return 42; }\n');
  write(path.join(repo, 'scratch.txt'), 'untracked notes\n');

  const plain = path.join(home, 'notes');
  write(path.join(plain, 'todo.txt'), 'buy milk\n');
  write(path.join(plain, 'deep', 'nested', 'idea.md'), '- an idea\n');
  const bigFile = path.join(plain, 'big.bin');
  write(bigFile, crypto.randomBytes(20 * 1024 * 1024));

  const ssh = path.join(home, '.ssh');
  fs.mkdirSync(ssh, { mode: 0o700 });
  fs.chmodSync(ssh, 0o700);
  // The program never reads a key, so a key's form with random bytes serves (and needs no ssh-keygen).
  const body = crypto.randomBytes(300).toString('base64').replace(/.{70}/g, '$&\n');
  write(path.join(ssh, 'id_ed25519'), `-----BEGIN OPENSSH PRIVATE KEY-----\n${body}\n-----END OPENSSH PRIVATE KEY-----\n`, 0o600);
  write(path.join(ssh, 'id_ed25519.pub'), `ssh-ed25519 ${crypto.randomBytes(51).toString('base64')} ada@example.test\n`, 0o644);
  write(path.join(ssh, 'config'), 'Host example\n  HostName example.test\n  User ada\n', 0o600);

  return { dev, repo, remote, plain, bigFile, ssh };
}

// --- What a restore is compared by ---

// The git state of a repository: its branches with their commits, HEAD, the status (porcelain, untracked files
// included), the stash list and each tracked file's mode in the index.
export function gitState(home, repo) {
  const run = (...args) => git(home, repo, ...args);
  return {
    branches: run('for-each-ref', '--format=%(refname:short) %(objectname)', 'refs/heads').trim().split('\n'),
    head: run('rev-parse', '--abbrev-ref', 'HEAD').trim(),
    headCommit: run('rev-parse', 'HEAD').trim(),
    status: run('status', '--porcelain=v1', '--untracked-files=all').split('\n').filter(Boolean).sort(),
    stash: run('stash', 'list').trim(),
    index: run('ls-files', '--stage').trim().split('\n').map((l) => l.replace(/\s+\d+\t/, '\t')),
  };
}

// Every entry below dir (relative path -> {type, mode, sha256 or link target}), skipping names in `skip`
// (such as ".git"). Two trees with equal snapshots hold the same bytes, links and permission bits.
export function treeSnapshot(dir, skip = []) {
  const out = {};
  const walk = (rel) => {
    for (const name of fs.readdirSync(path.join(dir, rel)).sort()) {
      if (skip.includes(name)) continue;
      const r = rel ? `${rel}/${name}` : name;
      const full = path.join(dir, r);
      const st = fs.lstatSync(full);
      const mode = st.mode & 0o7777;
      if (st.isSymbolicLink()) {
        out[r] = { type: 'link', target: fs.readlinkSync(full) };
      } else if (st.isDirectory()) {
        out[r] = { type: 'dir', mode };
        walk(r);
      } else {
        out[r] = { type: 'file', mode, sha256: crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex') };
      }
    }
  };
  walk('');
  return out;
}

// The permission bits of a file or folder.
export function modeOf(file) {
  return fs.statSync(file).mode & 0o7777;
}

// The backup ids the log's requests name (/api/backups/{id}/...), in the order first seen.
export function backupIds(requests) {
  const ids = [];
  for (const { target } of requests) {
    const id = target.match(/^\/api\/backups\/([0-9a-z]+)/)?.[1];
    if (id && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

// The part numbers of the part uploads among the requests.
export function partNumbers(requests) {
  return requests.filter((r) => r.route === 'part').map((r) => Number(r.target.match(/\/parts\/(\d+)/)[1]));
}
