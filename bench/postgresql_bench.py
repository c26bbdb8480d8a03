#!/usr/bin/env python3
"""The PostgreSQL store beside the SQLite store, in one run (medians of RUNS):
- first index of 100,000 small files (a tree of its own: 100 directories of
  1,000 text files that no importer takes, so that the store's work shows);
- a re-index with nothing changed;
- a word search (a file name's prefix) and a search returning every file.
Each over a fresh throwaway cluster on loopback TCP (tests/support/pg_cluster.sh),
against the same commands with an SQLite file.

Run by bench/run; on its own: bench/postgresql_bench.py BUILD [--runs N] [--files N].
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


def timed(argv):
    start = time.perf_counter()
    rc = subprocess.call(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start, rc


def make_tree(root, files):
    per_dir = 1000
    for d in range((files + per_dir - 1) // per_dir):
        directory = os.path.join(root, f"d{d:03}")
        os.makedirs(directory, exist_ok=True)
        for i in range(min(per_dir, files - d * per_dir)):
            with open(os.path.join(directory, f"f{d * per_dir + i:06}.txt"), "w") as f:
                f.write("a note\n")


def run(build, runs, files=100_000):
    metahost = os.path.join(build, "bin", "metahost")
    if not os.path.exists(os.path.join(build, "lib", "metahost", "index-postgresql.so")):
        print("\nPostgreSQL store: not built (no libpq-dev): its figures were not run")
        return []
    if not os.path.exists(os.path.join(PG_BIN, "initdb")):
        print(f"\nPostgreSQL store: no server in {PG_BIN}: its figures were not run")
        return []
    work = tempfile.mkdtemp(prefix="metahost-pg-bench-")
    state = os.path.join(work, "cluster.state")
    problems = []
    try:
        tree = os.path.join(work, "tree")
        make_tree(tree, files)
        subprocess.check_call([CLUSTER, "start", state], stdout=subprocess.DEVNULL)
        fields = dict(line.strip().split("=", 1) for line in open(state))
        admin = [os.path.join(PG_BIN, "psql"), "-q", "-h", fields["dir"], "-p", fields["port"], "-U", fields["user"],
                 "-d", "postgres", "-c"]
        pg = f"postgresql://{fields['user']}@127.0.0.1:{fields['port']}/bench"
        sqlite = os.path.join(work, "index.db")

        def fresh_pg():
            subprocess.check_call(admin + ["DROP DATABASE IF EXISTS bench WITH (FORCE)"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            subprocess.check_call(admin + ["CREATE DATABASE bench"], stdout=subprocess.DEVNULL)

        def fresh_sqlite():
            for suffix in ("", "-wal", "-shm", "-writers"):
                if os.path.exists(sqlite + suffix):
                    os.remove(sqlite + suffix)

        times = {}

        def case(name, argv, before=None):
            if before:
                before()
            wall, rc = timed(argv)
            if rc != 0:
                problems.append(f"{name}: exit status {rc}")
            times.setdefault(name, []).append(wall)

        for _ in range(runs):
            for store, db, fresh in (("sqlite", sqlite, fresh_sqlite), ("pg", pg, fresh_pg)):
                case(f"first-{store}", [metahost, "index", "-q", "--db", db, tree], fresh)
                case(f"again-{store}", [metahost, "index", "-q", "--db", db, tree])
                case(f"word-{store}", [metahost, "search", "--db", db, "name:f01234*"])
                case(f"all-{store}", [metahost, "search", "--db", db, "--json", ""])

        def median(name):
            return statistics.median(times[name]) if name in times else None

        print()
        print(f"PostgreSQL store beside SQLite ({files:,} small files, {runs} rounds, medians; loopback TCP)")
        print(f"  {'case':<40} {'PostgreSQL':>10} {'SQLite':>10} {'ratio':>7}   goal")
        for label, name, goal in (("first index", "first", 1.5), ("re-index, nothing changed", "again", 2),
                                  ("search name:f01234* (10 hits)", "word", 2),
                                  (f"search --json, every file", "all", 2)):
            p, s = median(f"{name}-pg"), median(f"{name}-sqlite")
            r = p / s if p and s else None
            verdict = "" if r is None else ("met" if r <= goal else "NOT met")
            print(f"  {label:<40} {p:>9.3f}s {s:>9.3f}s {r:>6.2f}x   <= {goal:g}x {verdict}")
    except (OSError, subprocess.CalledProcessError) as e:
        problems.append(str(e))
    finally:
        subprocess.call([CLUSTER, "stop", state], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    return problems


if __name__ == "__main__":
    p = argparse.ArgumentParser(description="The PostgreSQL store beside SQLite (see bench/run).")
    p.add_argument("build")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--files", type=int, default=100_000)
    a = p.parse_args()
    problems = run(os.path.abspath(a.build), a.runs, a.files)
    for problem in problems:
        print(f"could not run: {problem}", file=sys.stderr)
    sys.exit(1 if problems else 0)
