#!/usr/bin/env python3
"""Writes a C++ source holding every file of the built front end (dist/) with its path and media type."""
import pathlib
import sys

MIME = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".woff2": "font/woff2",
    ".txt": "text/plain; charset=utf-8",
}


def main() -> int:
    dist, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    if not (dist / "index.html").is_file():
        print(f"embed_assets: {dist}/index.html is missing; build the front end first", file=sys.stderr)
        return 1
    files = sorted(p for p in dist.rglob("*") if p.is_file())
    lines = ['#include "assets.hpp"', "", "namespace zembra::gtk {", "", "namespace {", ""]
    entries = []
    for i, path in enumerate(files):
        rel = "/" + path.relative_to(dist).as_posix()
        mime = MIME.get(path.suffix.lower(), "application/octet-stream")
        data = path.read_bytes()
        body = ",".join(str(b) for b in data) or "0"
        lines.append(f"constexpr unsigned char asset{i}[] = {{{body}}};")
        entries.append(f'    {{"{rel}", "{mime}", {{asset{i}, {len(data)}}}}},')
    lines += ["", "}  // namespace", "", "std::span<const Asset> embedded_assets() {",
              "    static const Asset assets[] = {", *entries, "    };", "    return assets;", "}", "",
              "}  // namespace zembra::gtk", ""]
    text = "\n".join(lines)
    if not out.exists() or out.read_text() != text:
        out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
