#!/usr/bin/env python3
"""INVITE floods as a careless caller or a misbehaving callee make them (gone-call.sh):

    gone-call.py unknown --count 300            an unknown caller, each answer never ACKed
    gone-call.py body --count 300               to user2 (its terminating side), a body of an
                                                 unknown type, never ACKed
    gone-call.py callee --final none|487|late487 --rate 15 --seconds 60 --callee-port P
        user3 calls user4 (its contact on port P) at rate a second; the callee answers 180, then
        200 to the CANCEL that QALM sends at its no-answer timer, and to the INVITE nothing
        (none), 487, or 487 3 s later (late487), when QALM has ended the call; the caller ACKs
        every final answer.

Each prints the final statuses the caller got ("answers: 404 x300") and fails (status 1) when a
request got none.
"""
import argparse
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (answer, first, header, hop_request, originating, sdp, udp,  # noqa: E402
                    via_addr)

QALM = ("127.0.0.1", 5060)


def invite(port, n, caller, callee, ctype="application/sdp", tag="flood", orig=True):
    pid = os.getpid()
    return originating("INVITE", caller, callee, port, f"z9hG4bK-{tag}-{pid}-{n}", f"{tag}{n}",
                       f"{tag}-{pid}-{n}@127.0.0.1", sdp(caller), ctype,
                       route=f"{QALM[0]}:{QALM[1]}", orig=orig)


def ack(inv, final):
    """The ACK of a failure answer, in the INVITE's transaction."""
    return hop_request("ACK", inv, header(final, "To"), route_after="CSeq")


def response(req, status, to_tag=""):
    return answer(req, status, to_tag, "Contact: <sip:user4@127.0.0.1>\r\n")


def code(text):
    return first(text).split()[1] if first(text).startswith("SIP/2.0 ") else ""


def tally(answers, want):
    print("answers: " + ", ".join(f"{c} x{k}" for c, k in sorted(answers.items())), flush=True)
    missing = want - sum(answers.values())
    if missing:
        print(f"FAILED: {missing} INVITEs got no final answer", flush=True)
        return 1
    return 0


def one_by_one(a, caller, callee, ctype, tag, orig):
    """Each INVITE sent once the one before has its final answer; none ACKed."""
    s = udp()
    port = s.getsockname()[1]
    answers = {}
    for n in range(a.count):
        inv = invite(port, n, caller, callee, ctype, tag, orig)
        cid = header(inv, "Call-ID")
        s.sendto(inv.encode(), QALM)
        got, until, again, wait = "", time.monotonic() + 40, time.monotonic() + 0.5, 0.5
        while not got and time.monotonic() < until:
            s.settimeout(max(0.01, min(until, again) - time.monotonic()))
            try:
                text = s.recv(65535).decode(errors="replace")
            except socket.timeout:
                if time.monotonic() >= again:
                    s.sendto(inv.encode(), QALM)
                    wait = min(2 * wait, 4)
                    again = time.monotonic() + wait
                continue
            if header(text, "Call-ID") == cid and code(text) and not code(text).startswith("1"):
                got = code(text)
            elif header(text, "Call-ID") == cid and code(text):
                again = until  # a provisional answer: no more retransmissions
        answers[got or "none"] = answers.get(got or "none", 0) + 1
    answers.pop("none", None)
    return tally(answers, a.count)


def callee_flood(a):
    caller = udp()
    port = caller.getsockname()[1]
    callee = udp(a.callee_port)
    total = int(a.rate * a.seconds)
    sent, invites, answers = 0, {}, {}
    rung, tags, late = {}, {}, []
    start = time.monotonic()
    last_answer = start
    # Until every INVITE has its final answer, or the bound after the last one sent.
    while True:
        now = time.monotonic()
        due = start + sent / a.rate
        if sent < total and now >= due:
            inv = invite(port, sent, "user3", "user4", tag="callee")
            invites[header(inv, "Call-ID")] = inv
            caller.sendto(inv.encode(), QALM)
            sent += 1
            continue
        if sent == total and len(answers) == total:
            break
        if sent == total and now - max(last_answer, due) > a.wait:
            break
        while late and late[0][0] <= now:
            inv = rung[late.pop(0)[1]]
            callee.sendto(response(inv, "487 Request Terminated", tags[header(inv, "Call-ID")])
                          .encode(), via_addr(inv))
        wait = max(0.0, min(due - now, 0.2)) if sent < total else 0.2
        ready, _, _ = select.select([caller, callee], [], [], wait)
        for sock in ready:
            data, src = sock.recvfrom(65535)
            text = data.decode(errors="replace")
            cid = header(text, "Call-ID")
            if sock is caller:
                c = code(text)
                if c and not c.startswith("1") and cid in invites:
                    if header(text, "CSeq").split()[-1] == "INVITE":
                        caller.sendto(ack(invites[cid], text).encode(), QALM)
                        if cid not in answers:
                            answers[cid] = c
                            last_answer = time.monotonic()
                continue
            method = first(text).split()[0]
            if method == "INVITE":
                tag = tags.setdefault(cid, f"r{len(tags)}")
                rung[cid] = text
                callee.sendto(response(text, "180 Ringing", tag).encode(), via_addr(text))
            elif method == "CANCEL":
                callee.sendto(response(text, "200 OK").encode(), via_addr(text))
                if a.final == "late487" and cid in rung:
                    late.append((time.monotonic() + 3, cid))
                if a.final == "487" and cid in rung:
                    callee.sendto(response(rung[cid], "487 Request Terminated",
                                           tags[cid]).encode(), via_addr(rung[cid]))
            elif method == "BYE":
                callee.sendto(response(text, "200 OK").encode(), via_addr(text))
    counts = {}
    for c in answers.values():
        counts[c] = counts.get(c, 0) + 1
    print(f"INVITEs sent: {sent} in {a.seconds} s, callee rang {len(rung)}", flush=True)
    return tally(counts, total)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["unknown", "body", "callee"])
    p.add_argument("--count", type=int, default=300)
    p.add_argument("--final", choices=["none", "487", "late487"], default="none")
    p.add_argument("--rate", type=float, default=15)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--callee-port", type=int, default=5086)
    p.add_argument("--wait", type=float, default=60)
    a = p.parse_args()
    if a.mode == "unknown":
        return one_by_one(a, "nobody", "user2", "application/sdp", "unknown", True)
    if a.mode == "body":
        return one_by_one(a, "nobody", "user2", "application/x-no-such-type", "body", False)
    return callee_flood(a)


if __name__ == "__main__":
    sys.exit(main())
