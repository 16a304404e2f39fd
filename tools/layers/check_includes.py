#!/usr/bin/env python3
"""Checks that no #include of the C++ sources runs from a folder to one above
it and that no folders include each other in a circle.

    tools/layers/check_includes.py [--floors] [SOURCE_ROOT]

SOURCE_ROOT defaults to src/ beside this script's tools/ folder. Only quoted
includes that name a file under SOURCE_ROOT ("area/file.hpp") count; a file's
folder is its directory relative to SOURCE_ROOT. --floors prints each folder's
floor as well. Exits 1 when there is a circle, 2 on a usage error.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from folder_graph import FolderGraph, Use, run_check  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".ipp"}


def folder_of(relative: Path) -> str:
    parent = relative.parent.as_posix()
    return "." if parent in ("", ".") else parent


def build_graph(root: Path) -> FolderGraph:
    graph = FolderGraph()
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(root)
        graph.folders.add(folder_of(relative))
        for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(text)
            if not match:
                continue
            target = Path(match.group(1))
            if not (root / target).is_file():
                continue  # a system header or a generated file
            graph.add(folder_of(relative), folder_of(target),
                      Use(relative.as_posix(), number, target.as_posix()))
    return graph


def main() -> int:
    return run_check(__doc__.splitlines()[0], Path(__file__).resolve().parents[2] / "src", "#include", build_graph)


if __name__ == "__main__":
    sys.exit(main())
