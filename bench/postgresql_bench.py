#!/usr/bin/env python3
"""The PostgreSQL store beside the SQLite store, in one run (medians of RUNS):
- first index of 100,000 small files (a tree of its own: 100 directories of
  1,000 text files that no importer takes, so that the store's work shows);
- four writers of four sources at once, each the whole tree (PostgreSQL only:
  an SQLite index keeps one source), against one writer's files per second;
- a re-index with nothing changed, and its peak memory; with --million also
  over 1,000,000 stored files (a tree of 1,000 directories), to show that
  the memory stays flat;
- searches: a rare word, a numeric range, a count, a file name's prefix, and
  every file as --json, each five times a round.
Each over a fresh throwaway cluster on loopback TCP (tests/support/pg_cluster.sh),
against the same commands with an SQLite file.

With --base BUILD the first index, the four writers and the PostgreSQL
searches run with that build's metahost too, in the same rounds (the base's
searches read this build's index).

Run by bench/run; on its own:
bench/postgresql_bench.py BUILD [--base BUILD] [--runs N] [--files N] [--million].
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLUSTER = os.path.join(HERE, "..", "tests", "support", "pg_cluster.sh")
PG_BIN = "/usr/lib/postgresql/15/bin"
WRITERS = 4
# Each search is run this many times a round (with --base, the base
# build's right after each): a few milliseconds move with the machine.
SEARCH_REPEATS = 5
# The cluster's settings beyond the server's defaults: those of a server that
# holds a catalog (docs/shared-index.md), durability as the defaults keep it.
SERVER_SETTINGS = "fsync=on shared_buffers=1GB wal_buffers=64MB max_wal_size=4GB checkpoint_timeout=30min"
# The searches, each a whole process: (label, arguments).
SEARCHES = (
    ("search f012345 (a rare word, 1 hit)", ["f012345"]),
    ("search size>=690 (a numeric range, 2% hits)", ["size>=690"]),
    ("search --count txt (every file)", ["--count", "txt"]),
    ("search name:f01234* (10 hits)", ["name:f01234*"]),
    ("search --json, every file", ["--json", ""]),
)


def timed(argv):
    """Wall seconds, peak memory (KiB) and exit status of one process."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def timed_together(argvs):
    """Wall seconds until every process of `argvs`, started at once, ended; their exit statuses."""
    start = time.perf_counter()
    children = [subprocess.Popen(a, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for a in argvs]
    statuses = [c.wait() for c in children]
    return time.perf_counter() - start, statuses


def make_tree(root, files):
    """`files` text files, 1,000 a directory, of 7 to 700 bytes (sizes to search by)."""
    per_dir = 1000
    for d in range((files + per_dir - 1) // per_dir):
        directory = os.path.join(root, f"d{d:03}")
        os.makedirs(directory, exist_ok=True)
        for i in range(min(per_dir, files - d * per_dir)):
            n = d * per_dir + i
            with open(os.path.join(directory, f"f{n:06}.txt"), "w") as f:
                f.write("a note\n" * (1 + n % 100))


class Cluster:
    """A throwaway cluster; `fresh(name)` makes an empty database and answers its location."""

    def __init__(self, work):
        self.state = os.path.join(work, "cluster.state")
        subprocess.check_call([CLUSTER, "start", self.state], stdout=subprocess.DEVNULL,
                              env=dict(os.environ, PG_SETTINGS=SERVER_SETTINGS))
        fields = dict(line.strip().split("=", 1) for line in open(self.state))
        self.admin = [os.path.join(PG_BIN, "psql"), "-q", "-h", fields["dir"], "-p", fields["port"], "-U",
                      fields["user"], "-d", "postgres", "-c"]
        self.prefix = f"postgresql://{fields['user']}@127.0.0.1:{fields['port']}/"

    def fresh(self, name):
        subprocess.check_call(self.admin + [f"DROP DATABASE IF EXISTS {name} WITH (FORCE)"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.check_call(self.admin + [f"CREATE DATABASE {name}"], stdout=subprocess.DEVNULL)
        return self.prefix + name

    def stop(self):
        subprocess.call([CLUSTER, "stop", self.state], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fresh_sqlite(path):
    for suffix in ("", "-wal", "-shm", "-writers"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    return path


def run(build, runs, files=100_000, million=False, base=None):
    metahost = os.path.join(build, "bin", "metahost")
    base_metahost = os.path.join(base, "bin", "metahost") if base else None
    if not os.path.exists(os.path.join(build, "lib", "metahost", "index-postgresql.so")):
        print("\nPostgreSQL store: not built (no libpq-dev): its figures were not run")
        return []
    if not os.path.exists(os.path.join(PG_BIN, "initdb")):
        print(f"\nPostgreSQL store: no server in {PG_BIN}: its figures were not run")
        return []
    work = tempfile.mkdtemp(prefix="metahost-pg-bench-")
    problems = []
    cluster = None
    times, memory = {}, {}

    def case(name, argv):
        wall, rss, rc = timed(argv)
        if rc != 0:
            problems.append(f"{name}: exit status {rc}")
        times.setdefault(name, []).append(wall)
        memory.setdefault(name, []).append(rss)

    def index(db, tree, *more, program=metahost):
        return [program, "index", "-q", "--db", db, *more, tree]

    def writers(name, program):
        db = cluster.fresh("writers")
        wall, statuses = timed_together([index(db, tree, "--source", f"w{w}", program=program)
                                         for w in range(WRITERS)])
        problems.extend(f"{name} writer {w}: exit status {rc}" for w, rc in enumerate(statuses) if rc != 0)
        times.setdefault(name, []).append(wall)

    try:
        tree = os.path.join(work, "tree")
        make_tree(tree, files)
        cluster = Cluster(work)
        sqlite = os.path.join(work, "index.db")
        for _ in range(runs):
            for store, fresh in (("sqlite", lambda: fresh_sqlite(sqlite)), ("pg", lambda: cluster.fresh("bench"))):
                db = fresh()
                case(f"first-{store}", index(db, tree))
                case(f"again-{store}", index(db, tree))
                for i, (_, args) in enumerate(SEARCHES):
                    for _ in range(SEARCH_REPEATS):
                        case(f"search{i}-{store}", [metahost, "search", "--db", db, *args])
                        if base_metahost and store == "pg":
                            case(f"search{i}-base-pg", [base_metahost, "search", "--db", db, *args])
            if base_metahost:
                case("first-base-pg", index(cluster.fresh("bench"), tree, program=base_metahost))
                writers("writers-base-pg", base_metahost)
            writers("writers-pg", metahost)
        if million:
            big = os.path.join(work, "million")
            make_tree(big, 1_000_000)
            for store, db in (("sqlite", fresh_sqlite(os.path.join(work, "million.db"))),
                              ("pg", cluster.fresh("million"))):
                case(f"first-million-{store}", index(db, big))
                case(f"again-million-{store}", index(db, big))

        def seconds(t):
            """A time in the table's column: under a second in milliseconds, which a search takes."""
            return f"{t:>9.3f}s" if t >= 1 else f"{t * 1000:>8.1f}ms"

        def median(name, of=times):
            return statistics.median(of[name]) if name in of else None

        print()
        print(f"PostgreSQL store beside SQLite ({files:,} small files, {runs} rounds, medians; loopback TCP)")
        print(f"  {'case':<46} {'PostgreSQL':>10} {'SQLite':>10} {'ratio':>7}   goal")
        rows = [("first index", "first", 1.5), ("re-index, nothing changed", "again", 2)]
        rows += [(label, f"search{i}", 2) for i, (label, _) in enumerate(SEARCHES)]
        for label, name, goal in rows:
            p, s = median(f"{name}-pg"), median(f"{name}-sqlite")
            r = p / s if p and s else None
            verdict = "" if r is None else ("met" if r <= goal else "NOT met")
            print(f"  {label:<46} {seconds(p)} {seconds(s)} {r:>6.2f}x   <= {goal:g}x {verdict}")
        one = files / median("first-pg")
        together = WRITERS * files / median("writers-pg")
        verdict = "met" if together >= 3 * one else "NOT met"
        print(f"  {f'{WRITERS} writers of {WRITERS} sources at once':<46} {together:>8,.0f}/s {'-':>10} "
              f"{together / one:>6.2f}x   >= 3x one writer's {one:,.0f}/s {verdict}")
        if base_metahost:
            b_first, b_writers = median("first-base-pg"), median("writers-base-pg")
            b_one, b_together = files / b_first, WRITERS * files / b_writers
            print(f"  base build: first index {b_first:.3f}s ({median('first-pg') / b_first:.2f}x this build's "
                  f"over the base's), {WRITERS} writers {b_together:,.0f}/s ({b_together / b_one:.2f}x one "
                  f"writer's {b_one:,.0f}/s)")
        if base_metahost:
            for i, (label, _) in enumerate(SEARCHES):
                b = median(f"search{i}-base-pg")
                print(f"  base build: {label}: PostgreSQL {b * 1000:.1f} ms ({median(f'search{i}-pg') / b:.2f}x this "
                      f"build's over the base's, in the same rounds)")
        print(f"  re-index, nothing changed: peak memory")
        for stored, name in ((files, "again"), (1_000_000, "again-million")):
            if f"{name}-pg" not in memory:
                print(f"    {stored:>9,} stored files: not run (--million)")
                continue
            print(f"    {stored:>9,} stored files: PostgreSQL {median(f'{name}-pg', memory) / 1024:6.1f} MiB, "
                  f"SQLite {median(f'{name}-sqlite', memory) / 1024:6.1f} MiB")
        if "again-million-pg" in memory:
            grown = median("again-million-pg", memory) / median("again-pg", memory)
            print(f"    PostgreSQL, 1,000,000 against {files:,}: {grown:.2f}x   goal: flat (<= 1.25x) "
                  f"{'met' if grown <= 1.25 else 'NOT met'}; re-index of 1,000,000: PostgreSQL "
                  f"{median('again-million-pg'):.2f}s, SQLite {median('again-million-sqlite'):.2f}s")
    except (OSError, subprocess.CalledProcessError) as e:
        problems.append(str(e))
    finally:
        if cluster:
            cluster.stop()
        shutil.rmtree(work, ignore_errors=True)
    return problems


if __name__ == "__main__":
    p = argparse.ArgumentParser(description="The PostgreSQL store beside SQLite (see bench/run).")
    p.add_argument("build")
    p.add_argument("--base", help="a build tree to compare with, in the same rounds")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--files", type=int, default=100_000)
    p.add_argument("--million", action="store_true", help="also the re-index's memory over 1,000,000 stored files")
    a = p.parse_args()
    problems = run(os.path.abspath(a.build), a.runs, a.files, a.million, a.base and os.path.abspath(a.base))
    for problem in problems:
        print(f"could not run: {problem}", file=sys.stderr)
    sys.exit(1 if problems else 0)
