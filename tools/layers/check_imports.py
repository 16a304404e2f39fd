#!/usr/bin/env python3
"""Checks that no import of the interface's sources runs from a folder to one
above it and that no folders import each other in a circle.

    tools/layers/check_imports.py [--floors] [SOURCE_ROOT]

SOURCE_ROOT defaults to ui/src/ beside this script's tools/ folder. Relative
imports count (static, dynamic, re-exports, `import type` and the folders an
`import.meta.glob` reads); packages do not. A file's folder is its directory
relative to SOURCE_ROOT ("." for the files at the top). --floors prints each
folder's floor as well. Exits 1 when there is a circle, 2 on a usage error.
"""

from __future__ import annotations

import posixpath
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from folder_graph import FolderGraph, Use, run_check  # noqa: E402

SOURCE_SUFFIXES = (".ts", ".js", ".mjs", ".svelte")
# `from "./x"`, `import "./x"`, `import("./x")`, `export ... from "./x"`.
IMPORT = re.compile(r"""(?:\bfrom|\bimport)\s*\(?\s*(['"])(\.{1,2}/[^'"]*)\1""")
GLOB = re.compile(r"import\.meta\.glob\s*\(([^)]*)\)", re.S)
GLOB_PATTERN = re.compile(r"""(['"])(\.{1,2}/[^'"]*)\1""")
# How a bare specifier names a file: as written, then with the suffixes the
# bundler tries, then as a folder's index.
CANDIDATE_ENDINGS = ("", ".ts", ".js", ".svelte", ".svelte.ts", "/index.ts", "/index.js")


def folder_of(relative: str) -> str:
    parent = posixpath.dirname(relative)
    return parent or "."


def resolve(root: Path, importer: str, specifier: str) -> str | None:
    """The imported file relative to root, or None when it lies outside root
    or names no file there."""
    specifier = specifier.split("?", 1)[0]
    joined = posixpath.normpath(posixpath.join(posixpath.dirname(importer), specifier))
    if joined.startswith(".."):
        return None
    candidates = [joined + ending for ending in CANDIDATE_ENDINGS]
    if joined.endswith(".js"):  # TypeScript sources are imported by their output name
        candidates.append(joined[:-3] + ".ts")
    for candidate in candidates:
        if (root / candidate).is_file():
            return candidate
    return None


def line_of(text: str, offset: int) -> int:
    return text.count("\n", 0, offset) + 1


def build_graph(root: Path) -> FolderGraph:
    graph = FolderGraph()
    for path in sorted(root.rglob("*")):
        if not path.is_file() or not path.name.endswith(SOURCE_SUFFIXES):
            continue
        importer = path.relative_to(root).as_posix()
        graph.folders.add(folder_of(importer))
        text = path.read_text(encoding="utf-8")
        for match in IMPORT.finditer(text):
            target = resolve(root, importer, match.group(2))
            if target is None:
                continue
            graph.add(folder_of(importer), folder_of(target),
                      Use(importer, line_of(text, match.start()), target))
        for call in GLOB.finditer(text):
            for pattern in GLOB_PATTERN.finditer(call.group(1)):
                folder = posixpath.normpath(
                    posixpath.join(posixpath.dirname(importer), posixpath.dirname(pattern.group(2))))
                if folder.startswith("..") or not (root / folder).is_dir():
                    continue
                graph.add(folder_of(importer), folder or ".",
                          Use(importer, line_of(text, call.start()), pattern.group(2)))
    return graph


def main() -> int:
    return run_check(__doc__.splitlines()[0], Path(__file__).resolve().parents[2] / "ui" / "src", "import", build_graph)


if __name__ == "__main__":
    sys.exit(main())
