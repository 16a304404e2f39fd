#!/usr/bin/env python3
"""The include and import checks on small trees: a circle is found and named
with its lines, a clean tree passes, and the interface's import forms resolve
to the files the bundler would load."""

from __future__ import annotations

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[2] / "tools" / "layers"
sys.path.insert(0, str(TOOLS))
import check_imports  # noqa: E402
import check_includes  # noqa: E402


def write_tree(root: Path, files: dict[str, str]) -> None:
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def run(script: str, root: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, str(TOOLS / script), str(root)],
                          capture_output=True, text=True, check=False)


class IncludeCheck(unittest.TestCase):
    def test_circle_fails_and_names_the_upward_line(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            write_tree(root, {
                "top/a.cpp": '#include "top/a.hpp"\n#include "low/b.hpp"\n#include "low/c.hpp"\n',
                "top/a.hpp": "#pragma once\n",
                "low/b.hpp": '#pragma once\n#include <vector>\n#include "top/a.hpp"\n',
                "low/c.hpp": '#pragma once\n#include "generated/missing.hpp"\n',
            })
            result = run("check_includes.py", root)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn("circle between folders (from the top down): top, low", result.stdout)
            self.assertIn("low -> top", result.stdout)
            self.assertIn("low/b.hpp:3: top/a.hpp", result.stdout)
            self.assertNotIn("top -> low\n", result.stdout)

    def test_tree_without_circle_passes(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            write_tree(root, {
                "a/x.cpp": '#include "b/y.hpp"\n#include "c/z.hpp"\n',
                "b/y.hpp": '#include "c/z.hpp"\n',
                "c/z.hpp": '#include "c/w.hpp"\n',  # within one folder: no edge
                "c/w.hpp": "",
            })
            result = run("check_includes.py", root)
            self.assertEqual(result.returncode, 0, result.stdout)
            floors = check_includes.build_graph(root).floors()
            self.assertEqual(floors, {"a": 2, "b": 1, "c": 0})

    def test_three_folder_circle_is_one_group(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            write_tree(root, {
                "a/x.hpp": '#include "b/y.hpp"\n',
                "b/y.hpp": '#include "c/z.hpp"\n',
                "c/z.hpp": '#include "a/x.hpp"\n',
                "d/q.hpp": '#include "a/x.hpp"\n',
            })
            self.assertEqual(check_includes.build_graph(root).circles(), [["a", "b", "c"]])


class ImportCheck(unittest.TestCase):
    def test_import_forms_resolve_to_files(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            write_tree(root, {
                "lib/store.svelte.ts": "", "lib/util.ts": "", "lib/index.ts": "",
                "lib/View.svelte": "", "lib/raw.js": "", "pages/blocks/a.html": "",
            })
            cases = [
                ("./lib/store.svelte", "lib/store.svelte.ts"),
                ("./lib/util", "lib/util.ts"),
                ("./lib/util.js", "lib/util.ts"),
                ("./lib", "lib/index.ts"),
                ("./lib/View.svelte", "lib/View.svelte"),
                ("./lib/raw.js?raw", "lib/raw.js"),
                ("../outside", None),
                ("./lib/missing", None),
            ]
            for specifier, expected in cases:
                with self.subTest(specifier=specifier):
                    self.assertEqual(check_imports.resolve(root, "main.ts", specifier), expected)

    def test_every_import_form_makes_an_edge(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            write_tree(root, {
                "views/Page.svelte": '<script lang="ts">\n  import {\n    a,\n  } from "../stores/a";\n'
                                     '  import type { B } from "../types/b";\n</script>\n',
                "stores/a.ts": 'export * from "../model/c";\nconst d = () => import("../lazy/d");\n'
                               'import "../styles/e.css";\n',
                "model/c.ts": 'const all = import.meta.glob(["./parts/*.html"]);\n',
                "model/parts/p.html": "", "types/b.ts": "", "lazy/d.ts": "", "styles/e.css": "",
            })
            graph = check_imports.build_graph(root)
            self.assertEqual(sorted(graph.edges), [
                ("model", "model/parts"), ("stores", "lazy"), ("stores", "model"),
                ("stores", "styles"), ("views", "stores"), ("views", "types")])
            self.assertEqual(graph.edges[("views", "stores")][0].line, 4)  # the line naming the file

    def test_circle_fails(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            write_tree(root, {
                "stores/cms.svelte.ts": 'import { load } from "../editor/loaders";\n',
                "editor/loaders.ts": 'import { cms } from "../stores/cms.svelte";\n',
            })
            result = run("check_imports.py", root)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn("these imports run upward", result.stdout)


if __name__ == "__main__":
    unittest.main()
