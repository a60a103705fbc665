#!/usr/bin/env python3
"""Side-by-side benchmark of the product's pack and restore staging against the tools users would pick instead.

Makes its corpora once (kept between runs, remade when their parameters change), then runs every tool on every
corpus round by round, interleaved, on a warm page cache, and prints per tool the median wall time, CPU time, peak
RSS and output size, and its ratio to the reference of its table (median of the per-round ratios, and each round's
ratio). Run by scripts/bench, which builds the driver and the local backup server first.
"""

import argparse
import json
import os
import random
import selectors
import shutil
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

MiB = 1 << 20
CODE_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
# Folder names the product never backs up: left out of the corpora so that every tool packs the same files.
PRODUCT_SKIPPED_DIRS = {"node_modules", "target", "dist", "build", "out", ".next", ".nuxt", ".venv", "venv",
                        "__pycache__", ".gradle", ".cache", ".tox", ".mypy_cache", ".pytest_cache", ".parcel-cache",
                        ".git"}

# ---------------------------------------------------------------------------------------------------------------
# Corpora


def _stamp_ok(folder: Path, params: dict) -> bool:
    stamp = folder / ".params.json"
    return stamp.exists() and json.loads(stamp.read_text()) == params


def _write_stamp(folder: Path, params: dict) -> None:
    (folder / ".params.json").write_text(json.dumps(params))


def corpus(folder: Path, params: dict, fill) -> Path:
    """The corpus folder's data, made afresh by fill(data) unless it was made before with the same params."""
    if _stamp_ok(folder, params):
        return folder / "data"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "data").mkdir(parents=True)
    fill(folder / "data")
    _write_stamp(folder, params)
    return folder / "data"


def make_mixed(folder: Path, total: int) -> Path:
    """A tree like a developer's disk: system headers, package docs and shared libraries, up to `total` bytes."""
    return corpus(folder, {"kind": "mixed", "total": total}, lambda data: _fill_mixed(data, total))


def _fill_mixed(data: Path, total: int) -> None:
    made = 0
    sources = [Path("/usr/include"), Path("/usr/share/doc"), Path("/usr/lib"), Path("/usr/share")]
    for src in sources:
        for root, dirs, files in os.walk(src):
            dirs[:] = sorted(d for d in dirs if d not in PRODUCT_SKIPPED_DIRS)
            for name in sorted(files):
                path = Path(root) / name
                if made >= total:
                    break
                try:
                    if path.is_symlink() or not path.is_file():
                        continue
                    size = path.stat().st_size
                    if size == 0 or made + size > total + 64 * MiB:
                        continue
                    dest = data / src.name / path.relative_to(src)
                    if dest.exists():
                        continue
                    dest.parent.mkdir(parents=True, exist_ok=True)
                    shutil.copyfile(path, dest)
                    made += size
                except OSError:
                    continue
            if made >= total:
                break


def _text_block(rng: random.Random, words: list, size: int) -> bytes:
    out = []
    n = 0
    while n < size:
        w = rng.choice(words)
        out.append(w)
        n += len(w) + 1
    return (" ".join(out)).encode()[:size]


def make_small(folder: Path, count: int) -> Path:
    """`count` source-like files of 1-4 KiB, 500 to a folder."""
    return corpus(folder, {"kind": "small", "count": count}, lambda data: _fill_small(data, count))


def _fill_small(data: Path, count: int) -> None:
    rng = random.Random(21)
    words = [
        "int", "return", "const", "auto", "std::string", "if", "else", "for", "while", "namespace", "struct",
        "class", "void", "template", "typename", "{", "}", "(", ")", ";", "=", "==", "->", "0", "1", "nullptr",
        "value", "result", "error", "item", "path", "size", "count", "buffer", "\n", "\n    ", "// ", "#include",
    ] + ["id%d" % i for i in range(400)]
    for i in range(count):
        d = data / ("d%03d" % (i // 500))
        if i % 500 == 0:
            d.mkdir()
        (d / ("f%06d.cpp" % i)).write_bytes(_text_block(rng, words, rng.randint(1024, 4096)))


def make_big(folder: Path, size: int) -> Path:
    """One file of `size` bytes: alternating 1 MiB pieces of random bytes and of text."""
    return corpus(folder, {"kind": "big", "size": size}, lambda data: _fill_big(data, size))


def _fill_big(data: Path, size: int) -> None:
    rng = random.Random(4)
    text = _text_block(rng, ["alpha", "beta", "gamma", "delta", "log", "line", "42", "\n"], MiB)
    with open(data / "big.bin", "wb") as out:
        for i in range(0, size, MiB):
            piece = rng.randbytes(MiB) if (i // MiB) % 2 == 0 else text
            out.write(piece[: min(MiB, size - i)])


def _git(cwd: Path, *args: str, stdin: bytes = None) -> None:
    env = dict(os.environ, GIT_AUTHOR_NAME="Bench", GIT_AUTHOR_EMAIL="bench@example.invalid",
               GIT_COMMITTER_NAME="Bench", GIT_COMMITTER_EMAIL="bench@example.invalid")
    subprocess.run(["git", "-c", "init.defaultBranch=main", *args], cwd=cwd, input=stdin, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _fast_import_stream(rng: random.Random, words: list, commits: int, files: int) -> bytes:
    """A history of `commits` commits on main, each changing a few of `files` text files."""
    out = []
    when = 1_700_000_000
    for c in range(commits):
        out.append(b"commit refs/heads/main\n")
        out.append(b"mark :%d\n" % (c + 1))
        out.append(b"committer Bench <bench@example.invalid> %d +0000\n" % (when + c * 3600))
        msg = b"change %d\n" % c
        out.append(b"data %d\n%s\n" % (len(msg), msg))
        if c:
            out.append(b"from :%d\n" % c)
        changed = range(files) if c == 0 else rng.sample(range(files), 3)
        for f in changed:
            body = _text_block(rng, words, rng.randint(512, 4096))
            out.append(b"M 100644 inline src/file%02d.txt\ndata %d\n%s\n" % (f, len(body), body))
    return b"".join(out)


def make_repos(folder: Path, count: int) -> Path:
    """`count` repositories with history, an upstream they are ahead of, changes and untracked files."""
    return corpus(folder, {"kind": "repos", "count": count, "v": 1}, lambda data: _fill_repos(data, count))


def _fill_repos(data: Path, count: int) -> None:
    rng = random.Random(200)
    words = ["fn", "let", "mut", "impl", "pub", "use", "match", "Some", "None", "Ok", "Err", "\n"]
    for i in range(count):
        repo = data / ("project-%03d" % i)
        repo.mkdir()
        _git(repo, "init", "-q")
        commits = 20 + i % 30
        _git(repo, "fast-import", "--quiet", stdin=_fast_import_stream(rng, words, commits, 12))
        # The last three commits are not on the (never contacted) upstream.
        _git(repo, "config", "remote.origin.url", "https://example.invalid/project-%03d.git" % i)
        _git(repo, "config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*")
        _git(repo, "config", "branch.main.remote", "origin")
        _git(repo, "config", "branch.main.merge", "refs/heads/main")
        _git(repo, "update-ref", "refs/remotes/origin/main", "main~3")
        _git(repo, "reset", "-q", "--hard", "main")
        # An unstaged change, a staged one and untracked files.
        (repo / "src" / "file00.txt").write_bytes(_text_block(rng, words, 2048))
        (repo / "src" / "file01.txt").write_bytes(_text_block(rng, words, 1024))
        _git(repo, "add", "src/file01.txt")
        (repo / "notes").mkdir()
        for n in range(5):
            (repo / "notes" / ("todo%d.md" % n)).write_bytes(_text_block(rng, words, 700))


# ---------------------------------------------------------------------------------------------------------------
# Running and measuring


class Measure:
    def __init__(self, wall: float, cpu: float, rss_kib: int, out_bytes: int, phases: dict):
        self.wall, self.cpu, self.rss_kib, self.out_bytes, self.phases = wall, cpu, rss_kib, out_bytes, phases


def tree_bytes(path: Path) -> int:
    if path.is_file():
        return path.stat().st_size
    total = 0
    for root, _, files in os.walk(path):
        for f in files:
            try:
                total += os.lstat(os.path.join(root, f)).st_size
            except OSError:
                pass
    return total


class Failed(RuntimeError):
    """A measured command that exited non-zero; carries its measures and its stderr."""

    def __init__(self, text: str, wall: float, cpu: float, rss_kib: int, err: str):
        super().__init__(text)
        self.wall, self.cpu, self.rss_kib, self.err = wall, cpu, rss_kib, err


def measured(cmd, env=None, cwd=None) -> tuple:
    """Runs cmd (a list, or a shell text for pipelines): wall time, CPU time (user + system of the process and of
    every descendant it waited for, taken with wait4 for this child alone), peak RSS in KiB (of the largest one of
    them) and its stdout. A failure raises Failed with the same measures."""
    shell = isinstance(cmd, str)
    argv = ["/bin/bash", "-o", "pipefail", "-c", cmd] if shell else [str(c) for c in cmd]
    # Dirty pages left by the step before would otherwise be paid by whichever tool syncs next.
    os.sync()
    r_out, w_out = os.pipe()
    r_err, w_err = os.pipe()
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(w_out, 1)
            os.dup2(w_err, 2)
            os.close(r_out)
            os.close(r_err)
            if cwd:
                os.chdir(cwd)
            os.execvpe(argv[0], argv, env or os.environ)
        finally:
            os._exit(127)
    os.close(w_out)
    os.close(w_err)
    chunks = {r_out: [], r_err: []}
    sel = selectors.DefaultSelector()
    for fd in chunks:
        sel.register(fd, selectors.EVENT_READ)
    open_fds = set(chunks)
    while open_fds:
        for key, _ in sel.select():
            data = os.read(key.fd, 65536)
            if data:
                chunks[key.fd].append(data)
            else:
                sel.unregister(key.fd)
                os.close(key.fd)
                open_fds.discard(key.fd)
    _, status, ru = os.wait4(pid, 0)
    wall = time.monotonic() - start
    out = b"".join(chunks[r_out]).decode(errors="replace")
    err = b"".join(chunks[r_err]).decode(errors="replace")
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise Failed("%s failed (%d): %s" % (cmd if shell else " ".join(argv), code, err[-2000:]), wall,
                     ru.ru_utime + ru.ru_stime, ru.ru_maxrss, err)
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss, out


def driver_phases(out: str) -> dict:
    for line in reversed(out.splitlines()):
        line = line.strip()
        if line.startswith("{"):
            return json.loads(line)
    return {}


def warm(src: Path) -> None:
    """Reads every file of the folder once, so that the tools find it in the page cache."""
    # Through a pipe: tar skips reading the files when it writes straight to /dev/null.
    subprocess.run("tar -cf - -C '%s' . | cat > /dev/null" % src, shell=True, check=True)


def rotated(items: list, by: int) -> list:
    by %= max(1, len(items))
    return items[by:] + items[:by]


def new_code(rng: random.Random) -> str:
    return "".join(rng.choice(CODE_ALPHABET) for _ in range(16))


# ---------------------------------------------------------------------------------------------------------------
# The tools


class Bench:
    def __init__(self, args, work: Path, corpora: dict):
        self.args = args
        self.work = work
        self.corpora = corpora
        self.out = work / "out"
        self.driver = args.driver
        self.rng = random.Random()
        self.env = dict(os.environ, ZEMBRA_HOME=str(work / "home"), RESTIC_PASSWORD="bench-password",
                        BORG_PASSPHRASE="bench-password", BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK="yes",
                        BORG_RELOCATED_REPO_ACCESS_IS_OK="yes", BORG_BASE_DIR=str(work / "borg-base"),
                        RESTIC_CACHE_DIR=str(work / "restic-cache"))
        self.have = {t: shutil.which(t) is not None for t in ("age", "age-keygen", "restic", "borg")}
        self.age_key = work / "age.key"
        if self.have["age"] and self.have["age-keygen"] and not self.age_key.exists():
            subprocess.run(["age-keygen", "-o", str(self.age_key)], check=True, stderr=subprocess.DEVNULL)
        self.age_recipient = ""
        if self.age_key.exists():
            for line in self.age_key.read_text().splitlines():
                if line.startswith("# public key: "):
                    self.age_recipient = line.split(": ", 1)[1]
        self.server = None
        self.server_url = None
        # Per corpus: the code of the last product pack and of the last one uploaded, for the restores.
        self.codes = {}

    # -- the local backup server -------------------------------------------------------------------------------

    def start_server(self):
        root = self.work / "server"
        shutil.rmtree(root, ignore_errors=True)
        self.server = subprocess.Popen([self.args.server, "--root", str(root)], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
        line = self.server.stdout.readline().decode().strip()
        if not line.startswith("listening on "):
            raise RuntimeError("test server did not start: " + line)
        self.server_url = line.split("listening on ", 1)[1]

    def stop_server(self):
        if self.server:
            self.server.send_signal(signal.SIGTERM)
            self.server.wait(timeout=30)
            self.server = None

    # -- tools: each returns (Measure); out paths are per corpus ----------------------------------------------

    def _clean(self, *paths):
        for p in paths:
            if p.is_dir() and not p.is_symlink():
                shutil.rmtree(p, ignore_errors=True)
            elif p.exists() or p.is_symlink():
                p.unlink()

    # (row name, method, the program it needs besides the product and zstd)
    PACK_TOOLS = [("zembra pack", "zembra_pack", None),
                  ("zembra pack+upload (loopback)", "zembra_pack_upload", None),
                  ("tar | zstd -3 -T0  [limit]", "zstd_t0", None),
                  ("tar | zstd -3 -T1 | age  [pipeline]", "age_pipeline", "age"),
                  ("restic backup", "restic_backup", "restic"),
                  ("borg create (zstd,3)", "borg_create", "borg")]
    RESTORE_TOOLS = [("zembra restore (local blob)", "zembra_restore", None),
                     ("zembra restore (loopback)", "zembra_restore_server", None),
                     ("zstd -d  [plain]", "zstd_d", None),
                     ("age -d | zstd -d | tar -x  [pipeline]", "age_restore", "age"),
                     ("restic restore", "restic_restore", "restic"),
                     ("borg extract", "borg_extract", "borg")]

    def tools(self, table):
        return [(name, getattr(self, method)) for name, method, needs in table if not needs or self.have[needs]]

    def o(self, corpus: str, name: str) -> Path:
        d = self.out / corpus
        d.mkdir(parents=True, exist_ok=True)
        return d / name

    def zembra_pack(self, corpus, src):
        blob = self.o(corpus, "zembra.blob")
        self._clean(blob)
        code = new_code(self.rng)
        wall, cpu, rss, out = measured([self.driver, "pack", "--code", code, "--blob", blob, src], env=self.env)
        self.codes[(corpus, "local")] = code
        return Measure(wall, cpu, rss, blob.stat().st_size, driver_phases(out))

    def zembra_pack_upload(self, corpus, src):
        blob = self.o(corpus, "zembra-upload.blob")
        self._clean(blob)
        code = new_code(self.rng)
        wall, cpu, rss, out = measured([self.driver, "pack", "--code", code, "--blob", blob, "--url",
                                        self.server_url, src], env=self.env)
        self.codes[(corpus, "server")] = code
        return Measure(wall, cpu, rss, blob.stat().st_size, driver_phases(out))

    def zstd_t0(self, corpus, src):
        out = self.o(corpus, "limit.tar.zst")
        self._clean(out)
        wall, cpu, rss, _ = measured("tar -cf - -C '%s' . | zstd -3 -T0 -q -o '%s'" % (src, out))
        return Measure(wall, cpu, rss, out.stat().st_size, {})

    def age_pipeline(self, corpus, src):
        out = self.o(corpus, "pipeline.tar.zst.age")
        self._clean(out)
        wall, cpu, rss, _ = measured("tar -cf - -C '%s' . | zstd -3 -T1 -q | age -r %s -o '%s'"
                                     % (src, self.age_recipient, out))
        return Measure(wall, cpu, rss, out.stat().st_size, {})

    def restic_backup(self, corpus, src):
        repo = self.o(corpus, "restic-repo")
        self._clean(repo)
        subprocess.run(["restic", "init", "-q", "--repo", str(repo)], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)
        wall, cpu, rss, _ = measured(["restic", "backup", "-q", "--repo", repo, "."], env=self.env, cwd=src)
        return Measure(wall, cpu, rss, tree_bytes(repo), {})

    def borg_create(self, corpus, src):
        repo = self.o(corpus, "borg-repo")
        self._clean(repo)
        subprocess.run(["borg", "init", "-e", "repokey", str(repo)], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall, cpu, rss, _ = measured(["borg", "create", "--compression", "zstd,3", "%s::a" % repo, "."],
                                     env=self.env, cwd=src)
        return Measure(wall, cpu, rss, tree_bytes(repo), {})

    def _restore_dir(self, corpus, name):
        d = self.o(corpus, name)
        self._clean(d)
        d.mkdir()
        return d

    def zembra_restore(self, corpus, src):
        into = self._restore_dir(corpus, "zembra-restore")
        wall, cpu, rss, out = measured([self.driver, "restore", "--code", self.codes[(corpus, "local")], "--blob",
                                        self.o(corpus, "zembra.blob"), "--into", into], env=self.env)
        m = Measure(wall, cpu, rss, tree_bytes(into), driver_phases(out))
        self._clean(into)
        return m

    def zembra_restore_server(self, corpus, src):
        into = self._restore_dir(corpus, "zembra-restore-server")
        wall, cpu, rss, out = measured([self.driver, "restore", "--code", self.codes[(corpus, "server")], "--url",
                                        self.server_url, "--into", into], env=self.env)
        m = Measure(wall, cpu, rss, tree_bytes(into), driver_phases(out))
        self._clean(into)
        return m

    def zstd_d(self, corpus, src):
        out = self.o(corpus, "limit.tar")
        self._clean(out)
        wall, cpu, rss, _ = measured(["zstd", "-d", "-q", "-f", self.o(corpus, "limit.tar.zst"), "-o", out])
        m = Measure(wall, cpu, rss, out.stat().st_size, {})
        self._clean(out)
        return m

    def age_restore(self, corpus, src):
        into = self._restore_dir(corpus, "pipeline-restore")
        wall, cpu, rss, _ = measured("age -d -i '%s' '%s' | zstd -d -q | tar -xf - -C '%s'"
                                     % (self.age_key, self.o(corpus, "pipeline.tar.zst.age"), into))
        m = Measure(wall, cpu, rss, tree_bytes(into), {})
        self._clean(into)
        return m

    def restic_restore(self, corpus, src):
        into = self._restore_dir(corpus, "restic-restore")
        wall, cpu, rss, _ = measured(["restic", "restore", "-q", "--repo", self.o(corpus, "restic-repo"), "latest",
                                      "--target", into], env=self.env)
        m = Measure(wall, cpu, rss, tree_bytes(into), {})
        self._clean(into)
        return m

    def borg_extract(self, corpus, src):
        into = self._restore_dir(corpus, "borg-restore")
        wall, cpu, rss, _ = measured(["borg", "extract", "%s::a" % self.o(corpus, "borg-repo")], env=self.env,
                                     cwd=into)
        m = Measure(wall, cpu, rss, tree_bytes(into), {})
        self._clean(into)
        return m


# ---------------------------------------------------------------------------------------------------------------
# Report


def fmt_bytes(n: float) -> str:
    for unit, size in (("GiB", 1 << 30), ("MiB", MiB), ("KiB", 1024)):
        if n >= size:
            return "%.1f %s" % (n / size, unit)
    return "%d B" % n


def table(title: str, rows: dict, refs: list) -> str:
    """rows: tool -> [Measure per round]; refs: (label, tool) the ratios are taken against."""
    lines = ["", "### " + title, ""]
    head = "| tool | wall s | CPU s | peak RSS | output |" + "".join(" ×%s |" % lbl for lbl, _ in refs)
    lines.append(head)
    lines.append("|" + "---|" * (5 + len(refs)))
    for tool, ms in rows.items():
        wall = statistics.median(m.wall for m in ms)
        cpu = statistics.median(m.cpu for m in ms)
        rss = statistics.median(m.rss_kib for m in ms) * 1024
        size = statistics.median(m.out_bytes for m in ms)
        cells = ["%.2f" % wall, "%.2f" % cpu, fmt_bytes(rss), fmt_bytes(size)]
        for _, ref in refs:
            if ref not in rows or len(rows[ref]) != len(ms):
                cells.append("–")
                continue
            per_round = [m.wall / r.wall for m, r in zip(ms, rows[ref])]
            cells.append("%.2f (%s)" % (statistics.median(per_round), " ".join("%.2f" % x for x in per_round)))
        lines.append("| %s | %s |" % (tool.replace("|", "\\|"), " | ".join(cells)))
    phases = {t: ms for t, ms in rows.items() if ms and ms[0].phases}
    for tool, ms in phases.items():
        keys = [k for k, v in ms[0].phases.items() if isinstance(v, float)]
        parts = ["%s %.2f" % (k, statistics.median(m.phases.get(k, 0.0) for m in ms)) for k in keys]
        counts = ["%s %s" % (k, v) for k, v in ms[0].phases.items() if isinstance(v, int)]
        lines.append("")
        lines.append("%s phases (median s): %s%s" % (tool, ", ".join(parts),
                                                      ("; " + ", ".join(counts)) if counts else ""))
    return "\n".join(lines)


def load_text() -> str:
    one, five, fifteen = os.getloadavg()
    return "%.1f / %.1f / %.1f" % (one, five, fifteen)


def memory_runs(bench, work: Path, counts: list) -> str:
    """Pack and restore of growing numbers of small files, once each: peak RSS (it hardly varies between runs) and
    wall time. A pack the format cannot hold (its manifest over 64 MiB) is shown with its peak up to the refusal."""
    lines = ["", "### memory: small files of 1-4 KiB, growing in number (one run each)", "",
             "| files | tree | pack wall s | pack peak RSS | restore wall s | restore peak RSS | note |",
             "|---|---|---|---|---|---|---|"]
    for count in counts:
        src = make_small(work / ("corpus-files-%d" % count), count)
        warm(src)
        corpus = "files-%d" % count
        cells = [str(count), fmt_bytes(tree_bytes(src))]
        note = ""
        try:
            m = bench.zembra_pack(corpus, src)
            cells += ["%.2f" % m.wall, fmt_bytes(m.rss_kib * 1024)]
            r = bench.zembra_restore(corpus, src)
            cells += ["%.2f" % r.wall, fmt_bytes(r.rss_kib * 1024)]
        except Failed as f:
            cells += ["%.2f" % f.wall, fmt_bytes(f.rss_kib * 1024), "–", "–"]
            note = "pack refused: " + f.err.strip().splitlines()[-1].split(": ", 1)[-1]
        bench._clean(bench.o(corpus, "zembra.blob"))
        lines.append("| %s | %s |" % (" | ".join(cells), note))
        print("memory %d files done" % count, file=sys.stderr, flush=True)
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------------------------


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--driver", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--work", default=os.environ.get("ZEMBRA_BENCH_DIR", ""),
                    help="where corpora and outputs go (default: $TMPDIR/zembra-bench)")
    ap.add_argument("--scale", type=float, default=float(os.environ.get("ZEMBRA_BENCH_SCALE", "1")),
                    help="corpus size factor (1: 1 GB mixed, 100k small files, 1 GiB file, 200 repositories)")
    ap.add_argument("--small", action="store_true", help="same as --scale 0.1 --rounds 3")
    ap.add_argument("--rounds", type=int, default=int(os.environ.get("ZEMBRA_BENCH_ROUNDS", "5")))
    ap.add_argument("--corpora", default="mixed,small,big,repos,files",
                    help="comma-separated subset of mixed,small,big,repos,files (files: the memory table)")
    ap.add_argument("--keep", action="store_true", help="keep the outputs of the last round")
    args = ap.parse_args()
    if args.small:
        args.scale, args.rounds = 0.1, min(args.rounds, 3)
    work = Path(args.work or os.path.join(os.environ.get("TMPDIR", "/tmp"), "zembra-bench")).resolve()
    work.mkdir(parents=True, exist_ok=True)
    chosen = args.corpora.split(",")

    s = args.scale
    makers = {
        "mixed": lambda: make_mixed(work / "corpus-mixed", int(1000 * 1000 * 1000 * s)),
        "small": lambda: make_small(work / "corpus-small", int(100_000 * s)),
        "big": lambda: make_big(work / "corpus-big", int((1 << 30) * s) // MiB * MiB),
        "repos": lambda: make_repos(work / "corpus-repos", max(1, int(200 * s))),
    }
    memory_counts = [max(1, int(n * s)) for n in (100_000, 500_000, 1_000_000)] if "files" in chosen else []
    chosen = [c for c in chosen if c != "files"]
    start_load = load_text()
    corpora = {}
    for name in chosen:
        t = time.monotonic()
        print("corpus %s ..." % name, end="", flush=True, file=sys.stderr)
        corpora[name] = makers[name]()
        print(" %s in %.0f s" % (fmt_bytes(tree_bytes(corpora[name])), time.monotonic() - t), file=sys.stderr)

    bench = Bench(args, work, corpora)
    for tool in ("age", "restic", "borg"):
        if not bench.have[tool]:
            print("%s is not installed: its rows are skipped" % tool, file=sys.stderr)
    shutil.rmtree(work / "home", ignore_errors=True)
    (work / "home").mkdir()


    pack_rows = {c: {} for c in corpora if c != "repos"}
    restore_rows = {c: {} for c in corpora if c != "repos"}
    scan_rows = {}
    bench.start_server()
    memory_report = ""
    try:
        for r in range(args.rounds):
            print("round %d/%d" % (r + 1, args.rounds), file=sys.stderr, flush=True)
            for corpus, src in corpora.items():
                if corpus == "repos":
                    wall, cpu, rss, out = measured([bench.driver, "scan", src], env=bench.env)
                    scan_rows.setdefault("zembra scan (discovery + capture)", []).append(
                        Measure(wall, cpu, rss, 0, driver_phases(out)))
                    continue
                # Every pack starts with the corpus in the page cache: borg drops the files it read from it, and the
                # tools before may have pushed it out. The order turns each round so that no tool always runs first.
                for name, fn in rotated(bench.tools(Bench.PACK_TOOLS), r):
                    warm(src)
                    pack_rows[corpus].setdefault(name, []).append(fn(corpus, src))
                for name, fn in rotated(bench.tools(Bench.RESTORE_TOOLS), r):
                    restore_rows[corpus].setdefault(name, []).append(fn(corpus, src))
        if memory_counts:
            memory_report = memory_runs(bench, work, memory_counts)
    finally:
        bench.stop_server()

    labels = {"mixed": "mixed tree", "small": "small files", "big": "one large half-random file"}
    report = ["## Benchmark (scale %g, %d rounds, %d cores; medians, ratios of wall time per round)"
              % (s, args.rounds, os.cpu_count()),
              "",
              "Load average (1 / 5 / 15 min) at the start: %s; at the end: %s." % (start_load, load_text())]
    for corpus in pack_rows:
        size = fmt_bytes(tree_bytes(corpora[corpus]))
        report.append(table("pack: %s (%s)" % (labels[corpus], size), pack_rows[corpus],
                            [("limit", "tar | zstd -3 -T0  [limit]"),
                             ("pipeline", "tar | zstd -3 -T1 | age  [pipeline]")]))
        report.append(table("restore: %s (%s)" % (labels[corpus], size), restore_rows[corpus],
                            [("pipeline", "age -d | zstd -d | tar -x  [pipeline]"), ("zstd -d", "zstd -d  [plain]")]))
    if scan_rows:
        report.append(table("scan: %d repositories" % max(1, int(200 * s)), scan_rows, []))
    if memory_report:
        report.append(memory_report)
    print("\n".join(report))
    if not args.keep:
        shutil.rmtree(work / "out", ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
