#!/usr/bin/env python3
"""Every kind of request or answer of a peer that QALM refuses, or that makes it log a failure,
each at its rate a second for --seconds, the kinds given all at once, over UDP:

    peer-causes.py --rate status=100 --rate bindings=100 --rate bye=100 --seconds 20

The kinds (user3 on port 5086 calls user4 on 5088 through the originating side; the REGISTERs
come from port 5092 to the terminating side, as through a P-CSCF):
  status    the callee answers 493, a status the lab's status table has no row for
  q850      the callee answers 486 with a Reason of a Q.850 cause (99) the lab's cause table has
            no row for
  overload  an INVITE the callee answers 486 (with the overload control's limit lowered, most
            are refused 503 before it)
  rseq      the callee answers 180 with Require: 100rel and no RSeq, then 486
  totag     the callee answers 486 with a To tag of 300 octets, more than a dialog holds
  encode    an INVITE whose From's user part is 140 octets (past its record)
  callid    an INVITE whose Call-ID is 200 octets (past its record)
  maxfwd    an INVITE with Max-Forwards 0
  proxyreq  an INVITE with a Proxy-Require QALM does not know
  scheme    an INVITE to a URI of a scheme QALM does not know
  gone      an INVITE from the application server back to QALM naming in its Route a call
            context that is gone
  bye, cancel, info, update, prack
            that request of user3 matching no dialog or transaction
  ack       an ACK of user3 matching nothing (nothing is sent back)
  stray     a 200 to INVITE from user4's port matching no transaction and no dialog (nothing
            is sent back)
  regover   a REGISTER of load6 refreshing its one binding, each sent once the one before was
            answered (RFC 3261 10.2) and none after --seconds (with the overload control's
            limit lowered, most are refused 503)
  bindings  load5 holds 5 bindings; a REGISTER of another contact of load5 (past its limit)
  noauth    a REGISTER of load6 without Authorization
  foreign   a REGISTER of load6 for a domain QALM does not serve
  expires1  a REGISTER of load6 with Expires 1
  star      a REGISTER of load6 with Contact * and Expires 600
  nopath    a REGISTER of load6 without Path
  malformed a REGISTER of load6 whose Contact does not parse (its '<' never closed)
  tablefull the binding table filled first (load7 to load16, five contacts each, until one is
            refused); a REGISTER of a new contact of load17
  subsfull  the subscription table filled first (user3, user4 and each user tablefull gave
            bindings subscribe to their own registration state, five times each, until one is
            refused); a SUBSCRIBE of load7 in a dialog of its own
The caller acknowledges every final answer to an INVITE; an application server on port 5090
answers the third-party REGISTERs. The tool runs real-time below the lab's peers. A kind
without a rate is not sent. Prints "bindings held <n>" when the bindings kind is sent, "table
filled <bindings made> <the status that refused one>" when the tablefull kind is, then for each
kind "kind <name> sent <n>" and a line "kind-status <name> <count> <status line>" for each
final status it got ("-" for any datagram QALM sent for a kind that gets nothing back).
"""
import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (FLOOD_RCVBUF, RT_FLOOD, answer, datagrams, first, header,  # noqa: E402
                    hop_request, originating, realtime, register as registration, request, sdp,
                    udp, via_addr)

CALLER, CALLEE, AS, REG = 5086, 5088, 5090, 5092
PID = os.getpid()
INVITES = ("status", "q850", "overload", "rseq", "totag", "encode", "callid", "maxfwd",
           "proxyreq", "scheme", "gone")
IN_DIALOG = ("bye", "cancel", "info", "update", "prack", "ack")
REGISTERS = ("regover", "bindings", "noauth", "foreign", "expires1", "star", "nopath", "malformed",
             "tablefull")
KINDS = INVITES + IN_DIALOG + ("stray",) + REGISTERS + ("subsfull",)
QALM_ORIG, QALM_TERM = ("127.0.0.1", 5060), ("127.0.0.1", 5070)
# A call context id no call holds: slot 5 of cluster 0 with a time part no call was given.
GONE_CTX = 0x00007ffe00000005


def call_id(kind, n):
    cid = f"pc-{kind}-{PID}-{n}"
    return cid + "-" + "x" * (200 - len(cid) - 10) + "@127.0.0.1" if kind == "callid" else \
        cid + "@127.0.0.1"


def invite(kind, n):
    extra = {"rseq": "Supported: 100rel\r\n",
             "proxyreq": "Proxy-Require: x-pc-unknown\r\n"}.get(kind, "")
    text = originating("INVITE", "user3", "user4", CALLER, f"z9hG4bK-pc-{kind}-{PID}-{n}",
                       f"pc{n}", call_id(kind, n), sdp("user3"), "application/sdp", extra=extra)
    if kind == "encode":
        text = text.replace("From: <sip:user3@home.test>", f"From: <sip:{'u' * 140}@home.test>")
    elif kind == "maxfwd":
        text = text.replace("Max-Forwards: 70\r\n", "Max-Forwards: 0\r\n")
    elif kind == "scheme":
        text = text.replace("INVITE sip:user4@home.test ", "INVITE xyz:user4@home.test ", 1)
    elif kind == "gone":
        # Back from the application server: the Route's user part names the context this node
        # wrote into it (cluster 0, instance 0, the originating service leg), one that is gone.
        text = text.replace(f"Via: SIP/2.0/UDP 127.0.0.1:{CALLER};",
                            f"Via: SIP/2.0/UDP 127.0.0.1:{AS};")
        text = text.replace("Route: <sip:127.0.0.1:5060;lr;orig>",
                            f"Route: <sip:v00i00svco{GONE_CTX:016x}00@127.0.0.1:5060;lr>")
    return text


def in_dialog(kind, n):
    """A request of user3 naming a dialog (a CANCEL: an INVITE) that no one holds."""
    method = kind.upper()
    to = "<sip:user4@home.test>" + ("" if kind == "cancel" else f";tag=pcx{n}")
    extra = "RAck: 1 1 INVITE\r\n" if kind == "prack" else ""
    return request(method, "sip:user4@127.0.0.1:5088",
                   f"SIP/2.0/UDP 127.0.0.1:{CALLER};branch=z9hG4bK-pc-{kind}-{PID}-{n}",
                   ["<sip:127.0.0.1:5060;lr;orig>"], f"<sip:user3@home.test>;tag=pc{n}", to,
                   call_id(kind, n), 1, extra=extra)


def stray(n):
    """A 200 to an INVITE QALM never sent, as from user4's contact."""
    return (f"SIP/2.0 200 OK\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-pc-stray-{PID}-{n}\r\n"
            f"From: <sip:user3@home.test>;tag=pcs{n}\r\n"
            f"To: <sip:user4@home.test>;tag=pct{n}\r\n"
            f"Call-ID: {call_id('stray', n)}\r\n"
            "CSeq: 1 INVITE\r\n"
            f"Contact: <sip:user4@127.0.0.1:{CALLEE}>\r\n"
            "Content-Length: 0\r\n\r\n")


def binding(n, port, user="load5", kind="bindings"):
    """A REGISTER of user from REG for a contact on port, with a private identity of its own
    (one identity's REGISTERs replace each other's binding)."""
    cid = f"pc-{kind}-{PID}-{n}"
    text = registration(user, REG, f"z9hG4bK-{cid}", f"pcb{n}", f"{cid}@127.0.0.1", cid,
                        expires=600)
    text = text.replace(f"Contact: <sip:{user}@127.0.0.1:{REG}>",
                        f"Contact: <sip:{user}@127.0.0.1:{port}>")
    return text.replace(f'username="{user}@home.test"', f'username="{user}-{port}@home.test"')


def subscribe(user, cid):
    """A reg-event SUBSCRIBE of user to its own registration state, from REG, in a dialog of its
    own (Call-ID cid)."""
    aor = f"sip:{user}@home.test"
    return (f"SUBSCRIBE {aor} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{REG};branch=z9hG4bK-{cid}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <{aor}>;tag=w{cid}\r\nTo: <{aor}>\r\n"
            f"Call-ID: {cid}@127.0.0.1\r\nCSeq: 1 SUBSCRIBE\r\n"
            f"Contact: <sip:{user}@127.0.0.1:{REG}>\r\n"
            f"P-Asserted-Identity: <{aor}>\r\n"
            "Event: reg\r\nAccept: application/reginfo+xml\r\n"
            "Expires: 600\r\nContent-Length: 0\r\n\r\n")


def mistake(kind, n):
    """A REGISTER of load6 with the client's mistake of the kind."""
    cid = f"pc-{kind}-{PID}-{n}"
    text = registration("load6", REG, f"z9hG4bK-{cid}", f"pcm{n}", f"{cid}@127.0.0.1", cid)
    if kind == "regover":
        # One binding refreshed: the same contact, Call-ID and private identity each time.
        cid = f"pc-{kind}-{PID}"
        return registration("load6", REG, f"z9hG4bK-{cid}-{n}", "pcro", f"{cid}@127.0.0.1",
                            cid).replace("CSeq: 1 REGISTER", f"CSeq: {n + 1} REGISTER")
    if kind == "noauth":
        return "".join(line + "\r\n" for line in text.split("\r\n")[:-2]
                       if not line.startswith("Authorization:")) + "\r\n"
    if kind == "foreign":
        return text.replace("sip:home.test", "sip:other.test").replace(
            "load6@home.test", "load6@other.test")
    if kind == "expires1":
        return text.replace("Expires: 600\r\n", "Expires: 1\r\n")
    if kind == "star":
        return text.replace(f"Contact: <sip:load6@127.0.0.1:{REG}>", "Contact: *")
    if kind == "nopath":
        return "".join(line + "\r\n" for line in text.split("\r\n")[:-2]
                       if not line.startswith("Path:")) + "\r\n"
    # malformed: the Contact's '<' never closed and a comma in its password.
    return text.replace(f"Contact: <sip:load6@127.0.0.1:{REG}>",
                        f"Contact: <sip:load6:pw{n}a,pw{n}b@127.0.0.1:{REG}")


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
    # Below the lab's peers, as a node of its own would be: a sender starved on busy cores falls
    # behind and sends what it owes at once.
    realtime(RT_FLOOD)
    got = {k: {} for k in KINDS + ("fill", "subsfill")}
    # The regover REGISTER sent and not yet answered: a UA's next one waits for its final answer
    # (RFC 3261 10.2); one sent before would meet its own binding's open transaction (491).
    refreshing = {"open": False, "next": 0.0}
    sent = {k: 0 for k in KINDS}
    texts = {}

    def count(kind, code):
        got[kind][code] = got[kind].get(code, 0) + 1

    def kind_of(cid):
        return cid.split("-")[1] if cid.startswith("pc-") else ""

    def handle(sock, text):
        line = first(text)
        cid = header(text, "Call-ID")
        kind = kind_of(cid)
        if line.startswith("NOTIFY "):
            sock.sendto(answer(text, "200 OK").encode(), via_addr(text))
        elif sock is server and line.startswith("REGISTER "):
            server.sendto(answer(text, "200 OK", "as1").encode(), via_addr(text))
        elif sock is callee and line.startswith("INVITE ") and kind in INVITES:
            if kind == "rseq":
                callee.sendto(answer(text, "180 Ringing", "cr", "Require: 100rel\r\n"
                                     "Contact: <sip:user4@127.0.0.1:5088>\r\n").encode(),
                              via_addr(text))
                callee.sendto(answer(text, "486 Busy Here", "cr").encode(), via_addr(text))
            elif kind == "totag":
                callee.sendto(answer(text, "486 Busy Here", "t" * 300).encode(), via_addr(text))
            elif kind in ("overload", "gone"):
                callee.sendto(answer(text, "486 Busy Here", "co").encode(), via_addr(text))
            elif kind == "q850":
                callee.sendto(answer(text, "486 Busy Here", "cq",
                                     "Reason: Q.850;cause=99;text=\"x\"\r\n").encode(),
                              via_addr(text))
            else:
                callee.sendto(answer(text, "493 Undecipherable", "cs").encode(), via_addr(text))
        elif line.startswith("SIP/2.0 ") and kind in KINDS + ("fill", "subsfill"):
            code = int(line.split()[1])
            if code < 200:
                return
            count(kind, line[len("SIP/2.0 "):].strip())
            if kind == "regover":
                refreshing["open"] = False
            if header(text, "CSeq").endswith(" INVITE") and cid in texts:
                caller.sendto(hop_request("ACK", texts[cid], header(text, "To")).encode(),
                              QALM_ORIG)
        elif kind in ("ack", "stray"):
            count(kind, "-")

    def pump(wait):
        for sock, text in datagrams([caller, callee, server, reg], wait):
            handle(sock, text)

    if "bindings" in rates:
        # load5's 5 bindings, one contact each, one after the other.
        for i in range(5):
            reg.sendto(binding(f"held{i}", 6001 + i).encode(), QALM_TERM)
            stop = time.monotonic() + 10
            while got["bindings"].get("200 OK", 0) <= i and time.monotonic() < stop:
                pump(0.05)
        print(f"bindings held {got['bindings'].get('200 OK', 0)}")
        got["bindings"] = {}
    def fill(kind, message, most):
        """message(i) sent from REG for i from 0, each once the one before was answered, until
        one is refused, goes unanswered or most were sent: how many got 200 and the refusal's
        status line ("-" for none)."""
        last = "-"
        for i in range(most):
            reg.sendto(message(i).encode(), QALM_TERM)
            stop = time.monotonic() + 10
            while sum(got[kind].values()) <= i and time.monotonic() < stop:
                pump(0.05)
            last = next((k for k, v in got[kind].items() if v and k != "200 OK"), last)
            if last != "-" or sum(got[kind].values()) <= i:
                break
        return got[kind].get("200 OK", 0), last

    watchers = ["user3", "user4"]  # registered by the lab
    if "tablefull" in rates:
        # The binding table filled: load7 to load16 (five contacts each) until one is refused.
        made, last = fill("fill", lambda i: binding(i, 6100 + i, f"load{7 + i // 5}", "fill"), 50)
        watchers += [f"load{7 + i}" for i in range((made + 4) // 5)]
        print(f"table filled {made} {last}")
    if "subsfull" in rates:
        # The subscription table filled: each registered user subscribes to its own state five
        # times (its most), until one is refused.
        made, last = fill("subsfill", lambda i: subscribe(watchers[i // 5 % len(watchers)],
                                                          f"pc-subsfill-{PID}-{i}"),
                          5 * len(watchers))
        print(f"subscriptions filled {made} {last.split()[0]}")
    # Each kind paced on its own: its n-th message at n / rate (regover: see above).
    start = time.monotonic()
    total = {kind: int(rate * a.seconds) for kind, rate in rates.items()}
    while any(sent[k] < total[k] for k in total) or time.monotonic() < start + a.seconds + 3:
        now = time.monotonic()
        for kind, rate in rates.items():
            if kind == "regover":
                # Late after a slow answer, it goes on at its pace, owing nothing; none after the
                # kind's seconds, so that the limit is counted over them alone.
                if now >= start + a.seconds:
                    total[kind] = sent[kind]
                elif not refreshing["open"] and now >= refreshing["next"]:
                    reg.sendto(mistake(kind, sent[kind]).encode(), QALM_TERM)
                    sent[kind] += 1
                    refreshing.update(open=True, next=now + 1 / rate)
                continue
            while sent[kind] < total[kind] and start + sent[kind] / rate <= now:
                n = sent[kind]
                if kind == "bindings":
                    reg.sendto(binding(n, 7000 + n % 20000).encode(), QALM_TERM)
                elif kind == "tablefull":
                    reg.sendto(binding(n, 7000 + n % 20000, "load17", kind).encode(), QALM_TERM)
                elif kind in REGISTERS:
                    reg.sendto(mistake(kind, n).encode(), QALM_TERM)
                elif kind == "subsfull":
                    reg.sendto(subscribe("load7", f"pc-subsfull-{PID}-{n}").encode(), QALM_TERM)
                elif kind == "stray":
                    callee.sendto(stray(n).encode(), QALM_TERM)
                elif kind in IN_DIALOG:
                    caller.sendto(in_dialog(kind, n).encode(), QALM_ORIG)
                else:
                    text = invite(kind, n)
                    texts[header(text, "Call-ID")] = text
                    (server if kind == "gone" else caller).sendto(text.encode(), QALM_ORIG)
                sent[kind] += 1
        pump(0.002)
    for kind in rates:
        print(f"kind {kind} sent {sent[kind]}")
        for status, k in sorted(got[kind].items()):
            print(f"kind-status {kind} {k} {status}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
