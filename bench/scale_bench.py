#!/usr/bin/env python3
"""The index at scale: first indexes of mixed trees of growing size.

The trees are the isolation benchmark's (directories of 100 files: 45 notes,
5 small pictures, 50 plain files), of three sizes. Figures, medians of RUNS,
every command once a round (with --base, the base build's beside it in the
same rounds):
- files per second of a first index (worker processes, all cores) of the
  largest tree against the smallest (goal: at least 0.9x);
- a first index of the middle tree on all cores against `-j 2` (goal: at
  most 0.6x the time);
- a re-index of the middle tree with nothing changed against
  `find TREE -printf '%s %T@ %C@ %i\\n'` (goal: at most 2x).

Run by bench/run; on its own: bench/scale_bench.py BUILD CORPUS [--base BUILD] [--runs N] [--jobs N] [--small].
"""
import os
import sys

from index_bench import Case, fmt, remove_db, row
from isolation_bench import bench_main, mixed_tree

SIZES = (30_000, 300_000, 1_000_000)
SMALL_SIZES = (1_000, 3_000, 10_000)


def tree_of(corpus, files):
    # The isolation benchmark's tree of 300,000 (3,000 small) files is this one's too.
    name = "mixed" if files in (300_000, 3_000) else f"mixed-{files}"
    return os.path.join(corpus, name)


def cases_for(build, corpus, sizes, work, tag, jobs):
    # The build's own importers, which a build copied without its CMake
    # cache does not find by itself.
    index_command = [os.path.join(build, "bin", "metahost"), "index", "--plugins", os.path.join(build, "plugins"),
                     "-q", "--plugin-output=discard"]
    ok = (0, 1)  # the corpus's files that fail to import are stored all the same

    def index(files, j, db):
        argv = [*index_command, "-j", str(j), "--db", db, tree_of(corpus, files)]
        return Case(argv, before=lambda: remove_db(db), ok=ok)

    middle = sizes[1]
    cases = {f"first-{n}": index(n, jobs, os.path.join(work, f"{tag}-{n}.db")) for n in sizes}
    cases["first-j2"] = index(middle, 2, os.path.join(work, f"{tag}-j2.db"))
    kept = os.path.join(work, f"{tag}-kept.db")
    cases["rerun"] = Case([*index_command, "-j", str(jobs), "--db", kept, tree_of(corpus, middle)], ok=ok)
    return cases, kept


def run(build, corpus, runs=3, jobs=None, small=False, base=None):
    """Prints the figures; answers the problems (empty when everything ran)."""
    jobs = jobs or len(os.sched_getaffinity(0))
    sizes = SMALL_SIZES if small else SIZES
    for n in sizes:
        mixed_tree(corpus, tree_of(corpus, n), n)
    work = os.path.join(corpus, "scale-bench")
    os.makedirs(work, exist_ok=True)
    builds = {"": build} | ({"base ": base} if base else {})
    sets = {}
    for tag, b in builds.items():
        cases, kept = cases_for(b, corpus, sizes, work, tag.strip() or "this", jobs)
        remove_db(kept)
        made = Case(cases["rerun"].argv, ok=cases["rerun"].ok)
        made.run()  # the index the re-runs find unchanged
        if made.broken:
            return [made.broken]
        sets[tag] = cases
    find = Case(["find", tree_of(corpus, sizes[1]), "-printf", "%s %T@ %C@ %i\\n"])
    for _ in range(runs):
        find.run()
        for cases in sets.values():
            for c in cases.values():
                c.run()
    print()
    print(f"the index at scale (mixed trees of {', '.join(f'{n:,}' for n in sizes)} files; "
          f"{runs} rounds, medians; -j {jobs})")
    print(f"  {'case':<46} {'metahost':>10} {'reference':>26} {'ratio':>7}   goal")
    small_n, middle, large_n = sizes
    for tag, cases in sets.items():
        for n in sizes:
            wall = cases[f"first-{n}"].wall()
            rate = f"{n / wall:,.0f} files/s" if wall else "n/a"
            print(f"  {tag + f'first index, {n:,} files':<46} {fmt(wall):>10} {rate:>26}")
        lo, hi = cases[f"first-{small_n}"].wall(), cases[f"first-{large_n}"].wall()
        # Files per second of the large tree over the small one's.
        scale = (large_n / hi) / (small_n / lo) if lo and hi else None
        shown = "n/a" if scale is None else f"{scale:.2f}x"
        verdict = "" if scale is None else ("met" if scale >= 0.9 else "NOT met")
        print(f"  {tag + f'files/s, {large_n:,} against {small_n:,}':<46} {'':>10} {'':>26} {shown:>7}   >= 0.9x {verdict}")
        row(f"{tag}first index {middle:,}, -j {jobs}", cases[f"first-{middle}"].wall(), "-j 2",
            cases["first-j2"].wall(), 0.6)
        row(f"{tag}re-index {middle:,}, nothing changed", cases["rerun"].wall(), "find -printf", find.wall(), 2)
    if base:
        mine, theirs = sets[""], sets["base "]
        for n in sizes:
            row(f"this / base, first index, {n:,} files", mine[f"first-{n}"].wall(), "base",
                theirs[f"first-{n}"].wall(), None)
        row("this / base, re-index nothing changed", mine["rerun"].wall(), "base", theirs["rerun"].wall(), None)
    return [c.broken for cases in sets.values() for c in cases.values() if c.broken] + ([find.broken] if find.broken else [])


def main():
    return bench_main("First indexes of mixed trees of growing size.", run)


if __name__ == "__main__":
    sys.exit(main())
