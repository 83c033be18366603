#!/usr/bin/env python3
"""INVITEs of user3 to user4, each sent again unchanged (one branch) 0.5 s and 1.5 s after its
first copy, as a caller's timer A resends an INVITE whose answer it lost, over UDP:

    invite-resend.py --single
    invite-resend.py --rate 1000 --seconds 20

--single: at the start of a wall-clock second the caller sends three INVITEs that spend the
overload control's budget of that second (2 calls a second in this lab), then the INVITE under
test, and sends that one again at +0.5 s and +1.5 s, when the next second has room again.
--rate: --rate INVITEs a second for --seconds, each sent three times so.
Each INVITE carries a P-Charging-Vector whose icid-value names it (rs-<pid>-<n>), so that the
charging records of each meet on it. The callee (user4, port 5088) answers every INVITE 486 at
once; the caller acknowledges every final answer. Prints:

    sent <INVITEs> copies <datagrams> answered <INVITEs with a final answer>
    icid-prefix rs-<pid>-
    test-icid rs-<pid>-<n> finals <status of each final answer it got, in order>
    reached-callee <INVITEs the callee got, by Call-ID> test <0 or 1>
"""
import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (FLOOD_RCVBUF, answer, datagrams, first, header, hop_request,  # noqa: E402
                    originating, sdp, udp, via_addr)

CALLER, CALLEE = 5086, 5088
PID = os.getpid()
RESENDS = (0.5, 1.5)


def invite(n):
    return originating("INVITE", "user3", "user4", CALLER, f"z9hG4bK-rs-{PID}-{n}", f"rs{PID}-{n}",
                       f"invite-resend-{PID}-{n}@127.0.0.1", sdp("user3"), "application/sdp",
                       extra=f"P-Charging-Vector: icid-value=rs-{PID}-{n};orig-ioi=home.test\r\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--single", action="store_true")
    ap.add_argument("--rate", type=float, default=0)
    ap.add_argument("--seconds", type=float, default=0)
    a = ap.parse_args()
    caller, callee = (udp(p, FLOOD_RCVBUF, blocking=False) for p in (CALLER, CALLEE))
    qalm = ("127.0.0.1", 5060)
    plan = []  # (at, n): every copy to send, by time
    test = None
    if a.single:
        # The start of a wall-clock second, 50 ms in: the fillers and the first copy in it.
        time.sleep(1.05 - time.time() % 1.0)
        start = time.monotonic()
        plan = [(start, n) for n in range(3)]
        test = 3
        plan += [(start + d, test) for d in (0.0,) + RESENDS]
    else:
        start = time.monotonic() + 0.1
        total = int(a.rate * a.seconds)
        plan = sorted((start + n / a.rate + d, n) for n in range(total) for d in (0.0,) + RESENDS)
    texts = {}
    finals = {}   # n -> statuses of the final answers it got
    reached = set()
    copies = 0
    last = plan[-1][0] if plan else start
    i = 0

    def handle(sock, text):
        line = first(text)
        if sock is caller and line.startswith("SIP/2.0 "):
            code = int(line.split()[1])
            n = int(header(text, "Call-ID").split("@")[0].rsplit("-", 1)[1])
            if code >= 200 and n in texts:
                finals.setdefault(n, []).append(code)
                caller.sendto(hop_request("ACK", texts[n], header(text, "To")).encode(), qalm)
        elif sock is callee and line.startswith("INVITE "):
            reached.add(header(text, "Call-ID"))
            callee.sendto(answer(text, "486 Busy Here", "busy").encode(), via_addr(text))

    while True:
        now = time.monotonic()
        while i < len(plan) and plan[i][0] <= now:
            n = plan[i][1]
            texts.setdefault(n, invite(n))
            caller.sendto(texts[n].encode(), qalm)
            copies += 1
            i += 1
        if i >= len(plan) and (now > last + 5 or (now > last + 1 and len(finals) >= len(texts))):
            break
        for sock, text in datagrams([caller, callee], 0.002):
            handle(sock, text)
    print(f"sent {len(texts)} copies {copies} answered {len(finals)}")
    print(f"icid-prefix rs-{PID}-")
    if test is not None:
        got = " ".join(str(c) for c in finals.get(test, [])) or "-"
        print(f"test-icid rs-{PID}-{test} finals {got}")
    tested = test is not None and f"invite-resend-{PID}-{test}@127.0.0.1" in reached
    print(f"reached-callee {len(reached)} test {int(tested)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
