#!/usr/bin/env python3
"""The isolation benchmark: a mixed tree imported in-process, in worker
processes, and indexed for the first time in worker processes.

The tree: directories of 100 files, 45 notes, 5 small pictures and 50 plain
files (text no importer serves, half of them named so that their bytes are
looked at); notes and pictures are hard links to the corpus's. 300,000 files
(3,000 with --small).

Figures, medians of RUNS, every command once a round:
- `import -q -j N TREE`, in-process (the ceiling, no goal);
- the same with `--isolate`, against the in-process run (<= 1.3x), and its
  CPU time (user and system, the workers' and helpers' too) against the
  in-process run's (no goal: the part of the ratio that is work, not waiting);
- a first `index -q -j N` of the tree (worker processes, its default),
  against the isolated import (<= 1.25x).
With a base build (`--base BUILD`) its metahost runs the same commands in the
same rounds, so that before and after are measured side by side.

Run by bench/run; on its own: bench/isolation_bench.py BUILD CORPUS [--base BUILD] [--runs N] [--jobs N] [--small].
"""
import argparse
import os
import subprocess
import sys

from index_bench import Case, fmt, remove_db, row

PER_DIRECTORY = (("note", 45), ("picture", 5), ("plain", 50))


def plain_text(n):
    """A plain file's bytes: a few lines of text, different for each file."""
    words = ("alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta")
    lines = [" ".join(words[(n + i * k) % len(words)] for k in range(1, 8)) for i in range(1 + n % 12)]
    return ("\n".join(lines) + f"\n{n}\n").encode()


def plain_name(n):
    # Half are typed by their names, half by their first bytes.
    return f"plain-{n:06d}.txt" if n % 2 == 0 else f"plain-{n:06d}"


def mixed_tree(corpus, root, files):
    """Makes the tree once (a stamp marks it whole); answers its file count."""
    stamp = root + f".{files}.done"
    if os.path.exists(stamp):
        return files
    print(f"making the mixed tree of {files:,} files in {root}", flush=True)
    subprocess.run(["rm", "-rf", root], check=True)
    with open(os.path.join(corpus, "notes.list")) as f:
        notes = [line.rstrip("\n") for line in f if line.strip()]
    with open(os.path.join(corpus, "pictures.list")) as f:
        pictures = [line.rstrip("\n") for line in f if line.strip()]
    # Small pictures: the smallest tenth of the corpus's.
    pictures = sorted(pictures, key=os.path.getsize)[: max(1, len(pictures) // 10)]
    counters = {"note": 0, "picture": 0, "plain": 0}
    for d in range(files // 100):
        directory = os.path.join(root, f"{d:05d}")
        os.makedirs(directory)
        for kind, count in PER_DIRECTORY:
            for _ in range(count):
                n = counters[kind]
                counters[kind] += 1
                if kind == "plain":
                    with open(os.path.join(directory, plain_name(n)), "wb") as f:
                        f.write(plain_text(n))
                    continue
                source = notes[n % len(notes)] if kind == "note" else pictures[n % len(pictures)]
                os.link(source, os.path.join(directory, f"{kind}-{n:06d}{os.path.splitext(source)[1]}"))
    open(stamp, "w").close()
    return files


def cases_for(build, tree, work, tag, jobs):
    metahost = os.path.join(build, "bin", "metahost")
    # The build's own importers, which a build copied without its CMake
    # cache does not find by itself.
    common = ["--plugins", os.path.join(build, "plugins"), "-q", "--plugin-output=discard", "-j", str(jobs)]
    db = os.path.join(work, f"first-{tag}.db")
    ok = (0, 1)  # import exits 1 on the corpus's files that fail; the index stores them
    return {
        "in-process": Case([metahost, "import", *common, tree], ok=ok),
        "isolated": Case([metahost, "import", *common, "--isolate", tree], ok=ok),
        "index": Case([metahost, "index", *common, "--db", db, tree], before=lambda: remove_db(db), ok=ok),
    }


def run(build, corpus, runs=3, jobs=None, small=False, base=None):
    """Prints the figures; answers the problems (empty when everything ran)."""
    jobs = jobs or len(os.sched_getaffinity(0))
    tree = os.path.join(corpus, "mixed")
    count = mixed_tree(corpus, tree, 3000 if small else 300000)
    work = os.path.join(corpus, "isolation-bench")
    os.makedirs(work, exist_ok=True)
    builds = {"": build}
    if base:
        builds["base "] = base
    sets = {tag: cases_for(b, tree, work, tag.strip() or "this", jobs) for tag, b in builds.items()}
    for _ in range(runs):
        for cases in sets.values():
            for c in cases.values():
                c.run()
    print()
    print(f"isolation (a mixed tree of {count:,} files: 45% notes, 5% small pictures, 50% plain files; "
          f"{runs} rounds, medians; -j {jobs})")
    print(f"  {'case':<46} {'metahost':>10} {'reference':>26} {'ratio':>7}   goal")
    for tag, cases in sets.items():
        inp, iso, idx = (cases[k].wall() for k in ("in-process", "isolated", "index"))
        print(f"  {tag + 'import -q, in-process (the ceiling)':<46} {fmt(inp):>10}")
        row(f"{tag}import -q --isolate", iso, "in-process", inp, 1.3)
        row(f"{tag}  its CPU time (user + system)", cases["isolated"].cpu(), "in-process",
            cases["in-process"].cpu(), None)
        row(f"{tag}first index (worker processes)", idx, "import --isolate", iso, 1.25)
        if tag:
            mine = sets[""]
            row("this / base, import -q --isolate", mine["isolated"].wall(), "base", iso, None)
            row("this / base, first index", mine["index"].wall(), "base", idx, None)
    return [c.broken for cases in sets.values() for c in cases.values() if c.broken]


def bench_main(description, run_bench):
    """The command line of a bench over a mixed tree: BUILD CORPUS [--base
    BUILD] [--runs N] [--jobs N] [--small]; exit 1 when a run could not be made."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("build")
    p.add_argument("corpus")
    p.add_argument("--base", help="a build of the base commit, measured side by side")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--jobs", type=int)
    p.add_argument("--small", action="store_true")
    a = p.parse_args()
    problems = run_bench(os.path.abspath(a.build), os.path.abspath(a.corpus), a.runs, a.jobs, a.small,
                         os.path.abspath(a.base) if a.base else None)
    for problem in problems:
        print(f"could not run: {problem}", file=sys.stderr)
    return 1 if problems else 0


def main():
    return bench_main("Isolation benchmark on a mixed tree.", run)


if __name__ == "__main__":
    sys.exit(main())
