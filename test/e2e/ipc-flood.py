#!/usr/bin/env python3
"""Silent TCP connections to an IPC port, held, and what the server made of them.

    ipc-flood.py --port 30000 [--host 127.0.0.2] [--count 2000] [--hold 20] [--pid PID]
                 [--rss-cap-mb 4000] [--reopen]

Opens --count connections (without waiting for one before the next) and sends nothing on them
for --hold seconds; with --reopen every connection the server closes is opened again, so that
--count stay open or on their way all along. For each connection it notes when it was
established and when the server closed it (end of stream or reset). With --pid it samples the
resident size of that process every 0.2 s, and lets every connection go at once when the size
grew by more than --rss-cap-mb (a guard for this machine, not a test). Prints one line:

    flood: opened O established E closed-by-server C max-ms-to-close M open-at-end S
           rss-start-kb A rss-max-kb B capped 0|1 failed F

(a connection reset before this side saw it established counts as established and closed, at
the time it was opened; failed: refused or timed out before it was established)
and, with --report, one line per connection still open at the end that was established more
than --limit-ms before it ("open <ms> ms").
"""
import argparse
import errno
import os
import resource
import selectors
import socket
import sys
import time


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.2")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--count", type=int, default=2000)
    ap.add_argument("--hold", type=float, default=20.0)
    ap.add_argument("--pid", type=int, default=0)
    ap.add_argument("--rss-cap-mb", type=int, default=4000)
    ap.add_argument("--reopen", action="store_true")
    ap.add_argument("--limit-ms", type=int, default=0)
    ap.add_argument("--report", action="store_true")
    a = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = a.count + 64
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))

    sel = selectors.DefaultSelector()
    # socket -> [opened-at, established-at or None]
    conns = {}
    opened = established = closed = failed = 0
    max_close_ms = 0.0

    def open_one(now):
        nonlocal opened
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        err = s.connect_ex((a.host, a.port))
        if err not in (0, errno.EINPROGRESS, errno.EAGAIN):
            s.close()
            return False
        opened += 1
        conns[s] = [now, None]
        sel.register(s, selectors.EVENT_WRITE)
        return True

    def drop(s):
        sel.unregister(s)
        del conns[s]
        s.close()

    def close_one(s, rec, now):
        nonlocal closed, max_close_ms
        closed += 1
        max_close_ms = max(max_close_ms, (now - rec[1]) * 1000.0)
        drop(s)
        if a.reopen:
            open_one(now)

    rss_start = rss_kb(a.pid) if a.pid else 0
    start = time.monotonic()
    for _ in range(a.count):
        if not open_one(time.monotonic()):
            break
    rss_max = rss_start
    capped = False
    next_sample = start
    end = start + a.hold
    while True:
        now = time.monotonic()
        if now >= end or capped:
            break
        if a.pid and now >= next_sample:
            r = rss_kb(a.pid)
            rss_max = max(rss_max, r)
            if r - rss_start > a.rss_cap_mb * 1024:
                capped = True
            next_sample = now + 0.2
        for key, mask in sel.select(timeout=0.05):
            s = key.fileobj
            rec = conns.get(s)
            if rec is None:
                continue
            now = time.monotonic()
            if rec[1] is None:
                err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if err in (errno.ECONNRESET, errno.EPIPE):
                    # Accepted and closed by the server before this side looked at it.
                    established += 1
                    rec[1] = rec[0]
                    close_one(s, rec, now)
                    continue
                if err != 0:
                    failed += 1
                    drop(s)
                    if a.reopen:
                        open_one(now)
                    continue
                rec[1] = now
                established += 1
                sel.modify(s, selectors.EVENT_READ)
                continue
            try:
                data = s.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if data:
                continue  # the server does not speak first; nothing to keep
            close_one(s, rec, now)
    now = time.monotonic()
    still = [(now - r[1]) * 1000.0 for r in conns.values() if r[1] is not None]
    if a.pid:
        rss_max = max(rss_max, rss_kb(a.pid))
    print(f"flood: opened {opened} established {established} closed-by-server {closed} "
          f"max-ms-to-close {max_close_ms:.0f} open-at-end {len(still)} "
          f"rss-start-kb {rss_start} rss-max-kb {rss_max} capped {int(capped)} failed {failed}")
    if a.report:
        for ms in sorted(still, reverse=True):
            if ms > a.limit_ms:
                print(f"open {ms:.0f} ms")
    sys.stdout.flush()
    for s in list(conns):
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
