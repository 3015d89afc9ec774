#!/usr/bin/env python3
"""Watching through quillory-invoke, run by hand: bench/watch/run.py [build dir].

1. Latency from another program's write of a watched file to its ql:file-changed line
   (this script is the other program), for in-place writes and for rename-over saves.
2. The cost of 1,000 watched files: the time of the 1,000 watch_file calls, the memory they
   add to the process, and the latency of one change while they are all watched (in one
   folder, so every write in it reaches the callback).
3. Own saves through write_file of a watched file: no line may come back.
"""
import ctypes
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
BIN = os.path.join(BUILD, "bin", "quillory-invoke")
ROUNDS = 200


class Invoke:
    def __init__(self, root):
        env = dict(os.environ)
        for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
            os.makedirs(os.path.join(root, sub), mode=0o700, exist_ok=True)
            env[var] = os.path.join(root, sub)
        self.p = subprocess.Popen([BIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env, bufsize=0)
        self.buf = b""
        self.next_id = 1
        self.events_while_calling = 0

    def send(self, cmd, args):
        rid = self.next_id
        self.next_id += 1
        self.p.stdin.write((json.dumps({"id": rid, "cmd": cmd, "args": args}) + "\n").encode())
        return rid

    def line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.p.stdout], [], [], left)
            if r:
                chunk = os.read(self.p.stdout.fileno(), 65536)
                if not chunk:
                    return None
                self.buf += chunk
        text, self.buf = self.buf.split(b"\n", 1)
        return json.loads(text)

    def call(self, cmd, args):
        rid = self.send(cmd, args)
        while True:
            msg = self.line(10)
            if msg is None:
                raise RuntimeError(f"no answer to {cmd}")
            if msg.get("id") == rid:
                return msg
            if msg.get("event") == "ql:file-changed":
                self.events_while_calling += 1

    def wait_event(self, timeout):
        while True:
            msg = self.line(timeout)
            if msg is None or msg.get("event") == "ql:file-changed":
                return msg

    def rss_kib(self):
        with open(f"/proc/{self.p.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.p.stdin.close()
        self.p.wait(10)


def write_in_place(path, text):
    with open(path, "w") as f:
        f.write(text)


def write_rename_over(path, text):
    tmp = path + ".swp"
    with open(tmp, "w") as f:
        f.write(text)
    os.rename(tmp, path)


def latencies(inv, path, writer, rounds):
    out = []
    for i in range(rounds):
        t0 = time.perf_counter()
        writer(path, f"change {i} {time.time_ns()}\n")
        msg = inv.wait_event(2)
        if msg is None:
            raise RuntimeError("no ql:file-changed line")
        out.append((time.perf_counter() - t0) * 1e6)
        # One line per change: nothing else may follow.
        extra = inv.wait_event(0.02)
        if extra is not None:
            raise RuntimeError(f"a second line for one change: {extra}")
    return out


def baseline(folder, rounds):
    """The writer's own inotify on the same folder: what the file system alone costs."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = libc.inotify_init1(0)
    libc.inotify_add_watch(fd, folder.encode(), 0x8 | 0x80)  # IN_CLOSE_WRITE | IN_MOVED_TO
    path = os.path.join(folder, "baseline.md")
    out = []
    for i in range(rounds):
        t0 = time.perf_counter()
        write_in_place(path, f"baseline {i}\n")
        select.select([fd], [], [])
        os.read(fd, 4096)
        out.append((time.perf_counter() - t0) * 1e6)
    os.close(fd)
    return out


def report(name, values):
    values = sorted(values)
    p95 = values[int(len(values) * 0.95) - 1]
    print(f"{name}: median {statistics.median(values):.0f} us, p95 {p95:.0f} us, max {values[-1]:.0f} us "
          f"({len(values)} changes)")


def main():
    if not os.access(BIN, os.X_OK):
        sys.exit(f"no {BIN}: build first")
    with tempfile.TemporaryDirectory(prefix="ql-bench-watch-") as root:
        docs = os.path.join(root, "docs")
        os.makedirs(docs)
        inv = Invoke(root)
        a = os.path.join(docs, "a.md")
        write_in_place(a, "start\n")
        assert inv.call("watch_file", {"path": a}).get("ok", "err") is None

        other = os.path.join(root, "other")
        os.makedirs(other)
        report("baseline: write in place -> the writer's own inotify", baseline(other, ROUNDS))
        report("write in place -> event", latencies(inv, a, write_in_place, ROUNDS))
        report("rename over    -> event", latencies(inv, a, write_rename_over, ROUNDS))

        # 1,000 watched files in one folder.
        many = os.path.join(root, "many")
        os.makedirs(many)
        paths = [os.path.join(many, f"note-{i:04}.md") for i in range(1000)]
        for p in paths:
            write_in_place(p, "x\n")
        rss0 = inv.rss_kib()
        t0 = time.perf_counter()
        ids = [inv.send("watch_file", {"path": p}) for p in paths]
        pending = set(ids)
        while pending:
            msg = inv.line(10)
            if msg is None:
                raise RuntimeError("watch_file answers missing")
            if msg.get("id") in pending:
                if "err" in msg:
                    raise RuntimeError(msg)
                pending.discard(msg["id"])
        dt = time.perf_counter() - t0
        rss1 = inv.rss_kib()
        print(f"1,000 watch_file calls: {dt * 1e3:.1f} ms ({dt * 1e6 / 1000:.1f} us each), "
              f"memory +{rss1 - rss0} KiB")
        report("with 1,000 watched, write in place -> event", latencies(inv, paths[500], write_in_place, ROUNDS))

        # Writes to every one of the 1,000: the callback reads and hashes each.
        t0 = time.perf_counter()
        for i, p in enumerate(paths):
            write_in_place(p, f"all {i}\n")
        seen = 0
        while seen < 1000:
            if inv.wait_event(5) is None:
                break
            seen += 1
        dt = time.perf_counter() - t0
        print(f"1,000 watched files each written once: {seen} events in {dt * 1e3:.1f} ms")

        # Own saves: no line comes back.
        echoes = 0
        inv.events_while_calling = 0
        for i in range(50):
            inv.call("write_file", {"path": a, "content": f"own {i}\n"})
            if inv.wait_event(0.05) is not None:
                echoes += 1
        echoes += inv.events_while_calling
        print(f"own saves echoed: {echoes} of 50")
        inv.close()


if __name__ == "__main__":
    main()
