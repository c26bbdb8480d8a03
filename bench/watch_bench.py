#!/usr/bin/env python3
"""The watch benchmark: metahost watch on a scratch tree, with its default settings.

- close to searchable: a notes file is written and closed, and the time runs
  until the watch tells it stored (it tells a change once it is committed);
  one change at a time, CHANGES of them; median and 99th percentile. Every
  tenth file is then looked up with `metahost search` as a whole process, to
  confirm that a search sees it.
- rename: a directory holding FILES indexed files is renamed; the time runs
  until the watch tells the move; no file may be imported again, and a search
  finds all of them under the new name.
- rm -r of that directory: until every file's removal is told.
- idle: the watch's CPU time (user + system, from /proc) over IDLE seconds
  without changes.

Run by bench/run; on its own: bench/watch_bench.py BUILD_DIR [--small].
"""
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


class Watch:
    def __init__(self, metahost, db, root):
        self.proc = subprocess.Popen([metahost, "watch", "--json", "-q", "--plugin-output=discard", "--db", db, root],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.buffer = b""
        self.lines = []

    def await_event(self, match, timeout=60):
        end = time.monotonic() + timeout
        while True:
            while self.lines:
                event = self.lines.pop(0)
                if match(event):
                    return event, time.monotonic()
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise RuntimeError("the watch told nothing within %d s" % timeout)
            chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
            if not chunk:
                raise RuntimeError("the watch ended")
            self.buffer += chunk
            *whole, self.buffer = self.buffer.split(b"\n")
            self.lines += [json.loads(line) for line in whole]

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.proc.terminate()
        return self.proc.wait(timeout=60)


def search(metahost, db, query):
    out = subprocess.run([metahost, "search", "--db", db, "--json", query], capture_output=True, check=True).stdout
    return [json.loads(line)["path"] for line in out.splitlines()]


def count(metahost, db, query):
    out = subprocess.run([metahost, "search", "--db", db, "--count", query], capture_output=True, check=True)
    return int(out.stdout.split()[0])


def row(label, value, unit, goal, met):
    print(f"  {label:<50} {value:>9.1f} {unit:<3} {goal:<22} {'met' if met else 'NOT met'}")


def run(build, small=False):
    metahost = os.path.join(build, "bin", "metahost")
    changes, files, idle = (100, 1000, 1.0) if small else (1000, 10000, 3.0)
    work = tempfile.mkdtemp(prefix="metahost-watch-bench-", dir=build)
    try:
        root = os.path.join(work, "root")
        big = os.path.join(root, "big")
        os.makedirs(big)
        for i in range(files):
            with open(os.path.join(big, f"n{i:05}.dbgnotes"), "w") as f:
                f.write(f"session: bench {i}\n")
        db = os.path.join(work, "index.db")
        watch = Watch(metahost, db, root)
        watch.await_event(lambda e: e["event"] == "ready", timeout=600)

        latencies = []
        unseen = []
        for i in range(changes):
            path = os.path.join(root, f"c{i:05}.dbgnotes")
            with open(path, "w") as f:
                f.write(f"session: change {i}\nbrelk: {i}\n")
            closed = time.monotonic()
            watch.await_event(lambda e: e["event"] == "imported" and e["path"] == path)
            latencies.append(time.monotonic() - closed)
            if i % 10 == 0 and path not in search(metahost, db, f"name:c{i:05}"):
                unseen.append(path)
        latencies.sort()
        median = statistics.median(latencies) * 1e3
        p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] * 1e3

        renamed = os.path.join(root, "big-renamed")
        before = time.monotonic()
        os.rename(big, renamed)
        _, told = watch.await_event(lambda e: e["event"] == "moved" and e["path"] == renamed)
        rename_s = told - before
        # Anything imported after the move would be told right after it.
        time.sleep(0.5)
        reimported = sum(1 for e in watch.lines if e["event"] == "imported")
        found = count(metahost, db, f"path:{renamed}")

        # rm -r of the same tree: the kernel tells each file, the index
        # removes them a directory at a time.
        left = {os.path.join(renamed, name) for name in os.listdir(renamed)}
        before = time.monotonic()
        shutil.rmtree(renamed)

        def gone(event):
            if event["event"] == "removed":
                path = event["path"]
                if path in left:
                    left.discard(path)
                else:  # a tree
                    left.difference_update([p for p in left if p.startswith(path + "/")])
            return not left
        _, told = watch.await_event(gone)
        remove_s = told - before

        cpu_before = watch.cpu_seconds()
        time.sleep(idle)
        idle_cpu = watch.cpu_seconds() - cpu_before
        status = watch.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print()
    print(f"watch (metahost watch with its defaults; {changes:,} changes one at a time; a directory of {files:,} files)")
    row("close to stored and told, median", median, "ms", "<= 40 ms", median <= 40)
    row("close to stored and told, 99th percentile", p99, "ms", "<= 250 ms", p99 <= 250)
    print(f"  {'searches that missed a told change':<50} {len(unseen):>9} of {changes // 10}")
    row(f"rename of a directory of {files:,} indexed files", rename_s * 1e3, "ms", "< 1000 ms", rename_s < 1)
    print(f"  {'files imported again after the rename':<50} {reimported:>9}     "
          f"(found under the new name: {found:,} of {files:,})")
    print(f"  {'rm -r of that directory, until every file is told':<50} {remove_s * 1e3:>9.1f} ms  (no goal)")
    row(f"CPU time while idle for {idle:.0f} s", idle_cpu * 1e3, "ms", "none", idle_cpu == 0)
    print(f"  {'exit status on SIGTERM':<50} {status:>9}")
    return not unseen and reimported == 0 and found == files and status == 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: watch_bench.py BUILD_DIR [--small]")
    sys.exit(0 if run(os.path.abspath(sys.argv[1]), "--small" in sys.argv[2:]) else 1)
