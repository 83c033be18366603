#!/usr/bin/env python3
"""REGISTERs of load6 without Authorization (a client's mistake, answered 403) at --rate a second
for --seconds, each on a new Call-ID, while another user registers for the first time every 2 s
(load7, load8, ...), over UDP:

    register-mistakes.py --rate 50 --seconds 20

An application server on port 5090 answers the third-party REGISTERs. Prints:

    mistake sent <n>
    mistake-status <count> <status line>
    other <user> <status line, or "-" when none came in 10 s>
"""
import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (FLOOD_RCVBUF, answer, datagrams, first, header,  # noqa: E402
                    register as registration, udp, via_addr)

MISTAKE, OTHER, AS = 5086, 5088, 5090
PID = os.getpid()


def mistake(n):
    cid = f"rm-{PID}-{n}"
    text = registration("load6", MISTAKE, f"z9hG4bK-{cid}", f"rm{n}", f"{cid}@127.0.0.1", cid)
    return "".join(l + "\r\n" for l in text.split("\r\n")[:-2]
                   if not l.startswith("Authorization:")).encode() + b"\r\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate", type=float, default=50)
    ap.add_argument("--seconds", type=float, default=20)
    a = ap.parse_args()
    flood, other, server = (udp(p, FLOOD_RCVBUF, blocking=False) for p in (MISTAKE, OTHER, AS))
    qalm = ("127.0.0.1", 5070)
    statuses = {}
    others = {}  # user -> status line
    users = [f"load{7 + i}" for i in range(int(a.seconds / 2))]
    start = time.monotonic()
    total = int(a.rate * a.seconds)
    n = u = 0
    while True:
        now = time.monotonic()
        while n < total and start + n / a.rate <= now:
            flood.sendto(mistake(n), qalm)
            n += 1
        if u < len(users) and start + 2 * u + 1 <= now:
            cid = f"rmo-{PID}-{users[u]}"
            other.sendto(registration(users[u], OTHER, f"z9hG4bK-{cid}", f"rmo{u}",
                                      f"{cid}@127.0.0.1", cid).encode(), qalm)
            others[users[u]] = "-"
            u += 1
        if n >= total and u >= len(users) and (
                now > start + a.seconds + 10 or "-" not in others.values()):
            break
        for sock, text in datagrams([flood, other, server], 0.002):
            line = first(text)
            if sock is server and line.startswith("REGISTER "):
                server.sendto(answer(text, "200 OK", "as1").encode(), via_addr(text))
            elif line.startswith("SIP/2.0 ") and int(line.split()[1]) >= 200:
                status = line[len("SIP/2.0 "):].strip()
                if sock is flood:
                    statuses[status] = statuses.get(status, 0) + 1
                elif sock is other:
                    user = header(text, "To").split("sip:")[1].split("@")[0]
                    if others.get(user) == "-":
                        others[user] = status
    print(f"mistake sent {n}")
    for status, k in sorted(statuses.items()):
        print(f"mistake-status {k} {status}")
    for user, status in others.items():
        print(f"other {user} {status}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
