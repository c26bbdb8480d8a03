#!/usr/bin/env python3
"""The index benchmark: metahost index and search on the benchmark corpus.

Figures, each beside its reference, measured in one run (medians of RUNS):
- first index of the corpus's pictures and notes against `metahost import
  --json -o /dev/null` over the same tree, with the same -j and the same
  isolation (worker processes, the index's default; and both in-process);
- a re-index of a copy of the notes after every note changed (touched)
  against the first index of the same copy, both in-process: what a
  changed file costs against a new one (with the base build's beside it);
- a re-index with nothing changed against `find TREE -printf '%s %T@ %C@ %i\\n'`;
  and its peak memory for ten times the files (the corpus given again as hard
  links under other names) against the pictures alone;
- searches over the index of ten times the files (a word query and a numeric
  range query) against SQLite's own shell running the same SQL on the same
  database, both as whole processes;
- a search returning every picture as --json, as a whole process;
- a count of the files of one outcome (status:declined) over the large index
  against the same over the corpus's, with the base build's metahost beside
  it when one is given (on indexes it makes itself);
- the index's size per file;
- `index --check` over an index of ten times the files against the same
  over the smaller one (CHECK_FILES: the corpus's notes linked as often as
  it takes), with the base build's beside it when one is given.

Run by bench/run; on its own: bench/index_bench.py BUILD CORPUS [--runs N] [--jobs N] [--base BUILD].
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

COPIES = 5  # the large tree: the corpus five times over, ten times the pictures
# The indexes index --check reads: about this many files, ten times apart.
CHECK_FILES = (30_000, 300_000)


def timed(argv, stdout=subprocess.DEVNULL):
    """Wall seconds, max RSS in KiB, exit code and CPU seconds (user and
    system, with the children it waited for) of one child process."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_maxrss, os.waitstatus_to_exitcode(status), usage.ru_utime + usage.ru_stime


class Case:
    """One command, run once a round; keeps the rounds' times and memory."""

    def __init__(self, argv, before=None, ok=(0,)):
        self.argv, self.before, self.ok = argv, before, ok
        self.times, self.rss, self.cpus = [], [], []
        self.broken = None

    def run(self):
        if self.broken:
            return
        if self.before:
            self.before()
        wall, rss, rc, cpu = timed(self.argv)
        if rc not in self.ok:
            self.broken = f"{' '.join(self.argv[:3])}...: exit status {rc}"
            return
        self.times.append(wall)
        self.rss.append(rss)
        self.cpus.append(cpu)

    def wall(self):
        return statistics.median(self.times) if self.times else None

    def cpu(self):
        """The median CPU time: on a machine shared with other work the wall
        time follows what the others leave, the CPU time much less."""
        return statistics.median(self.cpus) if self.cpus else None


def remove_db(db):
    for suffix in ("", "-wal", "-shm"):
        try:
            os.remove(db + suffix)
        except FileNotFoundError:
            pass


def linked_tree(corpus, root):
    """The corpus's pictures and notes COPIES times under `root`, as hard links."""
    stamp = root + ".done"
    if os.path.exists(stamp):
        return
    shutil.rmtree(root, ignore_errors=True)
    for c in range(COPIES):
        for kind in ("pictures", "notes"):
            src = os.path.join(corpus, kind)
            for d, _, names in os.walk(src):
                dest = os.path.join(root, f"copy{c}", kind, os.path.relpath(d, src))
                os.makedirs(dest, exist_ok=True)
                for n in names:
                    os.link(os.path.join(d, n), os.path.join(dest, n))
    open(stamp, "w").close()


def notes_tree(corpus, root, files):
    """The corpus's notes linked under `root` as often as makes about `files` files."""
    stamp = f"{root}.done"
    if os.path.exists(stamp):
        return
    shutil.rmtree(root, ignore_errors=True)
    src = os.path.join(corpus, "notes")
    notes = [os.path.join(d, n) for d, _, names in os.walk(src) for n in names]
    for c in range(max(1, round(files / len(notes)))):
        for note in notes:
            dest = os.path.join(root, f"copy{c:04d}", os.path.relpath(note, src))
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            os.link(note, dest)
    open(stamp, "w").close()


def copied_tree(src, root):
    """A copy of `src` at `root`, whose files may be touched without touching the corpus."""
    stamp = root + ".done"
    if not os.path.exists(stamp):
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree(src, root)
        open(stamp, "w").close()


def touch_all(root):
    """Gives every file under `root` a new modification time."""
    now = time.time_ns()
    for d, _, names in os.walk(root):
        for n in names:
            os.utime(os.path.join(d, n), ns=(now, now))


def hits(metahost, db, query):
    out = subprocess.run([metahost, "search", "--db", db, "--count", query], capture_output=True, text=True)
    return int(out.stdout) if out.returncode == 0 else None


def number_key(n):
    """The index's number key of a positive integer as an SQL blob (see number_key.h)."""
    digits = str(n)
    return f"X'03{len(digits) + 2**31:08x}{''.join(f'{int(d):02x}' for d in digits.rstrip('0'))}'"


def fmt(seconds):
    if seconds is None:
        return "n/a"
    return f"{seconds * 1e3:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"


def row(case, mine, ref_label, ref, limit):
    """One case beside its reference; `limit` None: the ratio has no goal."""
    r = mine / ref if mine and ref else None
    shown = "n/a" if r is None else f"{r:.2f}x"
    goal = ""
    if limit is not None:
        goal = f"<= {limit:g}x " + ("" if r is None else ("met" if r <= limit else "NOT met"))
    print(f"  {case:<46} {fmt(mine):>10} {ref_label + ' ' + fmt(ref):>26} {shown:>7}   {goal}")


def run(build, corpus, runs=3, jobs=None, base=None, check_files=CHECK_FILES):
    """Prints the figures; answers the problems (empty when everything ran)."""
    metahost = os.path.join(build, "bin", "metahost")
    base_metahost = os.path.join(base, "bin", "metahost") if base else None
    jobs = jobs or len(os.sched_getaffinity(0))
    sqlite3 = shutil.which("sqlite3")
    work = os.path.join(corpus, "index-bench")
    os.makedirs(work, exist_ok=True)
    trees = [os.path.join(corpus, "pictures"), os.path.join(corpus, "notes")]
    large = os.path.join(corpus, "index-bench-tree")
    linked_tree(corpus, large)
    changed = os.path.join(work, "changed-notes")
    copied_tree(trees[1], changed)
    db = {name: os.path.join(work, name + ".db")
          for name in ("first", "in-process", "main", "pictures", "large", "base-main", "base-large", "changed", "base-changed")}
    j = ["-j", str(jobs)]

    def index_of(program):
        """`program`'s index command with its own build's importers, which a
        build copied without its CMake cache does not find by itself."""
        plugins = os.path.join(os.path.dirname(os.path.dirname(program)), "plugins")
        return [program, "index", "--plugins", plugins, "-q", "--plugin-output=discard", *j]

    index = index_of(metahost)
    ok = (0, 1)  # import exits 1 on the corpus's files that fail; the index stores them

    # The indexes the later cases read, made once.
    made = [("main", trees, index), ("pictures", trees[:1], index), ("large", [large], index)]
    if base_metahost:
        base_index = index_of(base_metahost)
        made += [("base-main", trees, base_index), ("base-large", [large], base_index)]
    for files in check_files:
        tree = os.path.join(corpus, f"index-bench-check-{files}")
        notes_tree(corpus, tree, files)
        db[f"check-{files}"] = os.path.join(work, f"check-{files}.db")
        made.append((f"check-{files}", [tree], index))
    for name, paths, command in made:
        remove_db(db[name])
        rc = timed([*command, "--in-process", "--db", db[name], *paths])[2]
        if rc != 0:
            return [f"{command[0]} index --db {db[name]}: exit status {rc}"]

    def fresh(name):
        return lambda: remove_db(db[name])

    cases = {
        "index": Case([*index, "--db", db["first"], *trees], before=fresh("first")),
        "import": Case([metahost, "import", "--json", "-q", "--plugin-output=discard", "--isolate", *j, "-o", "/dev/null", *trees], ok=ok),
        "index-in": Case([*index, "--in-process", "--db", db["in-process"], *trees], before=fresh("in-process")),
        "import-in": Case([metahost, "import", "--json", "-q", "--plugin-output=discard", *j, "-o", "/dev/null", *trees], ok=ok),
        "reindex": Case([*index, "--db", db["main"], *trees]),
        "find": Case(["find", *trees, "-printf", "%s %T@ %C@ %i\\n"]),
        "reindex-small": Case([*index, "--db", db["pictures"], trees[0]]),
        "reindex-large": Case([*index, "--db", db["large"], large]),
        "all-pictures": Case([metahost, "search", "--db", db["main"], "--json", "type=image/x-ilbm"]),
    }
    # The same SQL as metahost's, values written in.
    word_query = "keywords:crash"
    word_sql = ("SELECT f.key, f.fields FROM files f WHERE f.id IN (SELECT a.file FROM attrs a WHERE a.key = "
                "(SELECT id FROM keys WHERE name = 'keywords') AND ((a.file << 20) | a.seq) IN "
                "(SELECT rowid FROM words WHERE words MATCH '\"crash\"')) ORDER BY f.key;")
    range_query = "pixel_width>=1000 pixel_width<1100"
    range_sql = ("SELECT f.key, f.fields FROM files f WHERE (f.id IN (SELECT a.file FROM attrs a WHERE a.key = "
                 f"(SELECT id FROM keys WHERE name = 'pixel_width') AND a.number >= {number_key(1000)}) AND f.id IN "
                 "(SELECT a.file FROM attrs a WHERE a.key = (SELECT id FROM keys WHERE name = 'pixel_width') "
                 f"AND a.number < {number_key(1100)})) ORDER BY f.key;")
    # Long chains as a script writes them: a thousand values of one key, and
    # a thousand ranges, each of its own key.
    long_queries = {
        "1,000 OR'd pixel_width=N": " OR ".join(f"pixel_width={1000 + i}" for i in range(1000)),
        "1,000 OR'd kN>N": " OR ".join(f"k{i}>{i}" for i in range(999)) + " OR pixel_width>=1000",
    }
    for label, query in long_queries.items():
        cases[label] = Case([metahost, "search", "--db", db["large"], "--count", query])
    status_query = "status:declined"
    builds = [("", metahost, "")] + ([(" (base)", base_metahost, "base-")] if base_metahost else [])
    for tag, program, prefix in builds:
        # The second runs on the index the first has just made.
        notes = [*index_of(program), "--in-process", "--db", db[prefix + "changed"], changed]
        cases[f"new-notes-{prefix}"] = Case(notes, before=fresh(prefix + "changed"))
        cases[f"changed-notes-{prefix}"] = Case(notes, before=lambda: touch_all(changed))
    for tag, program, prefix in builds:
        for size in ("main", "large"):
            cases[f"status-{prefix}{size}"] = Case([program, "search", "--db", db[prefix + size], "--count", status_query])
    for tag, program, prefix in builds:
        for files in check_files:
            cases[f"check-{prefix}{files}"] = Case([program, "index", "--check", "--db", db[f"check-{files}"]])
    for name, query, sql in (("word", word_query, word_sql), ("range", range_query, range_sql)):
        cases[name] = Case([metahost, "search", "--db", db["large"], "--json", query])
        if sqlite3:
            cases[name + "-sqlite"] = Case([sqlite3, "-readonly", db["large"], sql])

    for _ in range(runs):
        for c in cases.values():
            c.run()
    problems = [c.broken for c in cases.values() if c.broken]

    count = sum(len(files) for _, _, files in (x for t in trees for x in os.walk(t)))
    print()
    print(f"index and search ({count:,} files: the pictures and notes; the large index: {COPIES} times "
          f"as many; {runs} rounds, medians; -j {jobs})")
    print(f"  {'case':<46} {'metahost':>10} {'reference':>26} {'ratio':>7}   goal")
    row("first index, worker processes", cases["index"].wall(), "import --isolate", cases["import"].wall(), 1.25)
    row("first index, --in-process", cases["index-in"].wall(), "import", cases["import-in"].wall(), 1.25)
    for tag, _, prefix in builds:
        row(f"re-index, every note changed{tag}", cases[f"changed-notes-{prefix}"].wall(), "first index",
            cases[f"new-notes-{prefix}"].wall(), 1.5)
    row("re-index, nothing changed", cases["reindex"].wall(), "find -printf", cases["find"].wall(), 2)
    small, big = cases["reindex-small"], cases["reindex-large"]
    if small.rss and big.rss:
        a, b = max(small.rss) / 1024, max(big.rss) / 1024
        print(f"  re-index peak memory: {hits(metahost, db['pictures'], ''):,} files {a:.1f} MiB, "
              f"{hits(metahost, db['large'], ''):,} files {b:.1f} MiB"
              f"{'':>8}{b / a:.2f}x   <= 1.1x {'met' if b / a <= 1.1 else 'NOT met'}")
    for name, query in (("word", word_query), ("range", range_query)):
        label = f"search {query} ({hits(metahost, db['large'], query):,} hits)"
        row(label, cases[name].wall(), "sqlite3", cases[name + "-sqlite"].wall() if sqlite3 else None, 2)
    if not sqlite3:
        print("  (no sqlite3 program: the searches have no reference)")
    for label, query in long_queries.items():
        case = f"search --count {label} ({hits(metahost, db['large'], query):,} hits)"
        print(f"  {case:<46} {fmt(cases[label].wall()):>10}")
    for tag, program, prefix in builds:
        label = (f"search --count {status_query}{tag} ({hits(program, db[prefix + 'large'], status_query):,} of "
                 f"{hits(program, db[prefix + 'large'], ''):,} files)")
        row(label, cases[f"status-{prefix}large"].wall(), f"{COPIES}x fewer files", cases[f"status-{prefix}main"].wall(), 2)
    small, big = check_files
    for tag, _, prefix in builds:
        label = f"index --check, {hits(metahost, db[f'check-{big}'], ''):,} files{tag}"
        row(label, cases[f"check-{prefix}{big}"].wall(), f"{hits(metahost, db[f'check-{small}'], ''):,} files",
            cases[f"check-{prefix}{small}"].wall(), 11)
    pictures = cases["all-pictures"].wall()
    n = hits(metahost, db["main"], "type=image/x-ilbm")
    verdict = "" if pictures is None else ("met" if pictures <= 0.05 else "NOT met")
    print(f"  search --json returning {n:,} files{'':<15} {fmt(pictures):>10} {'':>26} {'':>7}   <= 50 ms {verdict}")
    files_main = hits(metahost, db["main"], "")
    size = os.path.getsize(db["main"])
    per = size / files_main if files_main else 0
    print(f"  index size: {size / 1e6:.1f} MB for {files_main:,} files, {per:,.0f} bytes a file"
          f"{'':>17}<= 1024 bytes {'met' if per <= 1024 else 'NOT met'}")
    print("  references elsewhere (Debian 12's desktop indexers, 10,000 small text files): first index 14.8 s "
          "and 32 s; re-run 0.91 s and 5.3 s; 100 hits 55 ms and 19 ms, 9,999 hits 1.8 s and 59 ms; "
          "2.9 to 5.8 KB a file")
    return problems


if __name__ == "__main__":
    p = argparse.ArgumentParser(description="Index benchmark on the benchmark corpus (see bench/run).")
    p.add_argument("build")
    p.add_argument("corpus")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--jobs", type=int)
    p.add_argument("--base", help="a build tree of the commit to compare with")
    p.add_argument("--check-files", type=int, nargs=2, default=CHECK_FILES, metavar=("SMALL", "LARGE"),
                   help="files of the two indexes index --check reads (default: %(default)s)")
    a = p.parse_args()
    problems = run(os.path.abspath(a.build), os.path.abspath(a.corpus), a.runs, a.jobs,
                   os.path.abspath(a.base) if a.base else None, tuple(a.check_files))
    for problem in problems:
        print(f"could not run: {problem}", file=sys.stderr)
    sys.exit(1 if problems else 0)
