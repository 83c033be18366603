#!/usr/bin/env python3
"""One sender's flood of one kind of request that QALM answers itself, beside legitimate users:

    own-answer-flood.py --kind KIND [--rate 1000] [--seconds 20] [--drain 3] [--trace FILE]

KIND is one of
    options-qalm       OPTIONS to QALM itself (sip:scscf.home.test), the domain status answers
    options-unreg      OPTIONS to user4, known to the HSS but not registered (480)
    options-unknown    OPTIONS to a user no one serves (404)
    message-unreg      MESSAGE to user4 (480)
    message-unknown    MESSAGE to a user no one serves (404)
    subscribe-unreg    SUBSCRIBE (presence) to user4 (480)
    subscribe-unknown  SUBSCRIBE (presence) to a user no one serves (404)
    register-prid      REGISTERs of user3 (registered) through its P-CSCF, each with a new
                       private identity and Call-ID and the same contact
    register-refresh   REGISTERs of user3 through its P-CSCF on one Call-ID, CSeq rising: the
                       first replaces its binding, the others refresh it
    METHOD-orig-WHO    (METHOD message, options or subscribe; WHO unreg or unknown) the same
                       request through user3's own originating side: QALM's terminating side
                       answers it, the originating side relays the answer
    message-as-unreg   MESSAGE to user1, not registered, whose iFC sends a MESSAGE to the
                       application server (the lab file of own-answer-flood.sh): QALM sends it
                       there, the server proxies it back, QALM answers it 480 and the server
                       relays that answer back to QALM, which relays it to the sender
    subscribe-reg-WHO  (WHO unreg, unknown or other) a SUBSCRIBE to the registration state
                       of user4 (not bound here) or of load1 (registered) from user3 (403:
                       another user's), or of a user no one serves from that user itself (404:
                       no binding): QALM's own notifier refuses it
    subscribe-reg-refresh  refreshes of one subscription of user3 to its own registration
                       state (made before the flood, ended after it), in its dialog with CSeq
                       rising: QALM's notifier serves them up to the state's share of the
                       REGISTER limit a second and refuses the rest 503
each request on a Call-ID and branch of its own, from user3's UA (port 5086) to QALM's
terminating side (as from another network; REGISTERs as through a P-CSCF), or its originating
side for the -orig- kinds. Nothing is sent again. Meanwhile, in a process of their own, load1
(port 5094) calls load2 (port 5096) every half second, the callee answering 200 and the caller
acknowledging and hanging up at once, and load0 (port 5092) registers every second on a new
Call-ID, an application server (port 5090, a transaction-stateless proxy) answering the
third-party REGISTERs; both go on
--drain seconds after the flood. The legitimate users behave as UAs over UDP do
(sipmsg.Retransmit): they send their requests again until answered, the callee its 2xx until
its ACK; the caller acknowledges each copy of an answer. The tool waits for their last answers
up to a transaction's 32 s after the flood. The users' process and the sender run real-time
below the lab's peers, the users above the sender, so that the test's load starves neither.
Prints

    flood KIND sent S answered A status C:N ...
    legit calls C answered-200 A bye-200 B registers R answered-200 G other-answers LIST
          registers-after R answered-200 G
(registers-after: those sent once the flood was over).
"""
import argparse
import os
import select
import sys
import time
import traceback

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from labnet import Proxy  # noqa: E402
from sipmsg import (FLOOD_RCVBUF, RT_FLOOD, RT_USERS, Retransmit, answer,  # noqa: E402
                    datagrams, first, header, headers, hop_request, originating, realtime,
                    register as registration, register_users, request, sdp, udp, uri_addr,
                    via_addr)

FLOODER, AS, PROBE, CALLER, CALLEE = 5086, 5090, 5092, 5094, 5096
PID = os.getpid()
ORIG, TERM = ("127.0.0.1", 5060), ("127.0.0.1", 5070)
KINDS = ("options-qalm", "options-unreg", "options-unknown", "message-unreg", "message-unknown",
         "subscribe-unreg", "subscribe-unknown", "register-prid", "register-refresh") + tuple(
             f"{m}-orig-{who}" for m in ("message", "options", "subscribe")
             for who in ("unreg", "unknown")) + ("message-as-unreg",) + tuple(
                 f"subscribe-reg-{who}" for who in ("unreg", "unknown", "other", "refresh"))
# The dialog of subscribe-reg-refresh once made: its Call-ID, From, To and target.
DIALOG = {}


def reg_subscribe(cseq, branch, expires=600):
    """A SUBSCRIBE in user3's dialog with QALM's notifier (DIALOG)."""
    return request("SUBSCRIBE", DIALOG["target"],
                   f"SIP/2.0/UDP 127.0.0.1:{FLOODER};branch={branch}", [], DIALOG["from"], DIALOG["to"], DIALOG["cid"], cseq,
                   f"Contact: <sip:user3@127.0.0.1:{FLOODER}>\r\nEvent: reg\r\nExpires: {expires}"
                   "\r\nP-Asserted-Identity: <sip:user3@home.test>\r\n")


def answer_notify(flooder, text):
    """A NOTIFY of the notifier answered 200; whether text was one."""
    if not first(text).startswith("NOTIFY "):
        return False
    flooder.sendto(answer(text, "200 OK").encode(), via_addr(text))
    return True


def reg_dialog(flooder, expires):
    """Makes (expires 600) or ends (0) user3's subscription to its registration state: sent
    until its final answer, the NOTIFYs answered; the final answer's code."""
    if expires:
        cid = f"oaf-regsub-{PID}@127.0.0.1"
        text = originating("SUBSCRIBE", "user3", "user3", FLOODER, f"z9hG4bK-oafs-{PID}",
                           "oafs", cid, "", "text/plain", route="127.0.0.1:5070", orig=False,
                           extra="Event: reg\r\nExpires: 600\r\n")
    else:
        text = reg_subscribe(DIALOG["cseq"], f"z9hG4bK-oafu-{PID}", 0)
    cid, code = header(text, "Call-ID"), 0
    # Sent until answered (8 s at most), then 1.5 s more for the NOTIFY that follows.
    until = time.monotonic() + 8
    next_send = 0
    while time.monotonic() < until:
        if code < 200 and time.monotonic() >= next_send:
            flooder.sendto(text.encode(), TERM)
            next_send = time.monotonic() + 0.5
        for _, got in datagrams([flooder], 0.05):
            if answer_notify(flooder, got) or header(got, "Call-ID") != cid:
                continue
            c = int(first(got).split()[1])
            if c < 200 or code >= 200:
                continue
            code, until = c, time.monotonic() + 1.5
            if expires and c == 200:
                DIALOG.update({"cid": cid, "from": header(text, "From"), "to": header(got, "To"),
                               "target": header(got, "Contact").strip("<>").split(">")[0],
                               "cseq": 2})
    return code


def flood_request(kind, n):
    """The n-th request of the flood and where it goes."""
    cid = f"oaf-{kind}-{PID}-{n}@127.0.0.1"
    branch, tag = f"z9hG4bK-oaf-{PID}-{n}", f"oaf{n}"
    if kind == "subscribe-reg-refresh":
        DIALOG["cseq"] = n + 2
        return reg_subscribe(n + 2, branch), TERM
    if kind == "register-prid":
        text = registration("user3", FLOODER, branch, tag, cid, f"oaf{PID}x{n}")
        return text.replace('username="user3@home.test"', f'username="user3-{n}@home.test"'), TERM
    if kind == "register-refresh":
        text = registration("user3", FLOODER, branch, tag, f"oaf-refresh-{PID}@127.0.0.1",
                            f"oaf{PID}x{n}")
        return text.replace("CSeq: 1 REGISTER", f"CSeq: {n + 1} REGISTER"), TERM
    parts = kind.split("-")
    method, who, orig = parts[0].upper(), parts[-1], "orig" in parts
    # other: a registered user another watches (QALM's notifier refuses it 403).
    callee = {"unreg": "user4", "unknown": f"nobody{n % 100}", "qalm": "user4",
              "other": "load1"}[who]
    if "as" in parts:
        callee = "user1"  # its iFC sends a MESSAGE to the application server
    # reg: the registration state, which QALM's own notifier serves.
    event = "reg" if "reg" in parts else "presence"
    extra = f"Event: {event}\r\nExpires: 600\r\n" if method == "SUBSCRIBE" else ""
    body, ctype = ("flood\r\n", "text/plain") if method == "MESSAGE" else ("", "text/plain")
    if orig:
        # Through the sender's own originating side, which routes it to QALM's terminating side
        # and relays the answer that side makes.
        return originating(method, "user3", callee, FLOODER, branch, tag, cid, body, ctype,
                           extra=extra), ORIG
    # On the terminating side, as from another network: what QALM answers is its own answer.
    text = originating(method, "user3", callee, FLOODER, branch, tag, cid, body, ctype,
                       route="127.0.0.1:5070", orig=False, extra=extra)
    if event == "reg" and who == "unknown":
        # The identity watched asserts itself: refused for want of a binding (404).
        text = text.replace("P-Asserted-Identity: <sip:user3@home.test>",
                            f"P-Asserted-Identity: <sip:{callee}@home.test>")
    if who == "qalm":
        # To QALM itself, as a peer's probe comes: no Route.
        text = text.replace(f"{method} sip:{callee}@home.test ", f"{method} sip:scscf.home.test ")
        text = "\r\n".join(l for l in text.split("\r\n") if not l.startswith("Route: "))
    return text, TERM


class ServerNet:
    """What labnet.Proxy sends through: the application server's one socket."""

    def __init__(self, sock):
        self.sock = sock

    def send(self, who, text, addr):
        self.sock.sendto(text.encode(), addr)


def legit_users(sockets, start, end, stop, trace):
    """The legitimate users from start to stop (the flood ends at end) and until their last
    requests are answered or given up; their line. They run in a process of their own, as UAs
    of their own would: a busy flood loop delays none of their requests, answers or
    retransmissions. Each message they receive is written to trace (a file or None) with its
    time from start, to tell afterwards which hop lost or held what."""
    server, prober, caller, callee = sockets
    names = {id(server): "as", id(prober): "load0", id(caller): "load1", id(callee): "load2"}
    as_net = ServerNet(server)
    as1 = Proxy("as", f"127.0.0.1:{AS}", [f"127.0.0.1:{AS}"], "z9hG4bK-oafas-",
                answers_register=True)
    calls, call_finals, byes = {}, {}, {}  # calls: Call-ID: its INVITE
    acks = {}  # Call-ID: the ACK of its 2xx and where it goes, sent again for each copy
    retx = Retransmit()
    # The callee's 2xx sent again until its ACK comes (RFC 3261 13.3.1.4): a 2xx lost on its
    # way finds QALM again, as a real UA's does.
    oks = Retransmit()
    regs, reg_finals, regs_after = set(), {}, set()
    call_n = reg_n = 0
    next_call = next_reg = start

    def handle(sock, text):
        line = first(text)
        is_rsp = line.startswith("SIP/2.0 ")
        cid = header(text, "Call-ID")
        if trace:
            trace.write(f"{time.monotonic() - start:8.3f} {names[id(sock)]} <- {line[:32]} | "
                        f"{cid} | {header(text, 'CSeq')}\n")
        if sock is server:
            as1.handle(as_net, text)
        elif sock is prober and is_rsp:
            code = int(line.split()[1])
            retx.answered(cid, "REGISTER", code)
            if code >= 200 and cid in regs and cid not in reg_finals:
                reg_finals[cid] = code
        elif sock is caller and is_rsp:
            code = int(line.split()[1])
            method = header(text, "CSeq").split()[-1]
            retx.answered(cid, method, code)
            if method == "BYE":
                if code >= 200 and cid not in byes:
                    byes[cid] = code
            elif code >= 300 and cid in calls:
                # Each copy of a refusal is acknowledged on its transaction (RFC 3261 17.1.1.3).
                call_finals.setdefault(cid, code)
                caller.sendto(hop_request("ACK", calls[cid], header(text, "To")).encode(), ORIG)
            elif code >= 200 and cid in acks:
                # A copy of the 2xx: its ACK was lost.
                caller.sendto(*acks[cid])
            elif code >= 200 and cid in calls and cid not in call_finals:
                call_finals[cid] = code
                routes = list(reversed(headers(text, "Record-Route")))
                target = header(text, "Contact").strip("<>").split(">")[0]
                to = uri_addr(routes[0]) if routes else ORIG
                for m, num in (("ACK", 1), ("BYE", 2)):
                    req = request(m, target, f"SIP/2.0/UDP 127.0.0.1:{CALLER};branch="
                                  f"z9hG4bK-oafl{m}-{cid.split('@')[0]}", routes,
                                  header(text, "From"), header(text, "To"), cid, num)
                    if m == "ACK":
                        acks[cid] = (req.encode(), to)
                        caller.sendto(req.encode(), to)
                    else:
                        retx.send(caller, req, to, "BYE", cid)
        elif sock is callee and not is_rsp:
            method = line.split()[0]
            if method == "INVITE":
                ok = answer(text, "200 OK", "lc", f"Contact: <sip:load2@127.0.0.1:{CALLEE}>\r\n"
                            "Content-Type: application/sdp\r\n", sdp("load2"))
                if (cid, "2xx") in oks.pending:
                    callee.sendto(ok.encode(), via_addr(text))
                else:
                    oks.send(callee, ok, via_addr(text), "2xx", cid)
            elif method == "ACK":
                oks.answered(cid, "2xx", 200)
            else:
                callee.sendto(answer(text, "200 OK").encode(), via_addr(text))

    socks = [server, prober, caller, callee]
    while True:
        now = time.monotonic()
        # Past the flood and its drain, only the requests still unanswered are waited for, each
        # at most its 32 s.
        if now >= stop and not retx.pending:
            break
        retx.due(now)
        oks.due(now)
        if now >= next_call and now < stop - 1.5:
            cid = f"oaf-call-{PID}-{call_n}@127.0.0.1"
            inv = originating("INVITE", "load1", "load2", CALLER, f"z9hG4bK-oafc-{PID}-{call_n}",
                              f"oafc{call_n}", cid, sdp("load1"), "application/sdp")
            calls[cid] = inv
            retx.send(caller, inv, ORIG, "INVITE", cid)
            call_n += 1
            next_call += 0.5
        if now >= next_reg and now < stop - 1.5:
            cid = f"oaf-reg-{PID}-{reg_n}@127.0.0.1"
            regs.add(cid)
            if now >= end:
                regs_after.add(cid)
            retx.send(prober, registration("load0", PROBE, f"z9hG4bK-oafr-{PID}-{reg_n}",
                                           f"oafr{reg_n}", cid, f"oafr{PID}x{reg_n}"), TERM,
                      "REGISTER", cid)
            reg_n += 1
            next_reg += 1.0
        for sock, text in datagrams(socks, 0.005):
            handle(sock, text)
    ok_calls = sum(1 for c in call_finals.values() if 200 <= c < 300)
    bye_ok = sum(1 for c in byes.values() if c == 200)
    ok_regs = sum(1 for c in reg_finals.values() if 200 <= c < 300)
    others = [str(c) for c in list(call_finals.values()) + list(reg_finals.values())
              if not 200 <= c < 300]
    ok_after = sum(1 for c in regs_after if 200 <= reg_finals.get(c, 0) < 300)
    return (f"legit calls {len(calls)} answered-200 {ok_calls} bye-200 {bye_ok} registers "
            f"{len(regs)} answered-200 {ok_regs} other-answers {','.join(others) or '-'} "
            f"registers-after {len(regs_after)} answered-200 {ok_after}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kind", required=True, choices=KINDS)
    ap.add_argument("--rate", type=float, default=1000)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--drain", type=float, default=3)
    ap.add_argument("--trace", help="a file for the messages the legitimate users receive")
    a = ap.parse_args()
    flooder, server, prober, caller, callee = (udp(p, FLOOD_RCVBUF, blocking=False)
                                                for p in (FLOODER, AS, PROBE, CALLER, CALLEE))
    lost = register_users((("load1", CALLER, caller), ("load2", CALLEE, callee)), server,
                          f"oaf-lreg-{PID}")
    if lost is not None:
        sys.exit(f"FAILED: {lost} not registered")
    if a.kind == "subscribe-reg-refresh":
        code = reg_dialog(flooder, 600)
        if code != 200:
            sys.exit(f"FAILED: user3's SUBSCRIBE to its registration state answered {code}")
    start = time.monotonic()
    end = start + a.seconds
    stop = end + a.drain
    rd, wr = os.pipe()
    child = os.fork()
    if child == 0:
        code = 1
        try:
            os.close(rd)
            flooder.close()
            realtime(RT_USERS)
            trace = open(a.trace, "w") if a.trace else None
            os.write(wr, legit_users((server, prober, caller, callee), start, end, stop,
                                     trace).encode())
            if trace:
                trace.close()
            code = 0
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(code)
    os.close(wr)
    for s in (server, prober, caller, callee):
        s.close()
    # Starved by the busy loops, the sender fell behind and then sent what it owed at once
    # (3,000 requests in a second): queued behind them at the peers and QALM, the users' INVITEs
    # of the seconds before reached QALM together, past the call limit. A sender elsewhere is
    # not starved: this one runs real-time, below the users.
    realtime(RT_FLOOD)
    sent, finals = set(), {}
    total = int(a.rate * a.seconds)
    n = 0
    # The flood, then its answers until the legitimate users are done.
    while n < total or not select.select([rd], [], [], 0)[0]:
        now = time.monotonic()
        while n < total and start + n / a.rate <= now:
            text, to = flood_request(a.kind, n)
            sent.add((header(text, "Call-ID"), header(text, "CSeq")))
            flooder.sendto(text.encode(), to)
            n += 1
        for _, text in datagrams([flooder], 0.001 if n < total else 0.05):
            if answer_notify(flooder, text):
                continue
            line = first(text)
            if line.startswith("SIP/2.0 "):
                code = int(line.split()[1])
                key = (header(text, "Call-ID"), header(text, "CSeq"))
                if code >= 200 and key in sent and key not in finals:
                    finals[key] = code
    with os.fdopen(rd) as f:
        legit = f.read()
    _, status = os.waitpid(child, 0)
    codes = {}
    for c in finals.values():
        codes[c] = codes.get(c, 0) + 1
    status_text = " ".join(f"{c}:{k}" for c, k in sorted(codes.items())) or "-"
    print(f"flood {a.kind} sent {len(sent)} answered {len(finals)} status {status_text}")
    if status != 0 or not legit:
        sys.exit("FAILED: the legitimate users' process ended without its line")
    print(legit)
    if a.kind == "subscribe-reg-refresh":
        DIALOG["cseq"] += 1
        code = reg_dialog(flooder, 0)
        if code != 200:
            sys.exit(f"FAILED: user3's unsubscription answered {code}")


if __name__ == "__main__":
    main()
