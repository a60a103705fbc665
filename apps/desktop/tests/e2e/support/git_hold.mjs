// A git on PATH that can hold the program at a chosen git call: the first call that names a chosen folder (as an
// argument, or "-C folder") waits until the test releases it, and tells the test that it is waiting. The program
// starts every git in a process group of its own and kills the group when its job is cancelled, so a held call
// also ends that way. Nothing is held until `holdAt` is called, so the same PATH serves the whole run.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { waitFor } from './window.mjs';

// "hold-at" holds a number and the folder: each hold has files of its own ("held-N", "release-N"), so a call that
// was held before never sees a later hold's files. A held call stops waiting on its own after two minutes, so that
// a failed test leaves no git behind for long.
const SCRIPT = (realGit, dir) => `#!/bin/sh
if [ -e '${dir}/hold-at' ] && read -r n hold < '${dir}/hold-at' && [ -n "$hold" ] && [ ! -e '${dir}/held-'"$n" ]; then
  for arg in "$@"; do
    if [ "$arg" = "$hold" ]; then
      : > '${dir}/held-'"$n"
      i=0
      while [ ! -e '${dir}/release-'"$n" ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i + 1)); done
      break
    fi
  done
fi
exec '${realGit}' "$@"
`;

// Makes the wrapper in `dir` (created); put `bin` first on the program's PATH.
export function makeGitHold(dir) {
  const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'git'), SCRIPT(realGit, dir), { mode: 0o755 });
  let n = 0;
  const file = (name) => path.join(dir, `${name}-${n}`);
  return {
    bin,
    // The PATH of a program that should run this git.
    path: (base) => `${bin}:${base}`,
    // Holds the next git call that names `folder`.
    holdAt(folder) {
      n += 1;
      fs.writeFileSync(path.join(dir, 'hold-at'), `${n} ${folder}\n`);
    },
    isHeld: () => fs.existsSync(file('held')),
    waitHeld: (timeoutMs = 60_000) => waitFor('a git call to be held', () => fs.existsSync(file('held')), timeoutMs),
    // Lets the held call go on, and holds nothing more.
    release() {
      fs.rmSync(path.join(dir, 'hold-at'), { force: true });
      fs.writeFileSync(file('release'), '');
    },
  };
}
