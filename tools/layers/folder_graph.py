"""The folder graph shared by the include and import checks.

A folder uses another when one of its files includes or imports a file of the
other. A folder stands above every folder it uses, directly or through others,
so an include that runs from a folder up to one above it is exactly an edge
that closes a circle. The check reports each circle (a strongly connected
group of folders) with the lines that make it, the folder pairs with the fewest
lines first: those are usually the includes that run the wrong way.
"""

from __future__ import annotations

import argparse
import sys
from collections import defaultdict
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable


@dataclass
class Use:
    file: str  # the including file, relative to the checked root
    line: int
    target: str  # the included file, relative to the checked root


@dataclass
class FolderGraph:
    # (from folder, to folder) -> the lines that make that edge
    edges: dict[tuple[str, str], list[Use]] = field(default_factory=lambda: defaultdict(list))
    folders: set[str] = field(default_factory=set)

    def add(self, from_folder: str, to_folder: str, use: Use) -> None:
        self.folders.update((from_folder, to_folder))
        if from_folder != to_folder:
            self.edges[(from_folder, to_folder)].append(use)

    def successors(self) -> dict[str, list[str]]:
        following: dict[str, list[str]] = {folder: [] for folder in self.folders}
        for source, target in self.edges:
            following[source].append(target)
        for targets in following.values():
            targets.sort()
        return following

    def circles(self) -> list[list[str]]:
        """Every group of two or more folders that reach each other, sorted."""
        following = self.successors()
        index_of: dict[str, int] = {}
        low: dict[str, int] = {}
        stack: list[str] = []
        on_stack: set[str] = set()
        groups: list[list[str]] = []
        counter = 0
        # Iterative Tarjan, so that a deep graph cannot overflow Python's stack.
        for root in sorted(self.folders):
            if root in index_of:
                continue
            work = [(root, 0)]
            while work:
                folder, next_child = work.pop()
                if next_child == 0:
                    index_of[folder] = low[folder] = counter
                    counter += 1
                    stack.append(folder)
                    on_stack.add(folder)
                children = following[folder]
                if next_child < len(children):
                    work.append((folder, next_child + 1))
                    child = children[next_child]
                    if child not in index_of:
                        work.append((child, 0))
                    elif child in on_stack:
                        low[folder] = min(low[folder], index_of[child])
                    continue
                if low[folder] == index_of[folder]:
                    group = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        group.append(member)
                        if member == folder:
                            break
                    if len(group) > 1:
                        groups.append(sorted(group))
                if work:
                    parent = work[-1][0]
                    low[parent] = min(low[parent], low[folder])
        return sorted(groups)

    def floors(self) -> dict[str, int]:
        """Each folder's floor: 0 for a folder that uses none, else one above
        the highest folder it uses. Folders in a circle share the circle's floor."""
        following = self.successors()
        group_of = {folder: folder for folder in self.folders}
        for group in self.circles():
            for member in group:
                group_of[member] = group[0]
        floor: dict[str, int] = {}

        def floor_of(folder: str, seen: frozenset[str]) -> int:
            if folder in floor:
                return floor[folder]
            highest = -1
            for child in following[folder]:
                if group_of[child] == group_of[folder] or child in seen:
                    continue
                highest = max(highest, floor_of(child, seen | {folder}))
            floor[folder] = highest + 1
            return floor[folder]

        sys.setrecursionlimit(max(sys.getrecursionlimit(), 10000))
        for folder in sorted(self.folders):
            floor_of(folder, frozenset())
        return floor


def upward_order(graph: FolderGraph, group: list[str]) -> list[str]:
    """The members of a circle from the top floor down, chosen so that the
    includes running upward against that order are few (the greedy order of
    Eades, Lin and Smyth, weighted by the number of lines of each pair)."""
    members = set(group)
    weight = {pair: len(uses) for pair, uses in graph.edges.items()
              if pair[0] in members and pair[1] in members}
    left = set(group)
    top: list[str] = []
    bottom: list[str] = []

    def outgoing(folder: str) -> int:
        return sum(w for (a, b), w in weight.items() if a == folder and b in left)

    def incoming(folder: str) -> int:
        return sum(w for (a, b), w in weight.items() if b == folder and a in left)

    while left:
        changed = True
        while changed:
            changed = False
            for folder in sorted(left):
                if outgoing(folder) == 0:  # uses nothing that is left: lowest
                    bottom.insert(0, folder)
                    left.discard(folder)
                    changed = True
                elif incoming(folder) == 0:  # nothing left uses it: highest
                    top.append(folder)
                    left.discard(folder)
                    changed = True
        if left:
            chosen = max(sorted(left), key=lambda f: outgoing(f) - incoming(f))
            top.append(chosen)
            left.discard(chosen)
    return improved(top + bottom, weight)


def upward_weight(order: list[str], weight: dict[tuple[str, str], int]) -> int:
    position = {folder: index for index, folder in enumerate(order)}
    return sum(w for (a, b), w in weight.items() if position[a] > position[b])


def improved(order: list[str], weight: dict[tuple[str, str], int]) -> list[str]:
    """Moves single folders to the place that lowers the upward lines most,
    until no move helps (circles are small: a few dozen folders at most)."""
    best = upward_weight(order, weight)
    changed = True
    while changed:
        changed = False
        for folder in list(order):
            rest = [member for member in order if member != folder]
            for place in range(len(order)):
                trial = rest[:place] + [folder] + rest[place:]
                cost = upward_weight(trial, weight)
                if cost < best:
                    order, best, changed = trial, cost, True
                    break
    return order


def report(graph: FolderGraph, what: str, show_floors: bool) -> int:
    """Prints the circles (and, when asked, each folder's floor); answers the
    exit status: 0 when there is no circle, 1 otherwise."""
    if show_floors:
        floors = graph.floors()
        for folder in sorted(graph.folders, key=lambda name: (-floors[name], name)):
            print(f"{floors[folder]:3}  {folder}")
        print()
    groups = graph.circles()
    if not groups:
        print(f"no {what} runs from a folder to one above it; no circle between folders "
              f"({len(graph.folders)} folders, {len(graph.edges)} folder pairs)")
        return 0
    for group in groups:
        order = upward_order(graph, group)
        position = {folder: index for index, folder in enumerate(order)}
        upward = sorted((pair for pair in graph.edges
                         if pair[0] in position and pair[1] in position
                         and position[pair[0]] > position[pair[1]]),
                        key=lambda pair: (position[pair[1]], pair))
        print(f"circle between folders (from the top down): {', '.join(order)}")
        print(f"  these {what}s run upward; moving them (or what they name) ends the circle:")
        for source, target in upward:
            print(f"  {source} -> {target}")
            for use in graph.edges[(source, target)]:
                print(f"      {use.file}:{use.line}: {use.target}")
    print(f"\n{len(groups)} circle(s) between folders: an {what} runs from a folder "
          f"to one above it")
    return 1


def run_check(description: str, default_root: Path, what: str,
              build_graph: Callable[[Path], FolderGraph]) -> int:
    """The command line both checks share: [--floors] [SOURCE_ROOT]."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("root", nargs="?", default=str(default_root))
    parser.add_argument("--floors", action="store_true", help="print each folder's floor")
    arguments = parser.parse_args()
    root = Path(arguments.root)
    if not root.is_dir():
        print(f"not a folder: {root}", file=sys.stderr)
        return 2
    return report(build_graph(root), what, arguments.floors)
