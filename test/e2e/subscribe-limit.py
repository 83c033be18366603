#!/usr/bin/env python3
"""Reg-event SUBSCRIBEs of one user past its limit, and what the server answered.

    subscribe-limit.py --to 127.0.0.1:5070 --user user3 [--count 1000] [--rate 200]
                       [--held 5] [--drain 3] [--repeat 3 --records <peers.log>]

The user registers (as through a P-CSCF), then holds --held subscriptions of its own state
(each must get 200; their NOTIFYs are answered 200). With --repeat, one SUBSCRIBE past the limit
is then sent that many times, T1 (0.5 s) apart, as a client retransmits it when its answer is
lost, and the charging records of a 403 that the lab's VARA logged meanwhile (lines "cdr ...
sip 403" of --records) are counted; prints

    repeat sent S answered A status C:N ... records R

Then --count new SUBSCRIBEs, each on a new Call-ID, are sent at --rate a second; answers are
read --drain seconds more. Nothing is sent again: a SUBSCRIBE left unanswered counts as such.
Prints one line

    past-limit sent S answered A unanswered U status C:N ...

then one line "reason <status line>" for each distinct status line of the answers.
"""
import argparse
import os
import socket
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import FLOOD_RCVBUF, answer, first, header, register, udp  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--to", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--rate", type=int, default=200)
    ap.add_argument("--held", type=int, default=5)
    ap.add_argument("--drain", type=float, default=3)
    ap.add_argument("--repeat", type=int, default=0)
    ap.add_argument("--records", default="")
    a = ap.parse_args()
    host, port = a.to.rsplit(":", 1)
    dest = (host, int(port))
    s = udp(0, FLOOD_RCVBUF)
    me = s.getsockname()[1]
    aor = f"sip:{a.user}@home.test"
    contact = f"sip:{a.user}@127.0.0.1:{me}"
    pid = os.getpid()

    def send(text):
        s.sendto(text.encode(), dest)

    finals = {}  # Call-ID of a SUBSCRIBE: its final answer's text
    every = {}  # Call-ID of a SUBSCRIBE: the texts of all its final answers

    def pump(until):
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return
            s.settimeout(left)
            try:
                data, _ = s.recvfrom(65535)
            except socket.timeout:
                return
            text = data.decode(errors="replace")
            line = first(text)
            if line.startswith("NOTIFY "):
                send(answer(text, "200 OK"))  # the NOTIFYs of the subscriptions held
            elif line.startswith("SIP/2.0 ") and not line.startswith("SIP/2.0 1"):
                finals.setdefault(header(text, "Call-ID"), text)
                every.setdefault(header(text, "Call-ID"), []).append(text)

    def wait_for(cid, what):
        until = time.monotonic() + 10
        while cid not in finals and time.monotonic() < until:
            pump(min(until, time.monotonic() + 0.2))
        if cid not in finals:
            sys.exit(f"FAILED: no answer to {what}")
        return finals[cid]

    reg = f"limit-reg-{pid}@127.0.0.1"
    send(register(a.user, me, f"z9hG4bKlimitreg{pid}", "limitreg", reg, f"limit-{pid}",
                  algorithm=False))
    got = wait_for(reg, "the REGISTER")
    if not got.startswith("SIP/2.0 200"):
        sys.exit(f"FAILED: REGISTER: {first(got)}")

    def subscribe(cid):
        send(f"SUBSCRIBE {aor} SIP/2.0\r\n"
             f"Via: SIP/2.0/UDP 127.0.0.1:{me};branch=z9hG4bK{cid}\r\n"
             "Max-Forwards: 70\r\n"
             f"From: <{aor}>;tag=w{cid}\r\nTo: <{aor}>\r\n"
             f"Call-ID: {cid}\r\nCSeq: 1 SUBSCRIBE\r\n"
             f"Contact: <{contact}>\r\n"
             f"P-Asserted-Identity: <{aor}>\r\n"
             "Event: reg\r\nAccept: application/reginfo+xml\r\n"
             "Expires: 600\r\nContent-Length: 0\r\n\r\n")

    for i in range(a.held):
        cid = f"held{i}-{pid}"
        subscribe(cid)
        got = wait_for(cid, f"held SUBSCRIBE {i}")
        if not got.startswith("SIP/2.0 200"):
            sys.exit(f"FAILED: held SUBSCRIBE {i}: {first(got)}")
    print(f"held {a.held} subscriptions, each 200", flush=True)

    def refused_records():
        try:
            with open(a.records, errors="replace") as f:
                return sum(1 for line in f if line.startswith("cdr ") and " sip 403 " in line)
        except OSError:
            return 0

    if a.repeat > 0:
        cid = f"repeat-{pid}"
        before = refused_records()
        for _ in range(a.repeat):
            subscribe(cid)
            pump(time.monotonic() + 0.5)
        # The records reach VARA through IPC: wait for the first, then a while for any other.
        until = time.monotonic() + 5
        while refused_records() == before and time.monotonic() < until:
            pump(time.monotonic() + 0.2)
        pump(time.monotonic() + 1)
        got = every.get(cid, [])
        codes = {}
        for text in got:
            code = first(text).split()[1]
            codes[code] = codes.get(code, 0) + 1
        status = " ".join(f"{c}:{n}" for c, n in sorted(codes.items()))
        print(f"repeat sent {a.repeat} answered {len(got)} status {status} "
              f"records {refused_records() - before}", flush=True)

    past = [f"past{i}-{pid}" for i in range(a.count)]
    start = time.monotonic()
    for i, cid in enumerate(past):
        subscribe(cid)
        pump(start + (i + 1) / a.rate)
    pump(time.monotonic() + a.drain)

    answered = [finals[c] for c in past if c in finals]
    codes = {}
    reasons = set()
    for text in answered:
        code = first(text).split()[1]
        codes[code] = codes.get(code, 0) + 1
        reasons.add(first(text))
    status = " ".join(f"{c}:{n}" for c, n in sorted(codes.items()))
    print(f"past-limit sent {len(past)} answered {len(answered)} "
          f"unanswered {len(past) - len(answered)} status {status}")
    for r in sorted(reasons):
        print(f"reason {r}")


if __name__ == "__main__":
    main()
