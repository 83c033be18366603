#!/usr/bin/env python3
"""Passes of a REGISTER flood over UDP, and what the server answered.

    register-flood.py --to 127.0.0.1:5070 --users users.csv --pid PID
                      [--passes 3] [--rate 200] [--seconds 10] [--drain 3]

Pass 0 registers the subscribers of --users (sipp's injection file: "SEQUENTIAL", then "<user>;"
a line) at 50 a second, to fill the server's bindings. Each pass after it sends --rate x
--seconds REGISTERs at --rate a second, of the same subscribers in turn. Every REGISTER has a
new Call-ID and branch and comes as through a P-CSCF (Path, the private identity in the
Authorization). A pass then reads answers --drain seconds more and samples the resident
size of --pid. Nothing is sent again: a REGISTER left unanswered counts as such. Prints one line
a pass:

    pass N sent S final F ok O refused R refused-without-retry-after W other X rss-kb K

and, for each answer neither 2xx nor 503 with Retry-After, one line "odd <status line>".
"""
import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import FLOOD_RCVBUF, register as registration, udp  # noqa: E402


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def users_of(path):
    with open(path) as f:
        lines = [l.strip() for l in f if l.strip()]
    return [l.rstrip(";").split(";")[0] for l in lines[1:]]


def register(user, host, port, n):
    icid = f"flood-{os.getpid()}-{n}"
    return registration(user, port, f"z9hG4bK-{icid}", f"flood{n}", f"{icid}@{host}", icid,
                        expires=3600, host=host).encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--to", required=True)
    ap.add_argument("--users", required=True)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--passes", type=int, default=3)
    ap.add_argument("--rate", type=int, default=200)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--drain", type=float, default=3)
    a = ap.parse_args()
    host, port = a.to.rsplit(":", 1)
    dest = (host, int(port))
    fill = users_of(a.users)
    per = int(a.rate * a.seconds)
    s = udp(0, FLOOD_RCVBUF, blocking=False)
    me, myport = s.getsockname()
    n = 0
    # Pass 0 registers the subscribers of --users at 50 a second, more than the bindings the
    # server has room for; the passes after it send theirs again, each on a Call-ID of its own.
    for p in range(0, a.passes + 1):
        finals = {}  # Call-ID -> status line and whether it has Retry-After

        def read():
            while True:
                try:
                    data = s.recv(65536)
                except BlockingIOError:
                    return
                text = data.decode("latin-1")
                head = text.split("\r\n\r\n", 1)[0].split("\r\n")
                status = head[0]
                code = int(status.split()[1]) if status.startswith("SIP/2.0 ") else 0
                if code < 200:
                    continue
                cid = next((h.split(":", 1)[1].strip() for h in head[1:]
                            if h.lower().startswith(("call-id:", "i:"))), "")
                retry = any(h.lower().startswith("retry-after:") for h in head[1:])
                finals[cid] = (code, retry, status)

        start = time.monotonic()
        count, rate = (len(fill), 50) if p == 0 else (per, a.rate)
        for i in range(count):
            # Paced from the clock: a late start is caught up, never slowed further.
            due = start + i / rate
            while True:
                read()
                now = time.monotonic()
                if now >= due:
                    break
                time.sleep(min(due - now, 0.002))
            user = fill[i % len(fill)]
            s.sendto(register(user, me, myport, n), dest)
            n += 1
        end = time.monotonic() + a.drain
        while time.monotonic() < end:
            read()
            time.sleep(0.01)
        ok = sum(1 for c, _, _ in finals.values() if 200 <= c < 300)
        refused = sum(1 for c, r, _ in finals.values() if c == 503)
        bare = sum(1 for c, r, _ in finals.values() if c == 503 and not r)
        other = len(finals) - ok - refused
        print(f"pass {p} sent {count} final {len(finals)} ok {ok} refused {refused} "
              f"refused-without-retry-after {bare} other {other} rss-kb {rss_kb(a.pid)}",
              flush=True)
        for c, r, status in finals.values():
            if not (200 <= c < 300 or (c == 503 and r)):
                print(f"odd {status}", flush=True)


if __name__ == "__main__":
    main()
