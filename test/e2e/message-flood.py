#!/usr/bin/env python3
"""One user's MESSAGEs to another above what the transaction table holds, while two other users
call each other, and what the server answered everyone.

    message-flood.py --to 127.0.0.1:5060 [--rate 70] [--seconds 20] [--drain 6]

Before the flood load0 (port 5080) calls load1 (port 5082) --calls times (the callee answers
200 at once, the caller ACKs). Then user3 (port 5084) sends --rate MESSAGEs a second to user4 for
--seconds, each on a new Call-ID; user4's contact (port 5086) answers 200 to every request.
Meanwhile load0 ends one of its calls with BYE every --seconds / --calls, and tries a new call
once a second (answered: ACK, and BYE half a second later). A final response is awaited
--drain seconds after the flood. Nothing is sent again. Prints one line a method

    MESSAGE sent S answered A unanswered U no-retry-after W after-5s L status C:N ...

(the same for INVITE and BYE: W counts the 503s without Retry-After) and one line "odd <start
line>" for each final answer of status 500.
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (FLOOD_RCVBUF, answer, datagrams, first, flood_options,  # noqa: E402
                    header, headers, hop_request, originating, request, udp, uri_addr, via_addr)

SDP = ("v=0\r\no=load 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio 6000 RTP/AVP 0\r\n")


def reply(sock, req, status, tag, extra="", body=""):
    sock.sendto(answer(req, status, tag, extra, body).encode(), via_addr(req))


class Tally:
    def __init__(self, name):
        self.name, self.sent, self.finals, self.late = name, {}, {}, 0

    def send(self, key):
        self.sent[key] = time.monotonic()

    def take(self, key, text):
        if key in self.sent and key not in self.finals:
            self.finals[key] = text
            if time.monotonic() - self.sent[key] > 5:
                self.late += 1

    def line(self):
        codes, bare = {}, 0
        for text in self.finals.values():
            code = first(text).split()[1]
            codes[code] = codes.get(code, 0) + 1
            bare += code == "503" and not header(text, "Retry-After")
        status = " ".join(f"{c}:{n}" for c, n in sorted(codes.items()))
        return (f"{self.name} sent {len(self.sent)} answered {len(self.finals)} "
                f"unanswered {len(self.sent) - len(self.finals)} no-retry-after {bare} "
                f"after-5s {self.late} status {status}")


def main():
    ap = flood_options(rate=70, calls=10)
    ap.add_argument("--to", required=True)
    ap.add_argument("--drain", type=float, default=6)
    a = ap.parse_args()
    host, port = a.to.rsplit(":", 1)
    proxy = (host, int(port))
    pid = os.getpid()
    snd, rcv, caller, callee = (udp(p, FLOOD_RCVBUF, blocking=False)
                                for p in (5084, 5086, 5080, 5082))
    msgs, invites, byes = Tally("MESSAGE"), Tally("INVITE"), Tally("BYE")
    calls = {}  # Call-ID: {"inv": text, "to": To of the answer, "routes": [...], "target": uri}
    callee_ok = {}  # Call-ID: the callee's 200, sent again on a repeated INVITE
    byes_due = []  # (when, Call-ID)
    start = end = stop = None  # the flood's, once the calls before it stand
    n_msg = n_call = 0
    standing = []  # calls set up before the flood, ended one by one during it
    odd = []

    def message(n):
        cid = f"mflood-{pid}-{n}@127.0.0.1"
        text = originating("MESSAGE", "user3", "user4", 5084, f"z9hG4bKmf{pid}x{n}", f"mf{n}", cid,
                           "hello", "text/plain", contact=False)
        snd.sendto(text.encode(), proxy)
        msgs.send(cid)

    def invite(n):
        cid = f"mcall-{pid}-{n}@127.0.0.1"
        text = originating("INVITE", "load0", "load1", 5080, f"z9hG4bKmc{pid}x{n}", f"mc{n}", cid,
                           SDP, "application/sdp")
        caller.sendto(text.encode(), proxy)
        calls[cid] = {"inv": text, "n": n}
        invites.send(cid)

    def in_dialog(cid, method, num, branch):
        c = calls[cid]
        text = request(method, c["target"], f"SIP/2.0/UDP 127.0.0.1:5080;branch={branch}",
                       c["routes"], f"<sip:load0@home.test>;tag=mc{c['n']}", c["to"], cid, num,
                       route_after="Max-Forwards")
        dest = uri_addr(c["routes"][0]) if c["routes"] else proxy
        caller.sendto(text.encode(), dest)

    def ack_failure(cid, rsp):
        # The ACK of a non-2xx answer: the INVITE's branch, hop by hop.
        text = hop_request("ACK", calls[cid]["inv"], header(rsp, "To"),
                           route_after="Max-Forwards")
        caller.sendto(text.encode(), proxy)

    def final(text):
        line = first(text)
        return line.startswith("SIP/2.0 ") and not line.startswith("SIP/2.0 1")

    setup_until = time.monotonic() + 30
    while True:
        now = time.monotonic()
        if start is None:
            # The calls before the flood, one after the other.
            done = [c for c in calls if c in invites.finals]
            if len(done) == len(calls) and len(calls) < a.calls and now < setup_until:
                invite(n_call)
                n_call += 1
            elif len(done) == len(calls) or now >= setup_until:
                standing = [c for c in done if first(invites.finals[c]).startswith("SIP/2.0 2")]
                print(f"standing calls {len(standing)} of {len(calls)}", flush=True)
                if not standing:
                    sys.exit("FAILED: no call stands before the flood")
                start = time.monotonic()
                end = start + a.seconds
                stop = end + a.drain
                gap = a.seconds / len(standing)
                byes_due = [(start + gap * (i + 0.5), c) for i, c in enumerate(standing)]
                first_flood_call = n_call
        elif now >= stop:
            break
        elif now < end:
            while n_msg < int((now - start) * a.rate) + 1:
                message(n_msg)
                n_msg += 1
            if n_call - first_flood_call < int(now - start) + 1:
                invite(n_call)
                n_call += 1
        while byes_due and byes_due[0][0] <= now:
            _, cid = byes_due.pop(0)
            in_dialog(cid, "BYE", 2, f"z9hG4bKmb{pid}x{calls[cid]['n']}")
            byes.send(cid)
        for s, text in datagrams([snd, rcv, caller, callee], 0.005):
            line = first(text)
            cid = header(text, "Call-ID")
            method = header(text, "CSeq").split()[-1] if header(text, "CSeq") else ""
            if final(text) and line.split()[1] == "500":
                odd.append(f"{method} {line}")
            if s is snd:
                if final(text):
                    msgs.take(cid, text)
            elif s is rcv:
                if not line.startswith(("SIP/", "ACK ")):
                    reply(rcv, text, "200 OK", "rcv")
            elif s is callee:
                if line.startswith("INVITE "):
                    if cid not in callee_ok:
                        callee_ok[cid] = text
                    reply(callee, text, "200 OK", f"ce{cid.split('-')[2].split('@')[0]}",
                          "Contact: <sip:load1@127.0.0.1:5082>\r\n"
                          "Content-Type: application/sdp\r\n", SDP)
                elif not line.startswith(("SIP/", "ACK ")):
                    reply(callee, text, "200 OK", "ce")
            elif s is caller and final(text) and cid in calls:
                if method == "INVITE":
                    if cid in invites.finals:
                        continue  # a repeated answer
                    invites.take(cid, text)
                    if line.startswith("SIP/2.0 2"):
                        c = calls[cid]
                        c["to"] = header(text, "To")
                        c["target"] = header(text, "Contact").strip("<>").split(">")[0]
                        c["routes"] = list(reversed(headers(text, "Record-Route")))
                        in_dialog(cid, "ACK", 1, f"z9hG4bKma{pid}x{c['n']}")
                        if start is not None:
                            byes_due.append((time.monotonic() + 0.5, cid))
                            byes_due.sort()
                    else:
                        ack_failure(cid, text)
                elif method == "BYE":
                    byes.take(cid, text)
    for t in (msgs, invites, byes):
        print(t.line())
    for line in sorted(set(odd)):
        print(f"odd {line}")


if __name__ == "__main__":
    main()
