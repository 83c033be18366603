#!/usr/bin/env python3
"""Every kind of request or answer of a peer that makes QALM log a failure at the operator's
levels, each at its rate a second for --seconds, all kinds at once, over UDP:

    peer-causes.py --rate status=15 --rate rseq=15 --rate encode=50 --rate bindings=50 --seconds 20

The kinds (user3 on port 5086 calls user4 on 5088, through the originating side):
  status   the callee answers 493, a status the lab's status table has no row for
  rseq     the callee answers 180 with Require: 100rel and no RSeq, then 486
  encode   an INVITE whose From's user part is 140 octets (past its record: refused 400 as it
           arrives, where it once failed to encode)
  bindings load5 holds 5 bindings; a REGISTER of another contact of load5 (past its limit)
The caller acknowledges every final answer; an application server on port 5090 answers the
third-party REGISTERs. A kind without a rate is not sent. Prints "bindings held <n>", then for
each kind "kind <name> sent <n>" and a line "kind-status <name> <count> <status line>" for each
final status it got.
"""
import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (FLOOD_RCVBUF, answer, datagrams, first, header, hop_request,  # noqa: E402
                    originating, register as registration, sdp, udp, via_addr)

CALLER, CALLEE, AS, REG = 5086, 5088, 5090, 5092
PID = os.getpid()
KINDS = ("status", "rseq", "encode", "bindings")


def invite(kind, n):
    extra = "Supported: 100rel\r\n" if kind == "rseq" else ""
    text = originating("INVITE", "user3", "user4", CALLER, f"z9hG4bK-pc-{kind}-{PID}-{n}",
                       f"pc{n}", f"pc-{kind}-{PID}-{n}@127.0.0.1", sdp("user3"),
                       "application/sdp", extra=extra)
    if kind == "encode":
        text = text.replace("From: <sip:user3@home.test>", f"From: <sip:{'u' * 140}@home.test>")
    return text


def binding(n, port):
    """A REGISTER of load5 from REG for a contact on port, with a private identity of its own
    (one identity's REGISTERs replace each other's binding)."""
    cid = f"pc-bindings-{PID}-{n}"
    text = registration("load5", REG, f"z9hG4bK-{cid}", f"pcb{n}", f"{cid}@127.0.0.1", cid,
                        expires=600)
    text = text.replace(f"Contact: <sip:load5@127.0.0.1:{REG}>",
                        f"Contact: <sip:load5@127.0.0.1:{port}>")
    return text.replace('username="load5@home.test"', f'username="load5-{port}@home.test"').encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate", action="append", default=[], metavar="KIND=N")
    ap.add_argument("--seconds", type=float, default=20)
    a = ap.parse_args()
    rates = {}
    for r in a.rate:
        kind, _, n = r.partition("=")
        if kind not in KINDS or not n:
            ap.error(f"--rate {r}: not KIND=N with KIND one of {', '.join(KINDS)}")
        rates[kind] = float(n)
    caller, callee, server, reg = (udp(p, FLOOD_RCVBUF, blocking=False)
                                   for p in (CALLER, CALLEE, AS, REG))
    qalm_orig, qalm_term = ("127.0.0.1", 5060), ("127.0.0.1", 5070)
    got = {k: {} for k in KINDS}
    sent = {k: 0 for k in KINDS}
    texts = {}

    def count(kind, code):
        got[kind][code] = got[kind].get(code, 0) + 1

    def handle(sock, text):
        line = first(text)
        if sock is server and line.startswith("REGISTER "):
            server.sendto(answer(text, "200 OK", "as1").encode(), via_addr(text))
        elif sock is reg and line.startswith("SIP/2.0 "):
            cid = header(text, "Call-ID")
            if cid.startswith("pc-bindings-"):
                count("bindings", line[len("SIP/2.0 "):].strip())
        elif sock is caller and line.startswith("SIP/2.0 "):
            cid = header(text, "Call-ID")
            code = int(line.split()[1])
            kind = cid.split("-")[1] if cid.startswith("pc-") else ""
            if code >= 200 and cid in texts:
                count(kind, line[len("SIP/2.0 "):].strip())
                caller.sendto(hop_request("ACK", texts[cid], header(text, "To")).encode(),
                              qalm_orig)
        elif sock is callee and line.startswith("INVITE "):
            kind = header(text, "Call-ID").split("-")[1]
            if kind == "rseq":
                callee.sendto(answer(text, "180 Ringing", "cr", "Require: 100rel\r\n"
                                     "Contact: <sip:user4@127.0.0.1:5088>\r\n").encode(),
                              via_addr(text))
                callee.sendto(answer(text, "486 Busy Here", "cr").encode(), via_addr(text))
            else:
                callee.sendto(answer(text, "493 Undecipherable", "cs").encode(), via_addr(text))

    def pump(wait):
        for sock, text in datagrams([caller, callee, server, reg], wait):
            handle(sock, text)

    # load5's 5 bindings, one contact each, one after the other.
    for i in range(5):
        reg.sendto(binding(f"held{i}", 6001 + i), qalm_term)
        stop = time.monotonic() + 10
        while got["bindings"].get("200 OK", 0) <= i and time.monotonic() < stop:
            pump(0.05)
    held = got["bindings"].get("200 OK", 0)
    got["bindings"] = {}
    print(f"bindings held {held}")
    # Each kind paced on its own: its n-th message at n / rate.
    start = time.monotonic()
    total = {kind: int(rate * a.seconds) for kind, rate in rates.items()}
    while (any(sent[k] < total[k] for k in total) or time.monotonic() < start + a.seconds + 3):
        now = time.monotonic()
        for kind, rate in rates.items():
            while sent[kind] < total[kind] and start + sent[kind] / rate <= now:
                n = sent[kind]
                if kind == "bindings":
                    reg.sendto(binding(n, 7000 + n % 20000), qalm_term)
                else:
                    text = invite(kind, n)
                    texts[header(text, "Call-ID")] = text
                    caller.sendto(text.encode(), qalm_orig)
                sent[kind] += 1
        pump(0.002)
    for kind in KINDS:
        print(f"kind {kind} sent {sent[kind]}")
        for status, k in sorted(got[kind].items()):
            print(f"kind-status {kind} {k} {status}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
