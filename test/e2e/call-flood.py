#!/usr/bin/env python3
"""One user's INVITEs at a fixed rate to another user who lets every call ring, and another
user's REGISTERs meanwhile and after, over UDP:

    call-flood.py --rate 20 --seconds 30 [--after 40] [--no-ack] [--method MESSAGE]
                  [--refuse 486] [--other 5]

The caller (user3, port 5086) sends --rate INVITEs a second for --seconds to user4 through the
originating side (127.0.0.1:5060), each on a Call-ID of its own, and acknowledges every final
answer as RFC 3261 17.1.1.3 says (not with --no-ack). The callee (user4, port 5088) answers each INVITE 180 and
never 200: a CANCEL gets 200 and its INVITE 487. An application server (port 5090) answers every
third-party REGISTER 200. The prober (load0 of the lab's range, as through a P-CSCF) registers
once a second during the flood and every half second after it, each on a new Call-ID, until one
after the flood is answered 200 or --after seconds have passed; the tool then reads --after
seconds at most for the calls still ringing. Nothing is sent again: the lab is on loopback.
With --method MESSAGE the caller sends MESSAGEs instead, each answered 200 by the callee (what a
flood of requests the overload control does not count costs). With --refuse the callee
answers each INVITE with that status at once instead of ringing: every INVITE of the flood is
refused, by QALM or by the callee. With --other another user (load1, port 5094) calls a third
(load2, port 5096) every half second, during the flood and --other seconds after it, both
registered first: the callee answers 200, the caller acknowledges and hangs up at once, as a
real user beside the flood.
Prints:

    invite sent S answered A no-answer N
    invite-final <count> <status line> [retry-after] [reason <Reason>]
    register during <status>... after <status>...
    register first-200-after-flood <seconds> (sent <seconds> after the flood's end)
    other sent S answered A no-answer N bye-200 B
    other-final <during|after> <count> <status line> [retry-after] [reason <Reason>]

and "register no-200-after-flood" when none came.
"""
import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (FLOOD_RCVBUF, answer, datagrams, first, header, headers,  # noqa: E402
                    hop_request, originating, register as registration, register_users, request,
                    sdp, udp, uri_addr, via_addr)

CALLER, CALLEE, AS, PROBE, OTHER, OTHER_CALLEE = 5086, 5088, 5090, 5092, 5094, 5096
PID = os.getpid()


def response(req, status, to_tag="", extra=""):
    return answer(req, status, to_tag, extra).encode()


def invite(n, method="INVITE"):
    body, kind = ((sdp("user3"), "application/sdp") if method == "INVITE"
                  else ("flood\r\n", "text/plain"))
    return originating(method, "user3", "user4", CALLER, f"z9hG4bK-cf-{PID}-{n}", f"cf{PID}-{n}",
                       f"call-flood-{PID}-{n}@127.0.0.1", body, kind)


def ack(inv, rsp):
    return hop_request("ACK", inv, header(rsp, "To")).encode()


def other_invite(n):
    return originating("INVITE", "load1", "load2", OTHER, f"z9hG4bK-cfo-{PID}-{n}", f"cfo{n}",
                       f"call-flood-other-{PID}-{n}@127.0.0.1", sdp("load1"), "application/sdp")


def in_dialog(method, ok, port, branch, cseq):
    """The caller's ACK or BYE in the dialog of the 2xx ok: to its Contact along the reversed
    Record-Route; where it goes first."""
    routes = list(reversed(headers(ok, "Record-Route")))
    text = request(method, header(ok, "Contact").strip("<>").split(">")[0],
                   f"SIP/2.0/UDP 127.0.0.1:{port};branch={branch}", routes, header(ok, "From"),
                   header(ok, "To"), header(ok, "Call-ID"), cseq)
    return text.encode(), uri_addr(routes[0] if routes else header(ok, "Contact"))


def register(n):
    cid = f"call-flood-reg-{PID}-{n}"
    return registration("load0", PROBE, f"z9hG4bK-cfr-{PID}-{n}", f"cfr{n}", f"{cid}@127.0.0.1",
                        cid).encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate", type=float, required=True)
    ap.add_argument("--seconds", type=float, required=True)
    ap.add_argument("--after", type=float, default=40)
    ap.add_argument("--method", default="INVITE", choices=["INVITE", "MESSAGE"],
                    help="MESSAGE: the callee answers each 200 at once")
    ap.add_argument("--no-ack", action="store_true",
                    help="leave the final answers unacknowledged, as a careless flooder does")
    ap.add_argument("--refuse", type=int, default=0,
                    help="the callee answers each INVITE with this status at once")
    ap.add_argument("--other", type=float, default=-1,
                    help="another user calls every 0.5 s, until this many seconds after")
    a = ap.parse_args()
    caller, callee, server, prober, other, other_callee = (
        udp(p, FLOOD_RCVBUF, blocking=False)
        for p in (CALLER, CALLEE, AS, PROBE, OTHER, OTHER_CALLEE))
    if a.other >= 0:
        lost = register_users((("load1", OTHER, other), ("load2", OTHER_CALLEE, other_callee)),
                              server, f"call-flood-oreg-{PID}")
        if lost is not None:
            print(f"FAILED: {lost} not registered")
            return 1
    qalm_orig = ("127.0.0.1", 5060)
    qalm_term = ("127.0.0.1", 5070)
    sent = {}        # Call-ID -> INVITE text
    finals = {}      # Call-ID -> (status line, Retry-After, Reason)
    ringing = {}     # callee: Call-ID -> (INVITE text, to-tag)
    probes = {}      # Call-ID -> (sent at, during flood)
    during, after = [], []
    osent = {}       # the other user's calls: Call-ID -> (INVITE text, sent during the flood)
    ofinals = {}     # Call-ID -> (status line, Retry-After, Reason)
    obye_ok = 0
    first_ok = None  # (answered at, sent at), relative to the flood's end
    total = int(a.rate * a.seconds)
    start = time.monotonic()
    end = start + total / a.rate
    next_probe, probe_n, n = start, 0, 0
    next_other, other_n = start, 0

    def handle(sock, text):
        nonlocal first_ok, obye_ok
        line = first(text)
        if sock is caller and line.startswith("SIP/2.0 "):
            cid = header(text, "Call-ID")
            code = int(line.split()[1])
            if code >= 200 and cid in sent and cid not in finals:
                finals[cid] = (line, header(text, "Retry-After") != "", header(text, "Reason"))
                if code >= 300 and not a.no_ack and a.method == "INVITE":
                    caller.sendto(ack(sent[cid], text), qalm_orig)
        elif sock is callee and not line.startswith("SIP/2.0 "):
            method = line.split()[0]
            cid = header(text, "Call-ID")
            if method == "INVITE" and a.refuse:
                codes = {486: "486 Busy Here", 603: "603 Decline", 404: "404 Not Found"}
                callee.sendto(response(text, codes.get(a.refuse, f"{a.refuse} Refused"),
                                       f"ref{len(ringing)}"), via_addr(text))
            elif method == "INVITE":
                tag = ringing.get(cid, (None, f"ring{len(ringing)}"))[1]
                ringing[cid] = (text, tag)
                callee.sendto(response(text, "180 Ringing", tag,
                                       f"Contact: <sip:user4@127.0.0.1:{CALLEE}>\r\n"),
                              via_addr(text))
            elif method == "CANCEL":
                callee.sendto(response(text, "200 OK"), via_addr(text))
                if cid in ringing:
                    inv, tag = ringing[cid]
                    callee.sendto(response(inv, "487 Request Terminated", tag), via_addr(inv))
            elif method in ("BYE", "OPTIONS", "UPDATE", "MESSAGE"):
                callee.sendto(response(text, "200 OK"), via_addr(text))
        elif sock is other and line.startswith("SIP/2.0 "):
            cid = header(text, "Call-ID")
            code = int(line.split()[1])
            method = header(text, "CSeq").split()[-1]
            if method == "BYE":
                obye_ok += code == 200
            elif code >= 200 and cid in osent and cid not in ofinals:
                ofinals[cid] = (line, header(text, "Retry-After") != "", header(text, "Reason"))
                inv = osent[cid][0]
                if code >= 300:
                    other.sendto(ack(inv, text), qalm_orig)
                else:
                    for method, cseq in (("ACK", 1), ("BYE", 2)):
                        req, to = in_dialog(method, text, OTHER,
                                            f"z9hG4bK-cfo{method}-{cid.split('@')[0]}", cseq)
                        other.sendto(req, to)
        elif sock is other_callee and not line.startswith("SIP/2.0 "):
            method = line.split()[0]
            if method == "INVITE":
                other_callee.sendto(answer(text, "200 OK", "oc", "Contact: <sip:load2@127.0.0.1:"
                                           f"{OTHER_CALLEE}>\r\nContent-Type: application/sdp\r\n",
                                           sdp("load2")).encode(), via_addr(text))
            elif method != "ACK":
                other_callee.sendto(response(text, "200 OK"), via_addr(text))
        elif sock is server and line.startswith("REGISTER "):
            server.sendto(response(text, "200 OK", "as1"), via_addr(text))
        elif sock is prober and line.startswith("SIP/2.0 "):
            cid = header(text, "Call-ID")
            code = int(line.split()[1])
            if code < 200 or cid not in probes:
                return
            at, in_flood = probes.pop(cid)
            (during if in_flood else after).append(str(code))
            now = time.monotonic()
            if 200 <= code < 300 and not in_flood and first_ok is None:
                first_ok = (now - end, at - end)

    socks = [caller, callee, server, prober, other, other_callee]
    while True:
        now = time.monotonic()
        if a.other >= 0 and now >= next_other and now < end + a.other:
            text = other_invite(other_n)
            osent[header(text, "Call-ID")] = (text, now < end)
            other.sendto(text.encode(), qalm_orig)
            other_n += 1
            next_other += 0.5
        while n < total and start + n / a.rate <= now:
            text = invite(n, a.method)
            sent[header(text, "Call-ID")] = text
            caller.sendto(text.encode(), qalm_orig)
            n += 1
        if now >= next_probe and (first_ok is None or now < end):
            probes[f"call-flood-reg-{PID}-{probe_n}@127.0.0.1"] = (now, now < end)
            prober.sendto(register(probe_n), qalm_term)
            probe_n += 1
            next_probe = now + (1.0 if now < end else 0.5)
        if n >= total:
            calls_done = len(finals) >= len(sent)
            others_done = a.other < 0 or (now >= end + a.other and len(ofinals) >= len(osent))
            if (first_ok is not None and calls_done and others_done) or now >= end + a.after:
                break
        for sock, text in datagrams(socks, 0.002):
            handle(sock, text)
    name = a.method.lower()
    print(f"{name} sent {len(sent)} answered {len(finals)} no-answer {len(sent) - len(finals)}")
    kinds = {}
    for line, retry, reason in finals.values():
        key = line + (" retry-after" if retry else "") + (f" reason {reason}" if reason else "")
        kinds[key] = kinds.get(key, 0) + 1
    for key, count in sorted(kinds.items(), key=lambda kv: -kv[1]):
        print(f"{name}-final {count} {key}")
    print(f"register during {' '.join(during) or '-'} after {' '.join(after) or '-'}")
    if a.other >= 0:
        answered = sum(1 for f in ofinals.values() if f[0].startswith("SIP/2.0 2"))
        print(f"other sent {len(osent)} answered {answered} no-answer {len(osent) - len(ofinals)} "
              f"bye-200 {obye_ok}")
        okinds = {}
        for cid, (line, retry, reason) in ofinals.items():
            key = (("during" if osent[cid][1] else "after") + " " + line
                   + (" retry-after" if retry else "") + (f" reason {reason}" if reason else ""))
            okinds[key] = okinds.get(key, 0) + 1
        for key, count in sorted(okinds.items()):
            when, rest = key.split(" ", 1)
            print(f"other-final {when} {count} {rest}")
    if first_ok is None:
        print("register no-200-after-flood")
    else:
        print(f"register first-200-after-flood {first_ok[0]:.1f} "
              f"(sent {first_ok[1]:.1f} after the flood's end)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
