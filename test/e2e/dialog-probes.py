#!/usr/bin/env python3
"""Forms and races inside a dialog that the dialog table does not hold (dialog-probes.sh):

    dialog-probes.py --trace <file> [--only name,...]   (name*: every probe it begins)

Each probe is one case with the one outcome the RFC gives; one line each, status 1 with a
FAILED line per probe that failed. The lab, users, stand-ins and helpers are the dialog table's
(dialog-table.py).
"""
import argparse
import importlib.util
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
spec = importlib.util.spec_from_file_location("dialog_table", os.path.join(here, "dialog-table.py"))
dt = importlib.util.module_from_spec(spec)
spec.loader.exec_module(dt)
import labnet  # noqa: E402
from labnet import split_list, status  # noqa: E402
from sipmsg import (answer, first, header, headers, hop_request, originating,  # noqa: E402
                    request, sdp, uri_addr, via_addr)

LOOP = dt.LOOP
RELAYED = dt.RELAYED
STRICT_RR = f"<sip:{LOOP}:{dt.EDGE_RR}>"  # a strict router's entry: no lr


class StrictEdge(labnet.Proxy):
    """The edge proxy as a strict router (RFC 2543, RFC 3261 16.4): it record-routes an entry
    without lr; a request whose Request-URI is its own takes its last Route as Request-URI.
    bad: each request that reached it from QALM not in the strict form."""

    def __init__(self, *a, **k):
        super().__init__(*a, **k)
        self.strict_out = False

    def handle(self, net, text):
        if not status(text):
            line = first(text)
            m, ruri, ver = line.split(" ", 2)
            h, p = uri_addr(ruri) if ruri.startswith("sip") else ("", 0)
            mine = f"{h}:{p}" in self.own
            routes = split_list(headers(text, "Route"))
            if mine and routes:
                last = routes[-1].strip("<>").split(">")[0]
                text = labnet.set_headers(text, "Route", routes[:-1])
                if not routes[:-1]:
                    head, sep, body = text.partition("\r\n\r\n")
                    head = "\r\n".join(x for x in head.split("\r\n")
                                       if not x.lower().startswith("route:"))
                    text = head + sep + body
                text = f"{m} {last} {ver}" + text[len(line):]
            elif self.strict_out and routes and ";tag=" in header(text, "To"):
                # RFC 2543: forwarded to the next Route, which becomes the Request-URI, the
                # Request-URI going last (what QALM gets from a strict router).
                if any(o in labnet.uri_addr_text(routes[0]) for o in self.own):
                    routes = routes[1:]
                if routes:
                    forward_strict(self, net, text, routes[1:] + [f"<{ruri}>"], routes[0])
                    return
        super().handle(net, text)


def forward_strict(proxy, net, text, rest, nxt):
    """text sent on by proxy as RFC 2543 does: to nxt, which becomes its Request-URI, its Route
    rest, a Via of proxy's (the branch a hash of the one received)."""
    line = first(text)
    m, _, ver = line.split(" ", 2)
    nxt = nxt.strip("<>").split(">")[0]
    fwd = labnet.set_headers(text, "Route", rest)
    fwd = f"{m} {nxt} {ver}" + fwd[len(line):]
    mf = header(fwd, "Max-Forwards")
    if mf:
        fwd = labnet.set_headers(fwd, "Max-Forwards", [str(int(mf) - 1)])
    vias = split_list(headers(text, "Via"))
    b = proxy.prefix + labnet.hashlib.md5(labnet.branch(vias[0]).encode()).hexdigest()[:16]
    fwd = labnet.set_headers(fwd, "Via", [f"SIP/2.0/UDP {proxy.me};branch={b}"] + vias)
    net.send(proxy.out, fwd, uri_addr(nxt))


class Strict2543(labnet.Proxy):
    """A proxy of RFC 2543 only: a request whose Request-URI is its own goes to its first Route,
    which becomes the Request-URI (strict routing); it record-routes an entry without lr."""

    def handle(self, net, text):
        if not status(text):
            ruri = first(text).split(" ", 2)[1]
            h, p = uri_addr(ruri) if ruri.startswith("sip") else ("", 0)
            routes = split_list(headers(text, "Route"))
            if f"{h}:{p}" in self.own and routes:
                forward_strict(self, net, text, routes[1:], routes[0])
                return
        super().handle(net, text)


class Net(dt.Net):
    def __init__(self, out):
        super().__init__(out)
        self.strict = StrictEdge("edge-send", f"{LOOP}:{dt.EDGE_SEND}",
                                 [f"{LOOP}:{p}" for p in dt.EDGE_PORTS], "z9hG4bK-edge-send-",
                                 lambda text: [STRICT_RR])
        self.strict_on = False
        self.from_qalm = []  # (method, Request-URI, Routes) of each request QALM sent the edge

    def saw(self, who, text, src):
        super().saw(who, text, src)
        if who.startswith("edge") and src[1] in (5060, 5070) and not status(text):
            self.from_qalm.append((first(text).split()[0], first(text).split()[1],
                                   split_list(headers(text, "Route"))))

    def use_strict(self, on, proxy=None):
        for name in ("edge-in", "edge-send", "edge-rr"):
            self.proxies[name] = (proxy or self.strict) if on else self.proxies_saved[name]

    def save(self):
        self.proxies_saved = dict(self.proxies)


RESULTS = []


def result(name, want, got):
    ok = str(want) == str(got)
    RESULTS.append((name, ok, want, got))
    print(f"{'probe' if ok else 'FAILED:'} {name}: {got}" + ("" if ok else f", want {want}"),
          flush=True)


def strict_form_fault(net, mark):
    """What is wrong with the requests QALM sent the strict edge since mark, or ''."""
    for m, ruri, routes in net.from_qalm[mark:]:
        if m == "CANCEL" and False:
            continue
        h, p = uri_addr(ruri)
        if (h, p) != (LOOP, dt.EDGE_RR):
            return (f"{m} sent to the strict router with Request-URI {ruri} and Route "
                    f"{routes} (RFC 3261 12.2.1.1, 16.6 step 6: its URI the Request-URI)")
    return ""


# Every method a confirmed dialog carries (the dialog table's rows).
STRICT_METHODS = ("INFO", "INVITE", "UPDATE", "MESSAGE", "OPTIONS", "NOTIFY", "REFER", "SUBSCRIBE",
                  "PUBLISH")


def both_ways(call):
    return (("caller", (call.a, call.b)), ("callee", (call.b, call.a)))


def strict_call(net, path="edge", ring_only=False):
    """A call through the strict edge set up in the loose form, the edge forwarding its later
    requests to QALM in the strict form."""
    net.strict.strict_out = False
    call = dt.Call(net, path, ring_only=ring_only)
    net.strict.strict_out = True
    return call


def probe_strict2543(net, t):
    """The same strict router forwarding in the strict form too (RFC 2543): QALM gets requests
    whose Request-URI is its own Record-Route entry and takes the last Route as the Request-URI
    (RFC 3261 16.4): the setup's ACK, every method both ways, each end's BYE on a call of its
    own."""
    net.use_strict(True)
    net.strict.strict_out = True
    try:
        # The setup's ACK (its To tagged: the strict form) first.
        try:
            dt.Call(net, "edge")
            got = RELAYED
        except SystemExit as e:
            got = str(e)
        result("strict2543 ACK of the INVITE's 200 caller", RELAYED, got)
        for inbox in net.inbox.values():
            inbox.clear()
        call = strict_call(net)
        for method in STRICT_METHODS:
            for d, (src, dst) in both_ways(call):
                subject = f"s2543 {method} {d} {time.monotonic()}"
                got = dt.exchange(net, src, dst, "strict", method, subject, hops=False)
                result(f"strict2543 {method} {d}", RELAYED, got)
        for d in ("caller", "callee"):
            if d == "callee":
                call = strict_call(net)
            src, dst = dict(both_ways(call))[d]
            got = dt.exchange(net, src, dst, "strict", "BYE", f"s2543 BYE {d} {time.monotonic()}",
                              hops=False)
            result(f"strict2543 BYE {d}", RELAYED, got)
    finally:
        net.strict.strict_out = False
        net.use_strict(False)


def refused_reinvite(net, src, dst, subject):
    """src's re-INVITE reaches dst, which answers 488: src gets the 488, and its ACK is hop by hop
    (RFC 3261 17.1.1.3, 17.2.1): dst gets one ACK (QALM's own), src's is taken by QALM's server
    transaction, which then sends the 488 no more."""
    sent = reinvite(src, subject=subject)
    got = net.wait(dst.user, lambda x: first(x).startswith("INVITE ") and
                   header(x, "Subject") == subject)
    if got is None:
        return "the re-INVITE never reached the other end"
    dst.reply(got, "488 Not Acceptable Here")
    ans = src.answer_to(sent)
    if ans is None or status(ans) != 488:
        return f"the re-INVITE got {status(ans) if ans else 'no final answer'}"
    src.send_text(hop_request("ACK", sent, to=header(ans, "To"), route_after="Max-Forwards"))

    def acks(x):
        return (first(x).startswith("ACK ") and header(x, "Call-ID") == dst.call_id and
                dt.cseq_of(x) == (dt.cseq_of(got)[0], "ACK"))
    if net.wait(dst.user, acks) is None:
        return "the other end's 488 was never ACKed"
    # A 488 still resent after T1 and 2 x T1 (UDP): the sender's ACK matched nothing.
    net.settle(2.0)
    if net.wait(dst.user, acks, 0) is not None:
        return "the other end got a second ACK (the sender's relayed)"
    if net.wait(src.user, lambda x: status(x) == 488 and dt.cseq_of(x) == dt.cseq_of(sent), 0):
        return "the 488 was resent to the sender: its ACK was not taken"
    return "ACKed hop by hop"


def probe_strict2543_cancel(net, t):
    """Through the strict router forwarding in the strict form, both ways: the CANCEL of a
    re-INVITE (200, the other end's 487 back and ACKed) and of a MESSAGE (200, its 200 back);
    a re-INVITE refused 488, whose ACK is hop by hop (RFC 3261 9.2, 16.10, 17.2.1)."""
    net.use_strict(True)
    try:
        call = strict_call(net)
        for d, (src, dst) in both_ways(call):
            for method in ("INVITE", "MESSAGE"):
                got = dt.cancel_of(net, src, dst, method, f"s2543 cancel {method} {d} "
                                   f"{time.monotonic()}")
                result(f"strict2543 CANCEL of {method} {d}", 200, got)
            got = refused_reinvite(net, src, dst, f"s2543 488 {d} {time.monotonic()}")
            result(f"strict2543 ACK of a re-INVITE's 488 {d}", "ACKed hop by hop", got)
        got = dt.exchange(net, call.a, call.b, "strict", "BYE", f"s2543 cbye {time.monotonic()}",
                          hops=False)
        result("strict2543 BYE after the CANCELs", RELAYED, got)
    finally:
        net.strict.strict_out = False
        net.use_strict(False)


def probe_strict2543_retransmit(net, t):
    """A strict-form INFO and re-INVITE resent by their sender before and after the other end's
    answer: one transaction at QALM, one copy at the other end, the answer again to the sender
    (RFC 3261 17.2.1, 17.2.2)."""
    net.use_strict(True)
    try:
        call = strict_call(net)
        for method in ("INFO", "INVITE"):
            for d, (src, dst) in both_ways(call):
                subject = f"s2543 rtx {method} {d} {time.monotonic()}"
                ex, ctype, body = dt.body_for(method, src.user)
                sent = src.send(method, f"Subject: {subject}\r\n" + ex, ctype, body)
                dest = uri_addr(src.routes[0])
                net.settle(0.3)
                net.send(src.user, sent, dest)
                got = net.wait(dst.user, lambda x: first(x).startswith(method + " ") and
                               header(x, "Subject") == subject)
                if got is None:
                    result(f"strict2543 {method} resent {d}", "one copy, its answer again",
                           "never reached the other end")
                    continue
                net.settle(0.5)
                rbody, rtype = ((sdp(dst.user, 6006), "application/sdp") if method == "INVITE"
                                else ("", ""))
                dst.reply(got, "200 OK", f"Contact: {dst.contact}\r\n" if method == "INVITE"
                          else "", rbody, rtype)
                a = src.answer_to(sent)
                if method == "INFO":
                    net.send(src.user, sent, dest)
                    again = src.answer_to(sent, 3)
                else:
                    again = a  # the 2xx of an INVITE is the UAS core's to resend, not QALM's
                    src.send("ACK", f"Subject: {subject} ack\r\n", cseq=src.cseq)
                    net.wait(dst.user, lambda x: first(x).startswith("ACK ") and
                             header(x, "Subject") == f"{subject} ack")
                net.settle(0.5)
                # QALM's own resending of its request (timer A or E) is the same transaction:
                # the copies are counted by the branch they came on.
                copies = {labnet.branch(header(x, "Via")) for x in
                          [got] + [x for _, x in net.inbox[dst.user]
                                   if first(x).startswith(method + " ") and
                                   header(x, "Subject") == subject]}
                ok = a is not None and status(a) == 200 and again is not None and len(copies) == 1
                result(f"strict2543 {method} resent {d}", "one copy, its answer again",
                       "one copy, its answer again" if ok else
                       f"{len(copies)} transactions at the other end, answers "
                       f"{status(a) if a else None}, {status(again) if again else None}")
        dt.exchange(net, call.a, call.b, "strict", "BYE", f"s2543 rbye {time.monotonic()}",
                    hops=False)
    finally:
        net.strict.strict_out = False
        net.use_strict(False)


def probe_strict2543_early(net, t):
    """An early dialog (a 180 with To tag) through the strict router forwarding in the strict
    form: UPDATE and INFO both ways, the callee's BYE refused, then the caller's BYE (RFC 3261
    15, 3311 5.1, 6086)."""
    net.use_strict(True)
    try:
        call = strict_call(net, ring_only=True)
        for method in ("UPDATE", "INFO"):
            for d, (src, dst) in both_ways(call):
                got = dt.exchange(net, src, dst, "strict", method,
                                  f"s2543 early {method} {d} {time.monotonic()}", hops=False)
                result(f"strict2543 early {method} {d}", RELAYED, got)
        # The callee may send no BYE there (RFC 3261 15; QALM: 400, the dialog table's cell).
        got = dt.refused(net, call.b, call.a, "BYE", f"s2543 early BYE callee {time.monotonic()}")
        result("strict2543 early BYE callee", 400, got)
        got = dt.exchange(net, call.a, call.b, "strict", "BYE",
                          f"s2543 early BYE {time.monotonic()}", hops=False)
        result("strict2543 early BYE caller", RELAYED, got)
        call.cancel()
    finally:
        net.strict.strict_out = False
        net.use_strict(False)


def probe_strict_ua(net, t):
    """Each end sends as RFC 2543 did (RFC 3261 12.2.1.1's strict form: its first route, this
    node's entry, the Request-URI; the target the last Route), no strict router between, on the
    direct path and through as1 record-routing and not: INFO, UPDATE, MESSAGE and re-INVITE both
    ways, the caller's BYE, each on the path the route set gives (as1 passed or not)."""
    for path in ("direct", "as-rr", "as-norr"):
        call = dt.Call(net, path)
        for side in (call.a, call.b):
            side.strict = True
        for method in ("INFO", "UPDATE", "MESSAGE", "INVITE"):
            for d, (src, dst) in both_ways(call):
                got = dt.exchange(net, src, dst, path, method,
                                  f"sua {method} {d} {path} {time.monotonic()}")
                result(f"strict-ua {method} {d} {path}", RELAYED, got)
        if path == "as-norr":
            net.stop_as()
        try:
            got = dt.exchange(net, call.a, call.b, path, "BYE", f"sua BYE {path} {time.monotonic()}")
        finally:
            if path == "as-norr":
                net.start_as()
        result(f"strict-ua BYE caller {path}", RELAYED, got)


def probe_strict2543_as(net, t):
    """as1 a strict router of RFC 2543 on the as-rr path (its Record-Route without lr, on both
    sides of QALM): QALM sends it the strict form and gets from it requests whose Request-URI is
    QALM's own next entry (RFC 3261 16.4); INFO, UPDATE, MESSAGE, re-INVITE both ways, each end's
    BYE, every one through as1."""
    strict_as = Strict2543("as", f"{LOOP}:{dt.AS_PORT}", [f"{LOOP}:{dt.AS_PORT}"], "z9hG4bK-as-",
                           lambda text: [f"<sip:{LOOP}:{dt.AS_PORT}>"]
                           if "as-rr" in header(text, "Subject") else [], answers_register=True)
    saved = net.proxies["as"]
    net.proxies["as"] = strict_as
    try:
        call = dt.Call(net, "as-rr")
        for method in ("INFO", "UPDATE", "MESSAGE", "INVITE"):
            for d, (src, dst) in both_ways(call):
                got = dt.exchange(net, src, dst, "as-rr", method,
                                  f"s2543as {method} {d} {time.monotonic()}")
                result(f"strict2543 as1 {method} {d}", RELAYED, got)
        for d in ("caller", "callee"):
            if d == "callee":
                call = dt.Call(net, "as-rr")
            src, dst = dict(both_ways(call))[d]
            got = dt.exchange(net, src, dst, "as-rr", "BYE", f"s2543as BYE {d} {time.monotonic()}")
            result(f"strict2543 as1 BYE {d}", RELAYED, got)
    finally:
        net.proxies["as"] = saved


def probe_strict_ua_reliable(net, t):
    """The caller's PRACK and UPDATE and the callee's UPDATE on a reliable 183's early dialog, each
    sent in the strict form."""
    probe_fork_reliable(net, t, both=False, path="direct", strict=True)


def strict_none(net, method, target, routes, subject, to_tag="", strict=False):
    """user3's method outside a dialog to target along routes (strict: in the strict form, its
    first route the Request-URI): RELAYED (reaching user4, whose 200 comes back), the status
    user3 got, or 'no answer'."""
    (su, sp), (du, dp) = dt.USERS["direct"]
    dt.Call.count += 1
    tag = f"sn-{dt.Call.count}-{os.getpid()}"
    src = dt.Side(net, su, sp, f"dp-{tag}@{LOOP}", f"<sip:{su}@home.test>;tag=f{tag}",
                  f"<sip:{du}@home.test>" + (f";tag={to_tag}" if to_tag else ""), target, routes,
                  cseq=0)
    src.strict = strict
    ex, ctype, body = dt.body_for(method, su)
    sent = src.send(method, f"Subject: {subject}\r\nP-Asserted-Identity: <sip:{su}@home.test>\r\n"
                    + ex, ctype, body)
    got = net.wait(du, lambda x: first(x).startswith(method + " ") and header(x, "Subject") == subject,
                   3)
    if got is None:
        ans = src.answer_to(sent, 5)
        return str(status(ans)) if ans else "no answer"
    net.send(du, answer(got, "200 OK", f"dp{dp}"), via_addr(got))
    ans = src.answer_to(sent)
    return RELAYED if ans and status(ans) == 200 else f"reached; came back {status(ans) if ans else None}"


def probe_strict2543_none(net, t):
    """A request outside a dialog in the strict form: its Request-URI an entry QALM record-routed
    (of a call now ended), its target the last Route. QALM takes it as the loose form it stands
    for (RFC 3261 16.4), each form the same outcome: to a served user relayed; to the entry
    itself (the last Route an entry of QALM's too, or no Route) it is this node's: OPTIONS
    answered 200 by it (RFC 3261 11), MESSAGE 404 (no user of that name), neither looping back
    through QALM; with a To tag of no dialog 481 (RFC 3261 12.2.2)."""
    call = dt.Call(net, "direct")
    orig, term = call.a.routes[0], call.a.routes[1]
    dt.exchange(net, call.a, call.b, "direct", "BYE", f"sn bye {time.monotonic()}")
    net.settle(0.5)
    user4 = "sip:user4@home.test"
    entry = orig.strip("<>").split(">")[0]
    for method, own in (("OPTIONS", 200), ("MESSAGE", 404)):
        for name, target, routes, want in (("to user4", user4, [orig], RELAYED),
                                           ("to user4 past both entries", user4, [orig, term],
                                            RELAYED),
                                           ("to the entry itself", entry, [orig], own)):
            for form in ("loose", "strict"):
                got = strict_none(net, method, target, routes,
                                  f"sn {method} {name} {form} {time.monotonic()}",
                                  strict=form == "strict")
                result(f"strict2543 none {method} {name} {form}", want, got)
        got = strict_none(net, method, entry, [], f"sn {method} bare {time.monotonic()}")
        result(f"strict2543 none {method} to the entry, no Route", own, got)
        got = strict_none(net, method, user4, [orig], f"sn {method} tagged {time.monotonic()}",
                          to_tag="gone", strict=True)
        result(f"strict2543 none {method} To tag of no dialog strict", 481, got)


def probe_strict(net, t, name="strict-route"):
    """A strict router (no lr) record-routed after QALM on both legs: every request QALM sends
    in the dialog reaches it in the strict form and the other end, both ways; the ACK and BYE."""
    net.use_strict(True)
    try:
        call = dt.Call(net, "edge")
        for method in ("INFO", "INVITE", "UPDATE", "MESSAGE"):
            for d, (src, dst) in (("caller", (call.a, call.b)), ("callee", (call.b, call.a))):
                mark = len(net.from_qalm)
                subject = f"strict {method} {d} {time.monotonic()}"
                got = dt.exchange(net, src, dst, "strict", method, subject, hops=False)
                if got == RELAYED:
                    got = strict_form_fault(net, mark) or RELAYED
                result(f"{name} {method} {d}", RELAYED, got)
        mark = len(net.from_qalm)
        got = dt.exchange(net, call.a, call.b, "strict", "BYE", f"strict BYE {time.monotonic()}",
                          hops=False)
        if got == RELAYED:
            got = strict_form_fault(net, mark) or RELAYED
        result(f"{name} BYE caller", RELAYED, got)
    finally:
        net.use_strict(False)


def probe_strict_cancel(net, t):
    """A re-INVITE through the strict router then CANCELed: the CANCEL reaches the callee (its
    Request-URI the re-INVITE's, RFC 3261 9.1), whose 487 comes back."""
    net.use_strict(True)
    try:
        call = dt.Call(net, "edge")
        got = dt.cancel_of(net, call.a, call.b, "INVITE", f"strict cancel {time.monotonic()}")
        result("strict-route CANCEL of a re-INVITE caller", 200, got)
        got = dt.exchange(net, call.a, call.b, "strict", "BYE", f"strict BYE2 {time.monotonic()}",
                          hops=False)
        result("strict-route BYE after the CANCEL", RELAYED, got)
    finally:
        net.use_strict(False)


def probe_pending_methods(net, t):
    """Each method pending at the other end when it ends the call: its 487 reaches the sender."""
    for method in ("INFO", "MESSAGE", "UPDATE", "OPTIONS", "REFER", "SUBSCRIBE"):
        for d in ("caller", "callee"):
            call = dt.Call(net, "direct")
            src, dst = (call.a, call.b) if d == "caller" else (call.b, call.a)
            got = dt.pending_at_end(net, call, src, dst, method,
                                    f"pend {method} {d} {time.monotonic()}")
            result(f"pending {method} {d} direct", RELAYED, got)


def probe_max_forwards(net, t):
    """An in-dialog INFO sent with Max-Forwards 5 reaches the other end with less (RFC 3261 16.6
    step 3), both ways."""
    call = dt.Call(net, "direct")
    for d, (src, dst) in (("caller", (call.a, call.b)), ("callee", (call.b, call.a))):
        subject = f"mf5 {d} {time.monotonic()}"
        net_send = net.send

        def send5(who, text, addr):
            net_send(who, text.replace("Max-Forwards: 70", "Max-Forwards: 5"), addr)
        net.send = send5
        try:
            sent = src.send("INFO", f"Subject: {subject}\r\nInfo-Package: dtmf\r\n")
        finally:
            net.send = net_send
        g = net.wait(dst.user, lambda x: first(x).startswith("INFO ") and
                     header(x, "Subject") == subject)
        if g is None:
            a = src.answer_to(sent, 2)
            result(f"max-forwards 5 INFO {d}", "below 5",
                   f"not relayed ({status(a) if a else 'no answer'})")
            continue
        dst.reply(g, "200 OK")
        src.answer_to(sent)
        mf = int(header(g, "Max-Forwards") or "-1")
        result(f"max-forwards 5 INFO {d}", "below 5",
               "below 5" if 0 <= mf < 5 else f"arrived with Max-Forwards {mf}")
    dt.exchange(net, call.a, call.b, "direct", "BYE", f"mf bye {time.monotonic()}")


def probe_retransmit(net, t):
    """An in-dialog INFO retransmitted after its 200: the 200 again to the sender, nothing more to
    the other end (RFC 3261 17.2.2, 16.6 no second request)."""
    call = dt.Call(net, "direct")
    for d, (src, dst) in (("caller", (call.a, call.b)), ("callee", (call.b, call.a))):
        subject = f"rtx {d} {time.monotonic()}"
        sent = src.send("INFO", f"Subject: {subject}\r\nInfo-Package: dtmf\r\n", "application/dtmf-relay",
                        "Signal=1\r\nDuration=160\r\n")
        got = net.wait(dst.user, lambda x: first(x).startswith("INFO ") and header(x, "Subject") == subject)
        if got is None:
            result(f"retransmitted INFO {d}", "200 again, none relayed", "not relayed at all")
            continue
        dst.reply(got, "200 OK")
        a = src.answer_to(sent)
        dest = uri_addr(src.routes[0]) if src.routes else uri_addr(src.target)
        net.send(src.user, sent, dest)
        again = src.answer_to(sent, 3)
        second = net.wait(dst.user, lambda x: first(x).startswith("INFO ") and
                          header(x, "Subject") == subject, 1)
        if second is not None:
            dst.reply(second, "200 OK")
            src.answer_to(sent, 2)
        got = ("200 again, none relayed" if (a and again and status(again) == 200 and second is None)
               else f"first {status(a) if a else None}, again {status(again) if again else None}, "
                    f"relayed again {second is not None}")
        result(f"retransmitted INFO {d}", "200 again, none relayed", got)


def reinvite(src, method="INVITE", subject="", extra=""):
    ex, ctype, body = dt.body_for(method, src.user)
    return src.send(method, f"Subject: {subject}\r\n" + ex + extra, ctype, body)


def probe_cancel_race(net, t):
    """The caller CANCELs its re-INVITE as the callee's 200 to it crosses: the 200 reaches the
    caller, its ACK the callee, no BYE, and the call goes on (RFC 3261 9.1, 16.10, 16.7)."""
    for d in ("caller", "callee"):
        call = dt.Call(net, "direct")
        src, dst = (call.a, call.b) if d == "caller" else (call.b, call.a)
        subject = f"race {d} {time.monotonic()}"
        sent = reinvite(src, subject=subject)
        got = net.wait(dst.user, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == subject)
        if got is None:
            result(f"CANCEL crossing a re-INVITE's 200 {d}", RELAYED, "re-INVITE not relayed")
            continue
        dst.reply(got, "180 Ringing")
        src.answer_to(sent, final=False)
        dst.reply(got, "200 OK", f"Contact: {dst.contact}\r\n", sdp(dst.user, 6010), "application/sdp")
        cancel = hop_request("CANCEL", sent, route_after="Max-Forwards")
        dest = uri_addr(src.routes[0]) if src.routes else uri_addr(src.target)
        net.send(src.user, cancel, dest)
        ans = src.answer_to(sent)
        c = net.wait(dst.user, lambda x: first(x).startswith("CANCEL ") and header(x, "Call-ID") == dst.call_id, 1)
        if c is not None:
            dst.reply(c, "200 OK")
        if ans is None or status(ans) != 200:
            result(f"CANCEL crossing a re-INVITE's 200 {d}", RELAYED,
                   f"the re-INVITE got {status(ans) if ans else 'no final answer'}")
            continue
        src.send("ACK", f"Subject: {subject} ack\r\n", cseq=src.cseq)
        ack = net.wait(dst.user, lambda x: first(x).startswith("ACK ") and header(x, "Subject") == f"{subject} ack")
        net.settle(0.5)
        byes = [x for who in (src.user, dst.user) for _, x in net.inbox[who]
                if first(x).startswith("BYE ") and header(x, "Call-ID") in (src.call_id, dst.call_id)]
        if ack is None or byes:
            result(f"CANCEL crossing a re-INVITE's 200 {d}", RELAYED, f"ACK relayed {ack is not None}, BYEs {len(byes)}")
            continue
        got = dt.exchange(net, src, dst, "direct", "INFO", f"{subject} info")
        result(f"CANCEL crossing a re-INVITE's 200 {d}", RELAYED, got)
        dt.exchange(net, call.a, call.b, "direct", "BYE", f"{subject} bye")


def probe_cancel_after(net, t):
    """A CANCEL of a re-INVITE already answered and ACKed ends nothing: the call goes on (RFC
    3261 9.2: a CANCEL has no effect on a request with a final answer)."""
    for d in ("caller", "callee"):
        call = dt.Call(net, "direct")
        src, dst = (call.a, call.b) if d == "caller" else (call.b, call.a)
        subject = f"cafter {d} {time.monotonic()}"
        got = dt.exchange(net, src, dst, "direct", "INVITE", subject)
        if got != RELAYED:
            result(f"CANCEL after a re-INVITE's 200 {d}", "call goes on", f"re-INVITE {got}")
            continue
        # The re-INVITE as sent: rebuild its CANCEL from what it was (CSeq src.cseq).
        cancel = request("CANCEL", src.target,
                         f"SIP/2.0/UDP {LOOP}:{src.port};branch=z9hG4bKinvite{src.cseq}x0x0",
                         src.routes, src.local, src.remote, src.call_id, src.cseq,
                         route_after="Max-Forwards")
        dest = uri_addr(src.routes[0]) if src.routes else uri_addr(src.target)
        net.send(src.user, cancel, dest)
        ca = net.wait(src.user, lambda x: status(x) >= 200 and header(x, "CSeq") == f"{src.cseq} CANCEL", 4)
        c = net.wait(dst.user, lambda x: first(x).startswith("CANCEL "), 1)
        if c is not None:
            dst.reply(c, "481 Call/Transaction Does Not Exist")
            ca = ca or net.wait(src.user, lambda x: status(x) >= 200 and header(x, "CSeq") == f"{src.cseq} CANCEL", 3)
        net.settle(0.5)
        byes = [x for who in (src.user, dst.user) for _, x in net.inbox[who]
                if first(x).startswith("BYE ")]
        if ca is None or byes:
            result(f"CANCEL after a re-INVITE's 200 {d}", "call goes on",
                   f"CANCEL answered {status(ca) if ca else None}, BYEs {len(byes)}")
            continue
        got = dt.exchange(net, src, dst, "direct", "INFO", f"{subject} info")
        result(f"CANCEL after a re-INVITE's 200 {d}", "call goes on",
               "call goes on" if got == RELAYED else f"INFO after it: {got}")
        dt.exchange(net, call.a, call.b, "direct", "BYE", f"{subject} bye")


def probe_own_bye(net, t):
    """The sender of a re-INVITE still pending hangs up itself: its BYE reaches the other end,
    whose 487 to the re-INVITE reaches the sender and is ACKed by QALM (RFC 3261 15.1.2)."""
    for d in ("caller", "callee"):
        call = dt.Call(net, "direct")
        src, dst = (call.a, call.b) if d == "caller" else (call.b, call.a)
        subject = f"ownbye {d} {time.monotonic()}"
        sent = reinvite(src, subject=subject)
        got = net.wait(dst.user, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == subject)
        if got is None:
            result(f"own BYE with its re-INVITE pending {d}", RELAYED, "re-INVITE not relayed")
            continue
        dst.reply(got, "180 Ringing")
        bye = src.send("BYE", f"Subject: {subject} bye\r\n")
        b = net.wait(dst.user, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{subject} bye")
        if b is None:
            result(f"own BYE with its re-INVITE pending {d}", RELAYED, "BYE not relayed")
            continue
        dst.reply(b, "200 OK")
        dst.reply(got, "487 Request Terminated")
        bans = src.answer_to(bye)
        ans = src.answer_to(sent)
        ack = net.wait(dst.user, lambda x: first(x).startswith("ACK ") and header(x, "Call-ID") == dst.call_id)
        got = RELAYED
        if bans is None or status(bans) != 200:
            got = f"BYE got {status(bans) if bans else 'no answer'}"
        elif ans is None or status(ans) != 487:
            got = f"re-INVITE got {status(ans) if ans else 'no final answer'}"
        elif ack is None:
            got = "the 487 never ACKed"
        result(f"own BYE with its re-INVITE pending {d}", RELAYED, got)


def probe_early_update_bye(net, t):
    """In an early dialog the caller's UPDATE is pending at the callee when the caller sends BYE:
    the callee answers BYE 200, the INVITE 487 and the UPDATE 200: each reaches the caller."""
    call = dt.Call(net, "direct", ring_only=True)
    subject = f"eub {time.monotonic()}"
    sent = reinvite(call.a, "UPDATE", subject)
    got = net.wait(call.eu, lambda x: first(x).startswith("UPDATE ") and header(x, "Subject") == subject)
    if got is None:
        result("early UPDATE crossed by the caller's BYE", RELAYED, "UPDATE not relayed")
        return
    bye = call.a.send("BYE", f"Subject: {subject} bye\r\n")
    b = net.wait(call.eu, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{subject} bye")
    if b is None:
        result("early UPDATE crossed by the caller's BYE", RELAYED, "BYE not relayed")
        return
    call.b.reply(b, "200 OK")
    net.send(call.eu, answer(call.cinv, "487 Request Terminated", call.ttag), via_addr(call.cinv))
    call.b.reply(got, "200 OK", f"Contact: {call.b.contact}\r\n", sdp(call.eu, 6012), "application/sdp")
    bans = call.a.answer_to(bye)
    uans = call.a.answer_to(sent)
    inv = net.wait(call.cu, lambda x: status(x) >= 200 and header(x, "CSeq") == "1 INVITE")
    if inv is not None:
        net.send(call.cu, hop_request("ACK", call.inv, header(inv, "To")), dt.QALM_ORIG)
    got = (RELAYED if bans and status(bans) == 200 and uans and status(uans) == 200 and inv and status(inv) == 487
           else f"BYE {status(bans) if bans else None}, UPDATE {status(uans) if uans else None}, "
                f"INVITE {status(inv) if inv else None}")
    result("early UPDATE crossed by the caller's BYE", RELAYED, got)


def probe_fork_one_reliable(net, t):
    """The same with only user8's contact sending its reliable 183 (the other silent)."""
    probe_fork_reliable(net, t, both=False)


def probe_fork_seq_reliable(net, t):
    """The same with the fork sequential: the first contact tried sends the reliable 183."""
    probe_fork_reliable(net, t, both=False, disposition="sequential")


def probe_direct_reliable(net, t):
    """The control: user3 calls user4 (one contact), its reliable 183, the same requests."""
    probe_fork_reliable(net, t, both=False, path="direct")


def probe_asrr_reliable(net, t):
    """The same for user1 calling user2 through as1, which record-routes."""
    probe_fork_reliable(net, t, both=False, path="as-rr")


def probe_asnorr_reliable(net, t):
    """The same through as1 not record-routing."""
    probe_fork_reliable(net, t, both=False, path="as-norr")


def probe_fork_reliable(net, t, both=True, path="fork", disposition="parallel", strict=False):
    """user7 calls user8 (two contacts, parallel): each contact sends a reliable 183 with its own
    To tag; the caller's PRACK and UPDATE on each early dialog reach that contact only, and each
    contact's UPDATE reaches the caller; every answer comes back (RFC 3262, 3311, 3261 12.2.2)."""
    (cu, cp), (eu, ep) = dt.USERS[path]
    ou, op = dt.FORK_OTHER
    dt.Call.count += 1
    tag = f"frk-{path}-{dt.Call.count}-{os.getpid()}"
    cid = f"dp-{tag}@{LOOP}"
    inv = originating("INVITE", cu, eu, cp, f"z9hG4bKdp{tag}", f"f{tag}", cid, sdp(cu),
                      "application/sdp", extra=f"Subject: {path} rel setup\r\nSupported: 100rel\r\n"
                      f"Request-Disposition: {disposition}\r\n")
    net.send(cu, inv, dt.QALM_ORIG)
    branches = []
    order = ((eu, ep), (ou, op))
    if disposition == "sequential":
        first_at = None
        while first_at is None:
            for who, port in order:
                if any(first(x).startswith("INVITE ") and header(x, "Subject") == f"{path} rel setup"
                       for _, x in net.inbox[who]):
                    first_at = (who, port)
                    break
            else:
                net.pump(time.monotonic() + 0.2)
        order = (first_at, [o for o in order if o != first_at][0])
        ou, op = order[1]
    for who, port in order:
        g = net.wait(who, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == f"{path} rel setup")
        if g is None:
            result("fork reliable 183s", "every request answered", f"{who} got no INVITE")
            return
        ttag = f"t{who}{tag}"
        net.send(who, answer(g, "183 Session Progress", ttag,
                             f"Contact: <sip:{eu}@{LOOP}:{port}>\r\nRequire: 100rel\r\nRSeq: 1\r\n"
                             "Content-Type: application/sdp\r\n", sdp("user8", 6020 + port % 10)),
                 via_addr(g))
        r = net.wait(cu, lambda x: status(x) == 183 and header(x, "Call-ID") == cid and f";tag={ttag}" in header(x, "To"))
        if r is None:
            result("fork reliable 183s", "every request answered", f"{who}'s 183 never reached the caller")
            return
        a = dt.Side(net, cu, cp, cid, header(inv, "From"), header(r, "To"),
                    header(r, "Contact").strip("<>").split(">")[0],
                    list(reversed(split_list(headers(r, "Record-Route")))))
        b = dt.Side(net, who, port, header(g, "Call-ID"), header(g, "To") + f";tag={ttag}",
                    header(g, "From"), header(g, "Contact").strip("<>").split(">")[0],
                    split_list(headers(g, "Record-Route")), cseq=0,
                    contact=f"<sip:{eu}@{LOOP}:{port}>")
        a.strict = b.strict = strict
        branches.append((who, g, ttag, a, b))
        if not both and path != "fork":
            branches_silent = []
            break
        if not both:
            silent = net.wait(ou, lambda x: first(x).startswith("INVITE ") and
                              header(x, "Subject") == f"{path} rel setup",
                              0.5 if disposition == "sequential" else dt.WAIT)
            branches_silent = [(ou, silent, f"t{ou}{tag}")] if silent else []
            break
    faults = []
    for i, (who, g, ttag, a, b) in enumerate(branches):
        other = branches[1 - i][0] if both else ou
        a.cseq = 1
        for method, src, dst in (("PRACK", a, b), ("UPDATE", a, b), ("UPDATE", b, a)):
            subject = f"fork rel {method} {src.user} {i}"
            extra = "RAck: 1 1 INVITE\r\n" if method == "PRACK" else ""
            ex, ctype, body = dt.body_for(method, src.user) if method == "UPDATE" else ("", "", "")
            net.seen.append(("-", 0, 0, "", "", ""))  # a branch of its own (Side.send's n)
            sent = src.send(method, f"Subject: {subject}\r\n" + extra + ex, ctype, body)
            got = net.wait(dst.user, lambda x: first(x).startswith(method + " ") and header(x, "Subject") == subject)
            if got is None:
                ans = src.answer_to(sent, 2)
                faults.append(f"{method} of {src.user} on {who}'s dialog: not relayed "
                              f"({status(ans) if ans else 'no answer'})")
                continue
            if dst is a and False:
                pass
            if dst is b and ";tag=" + ttag not in header(got, "To"):
                faults.append(f"{method} on {who}'s dialog reached it with To {header(got, 'To')}")
            if any(header(x, "Subject") == subject for _, x in net.inbox[other]):
                faults.append(f"{method} on {who}'s dialog reached {other} too")
            rextra = f"Contact: {dst.contact}\r\n" if method == "UPDATE" else ""
            rbody, rtype = (sdp(dst.user, 6030), "application/sdp") if method == "UPDATE" else ("", "")
            dst.reply(got, "200 OK", rextra, rbody, rtype)
            ans = src.answer_to(sent)
            if ans is None or status(ans) != 200:
                faults.append(f"{method} of {src.user} on {who}'s dialog: its 200 came back as "
                              f"{status(ans) if ans else 'nothing'}")
    result(("strict form: " if strict else "") +
           f"{path} reliable 183s: PRACK and UPDATE on each branch" + ("" if both else " (one 183)")
           + ("" if disposition == "parallel" else f" ({disposition})"),
           "every request answered",
           "; ".join(faults) or "every request answered")
    # Cancel the call.
    net.send(cu, hop_request("CANCEL", inv), dt.QALM_ORIG)
    ends = [(w, g, tt) for w, g, tt, _, _ in branches] + ([] if both else branches_silent)
    for who, g, ttag in ends:
        c = net.wait(who, lambda x: first(x).startswith("CANCEL ") and header(x, "Call-ID") == header(g, "Call-ID"))
        if c is not None:
            net.send(who, answer(c, "200 OK", ttag), via_addr(c))
        net.send(who, answer(g, "487 Request Terminated", ttag), via_addr(g))
    r = net.wait(cu, lambda x: status(x) == 487 and header(x, "Call-ID") == cid)
    if r is not None:
        net.send(cu, hop_request("ACK", inv, header(r, "To")), dt.QALM_ORIG)
    net.settle(1)


def none_to(net, su, sp, du, dp, target, method, subject, extra=""):
    """su's out-of-dialog method to target through its originating side: RELAYED (reaching du,
    whose 200 comes back) or the status su got."""
    dt.Call.count += 1
    tag = f"dpn-{dt.Call.count}-{os.getpid()}"
    routes = [f"<sip:{LOOP}:5060;lr;orig>"]
    src = dt.Side(net, su, sp, f"dp-{tag}@{LOOP}", f"<sip:{su}@home.test>;tag=f{tag}",
                  f"<{target}>", target, routes, cseq=0)
    ex, ctype, body = dt.body_for(method, su)
    ex = extra or ex
    sent = src.send(method, f"Subject: {subject}\r\nP-Asserted-Identity: <sip:{su}@home.test>\r\n" + ex,
                    ctype, body)
    got = net.wait(du, lambda x: first(x).startswith(method + " ") and header(x, "Subject") == subject)
    if got is None:
        ans = src.answer_to(sent, 3)
        return str(status(ans)) if ans else "no answer"
    rex = "Expires: 60\r\nContact: <sip:%s@%s:%d>\r\n" % (du, LOOP, dp) if method == "SUBSCRIBE" else ""
    net.send(du, answer(got, "200 OK", f"dp{dp}", rex), via_addr(got))
    ans = src.answer_to(sent)
    return RELAYED if ans and status(ans) == 200 else f"reached; came back {status(ans) if ans else None}"


def probe_uri_forms(net, t):
    """A request to user4 whose Request-URI differs only where RFC 3261 19.1.4 says URIs are
    equal (host case, an escaped user character) reaches user4; OPTIONS and MESSAGE."""
    for method in ("OPTIONS", "MESSAGE"):
        for form in ("sip:user4@HOME.TEST", "sip:%75ser4@home.test"):
            got = none_to(net, "user3", 5084, "user4", 5086, form, method,
                          f"uri {method} {form} {time.monotonic()}")
            result(f"{method} to {form}", RELAYED, got)


def probe_sub_packages(net, t):
    """SUBSCRIBEs outside a dialog of a package other than reg reach the user (reg.winfo is the
    watcher list of reg, another package, RFC 3857 / 6665 7.2)."""
    for ev in ("reg.winfo", "presence.winfo", "regx"):
        got = none_to(net, "user3", 5084, "user4", 5086, "sip:user4@home.test", "SUBSCRIBE",
                      f"sub {ev} {time.monotonic()}", extra=f"Event: {ev}\r\nExpires: 60\r\n")
        result(f"SUBSCRIBE Event: {ev} to user4", RELAYED, got)


def probe_notify_before_200(net, t):
    """user3 SUBSCRIBEs (dialog package) to user4; user4's NOTIFY reaches user3 before user4's 200
    to the SUBSCRIBE (RFC 6665 4.1.2.4): it is relayed, user3's 200 comes back; then the 200."""
    dt.Call.count += 1
    tag = f"nb-{dt.Call.count}-{os.getpid()}"
    subject = f"nb {time.monotonic()}"
    src = dt.Side(net, "user3", 5084, f"dp-{tag}@{LOOP}", f"<sip:user3@home.test>;tag=f{tag}",
                  "<sip:user4@home.test>", "sip:user4@home.test",
                  [f"<sip:{LOOP}:5060;lr;orig>"], cseq=0)
    ex, _, _ = dt.SENDS["SUBSCRIBE"]
    sent = src.send("SUBSCRIBE", f"Subject: {subject}\r\nP-Asserted-Identity: <sip:user3@home.test>\r\n" + ex)
    got = net.wait("user4", lambda x: first(x).startswith("SUBSCRIBE ") and header(x, "Subject") == subject)
    if got is None:
        a = src.answer_to(sent, 2)
        result("NOTIFY before the SUBSCRIBE's 200", RELAYED, f"SUBSCRIBE not relayed ({status(a) if a else None})")
        return
    b = dt.Side(net, "user4", 5086, header(got, "Call-ID"), header(got, "To") + ";tag=nbt",
                header(got, "From"), header(got, "Contact").strip("<>").split(">")[0],
                split_list(headers(got, "Record-Route")), cseq=0)
    n = b.send("NOTIFY", f"Subject: {subject} notify\r\nEvent: dialog\r\nSubscription-State: active;expires=60\r\n")
    gn = net.wait("user3", lambda x: first(x).startswith("NOTIFY ") and header(x, "Subject") == f"{subject} notify")
    res = RELAYED
    if gn is None:
        na = b.answer_to(n, 2)
        res = f"NOTIFY not relayed ({status(na) if na else 'no answer'})"
    else:
        net.send("user3", answer(gn, "200 OK"), via_addr(gn))
        na = b.answer_to(n)
        if na is None or status(na) != 200:
            res = f"NOTIFY's 200 came back as {status(na) if na else 'nothing'}"
    net.send("user4", answer(got, "200 OK", "nbt", "Expires: 60\r\nContact: <sip:user4@127.0.0.1:5086>\r\n"),
             via_addr(got))
    sa = src.answer_to(sent)
    if res == RELAYED and (sa is None or status(sa) != 200):
        res = f"the SUBSCRIBE's 200 came back as {status(sa) if sa else 'nothing'}"
    result("NOTIFY before the SUBSCRIBE's 200", RELAYED, res)


def probe_reg_forms(net, t):
    """user3's SUBSCRIBE to its own registration state, the Event header in each form RFC 3261
    7.3.1 and RFC 6665 8.2.1 make the same (header names case-insensitive, "o" the compact form
    of Event): each is QALM's to serve as the plain "Event: reg" is (its 200), none reaching the
    user's contact."""
    outcome = {}
    for hdr in ("Event: reg", "o: reg", "EVENT: reg", "event: reg"):
        dt.Call.count += 1
        cid = f"dpreg-{dt.Call.count}-{os.getpid()}@{LOOP}"
        subject = f"regform {hdr} {time.monotonic()}"
        text = (f"SUBSCRIBE sip:user3@home.test SIP/2.0\r\n"
                f"Via: SIP/2.0/UDP {LOOP}:5084;branch=z9hG4bKdpreg{dt.Call.count}\r\n"
                "Max-Forwards: 70\r\n"
                f"From: <sip:user3@home.test>;tag=rf{dt.Call.count}\r\nTo: <sip:user3@home.test>\r\n"
                f"Call-ID: {cid}\r\nCSeq: 1 SUBSCRIBE\r\nContact: <sip:user3@{LOOP}:5084>\r\n"
                "P-Asserted-Identity: <sip:user3@home.test>\r\n"
                f"Subject: {subject}\r\n{hdr}\r\nAccept: application/reginfo+xml\r\n"
                "Expires: 600\r\nContent-Length: 0\r\n\r\n")
        net.send("user3", text, dt.QALM_TERM)
        got = net.wait("user3", lambda x: (status(x) >= 200 and header(x, "Call-ID") == cid) or
                       (first(x).startswith("SUBSCRIBE ") and header(x, "Subject") == subject), 6)
        if got is None:
            outcome[hdr] = "no answer"
        elif not status(got):
            net.send("user3", answer(got, "489 Bad Event", "x"), via_addr(got))
            outcome[hdr] = "relayed to the user's contact"
        else:
            outcome[hdr] = str(status(got))
        net.settle(0.5)
        net.inbox["user3"].clear()
    want = outcome["Event: reg"]
    result("reg SUBSCRIBE, Event: reg (the control)", "200", want)
    for hdr, got in outcome.items():
        if hdr != "Event: reg":
            result(f"reg SUBSCRIBE, {hdr}", want, got)


def probe_invite_uri_forms(net, t):
    """An INVITE to user4 with the domain in capitals (RFC 3261 19.1.4: equal URIs) reaches user4
    (here answered 486, which comes back)."""
    for form in ("sip:user4@HOME.TEST", "sip:%75ser4@home.test"):
        dt.Call.count += 1
        tag = f"dpi-{dt.Call.count}-{os.getpid()}"
        cid = f"dp-{tag}@{LOOP}"
        inv = originating("INVITE", "user3", "user4", 5084, f"z9hG4bKdpi{tag}", f"f{tag}", cid,
                          sdp("user3"), "application/sdp", extra=f"Subject: {tag}\r\n")
        inv = inv.replace("INVITE sip:user4@home.test SIP/2.0", f"INVITE {form} SIP/2.0", 1)
        net.send("user3", inv, dt.QALM_ORIG)
        got = net.wait("user4", lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == tag)
        if got is not None:
            net.send("user4", answer(got, "486 Busy Here", "b"), via_addr(got))
        r = net.wait("user3", lambda x: status(x) >= 200 and header(x, "Call-ID") == cid)
        if r is not None:
            net.send("user3", hop_request("ACK", inv, header(r, "To")), dt.QALM_ORIG)
        res = "486" if got is not None and r is not None and status(r) == 486 else \
            f"reached user4 {got is not None}, caller got {status(r) if r else None}"
        result(f"INVITE to {form}", "486", res)
        net.settle(0.5)


def probe_2xx_retransmit(net, t):
    """The other end's 200 to a re-INVITE retransmitted after the ACK (the ACK lost, RFC 3261
    13.3.1.4): the 200 reaches the sender again, whose new ACK reaches the other end (16.7 step
    5, RFC 6026)."""
    for d in ("caller", "callee"):
        call = dt.Call(net, "direct")
        src, dst = (call.a, call.b) if d == "caller" else (call.b, call.a)
        subject = f"r2xx {d} {time.monotonic()}"
        sent = reinvite(src, subject=subject)
        got = net.wait(dst.user, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == subject)
        if got is None:
            result(f"re-INVITE 200 retransmitted {d}", RELAYED, "re-INVITE not relayed")
            continue
        ok = dst.reply(got, "200 OK", f"Contact: {dst.contact}\r\n", sdp(dst.user, 6014), "application/sdp")
        a1 = src.answer_to(sent)
        src.send("ACK", f"Subject: {subject} ack\r\n", cseq=src.cseq)
        k1 = net.wait(dst.user, lambda x: first(x).startswith("ACK ") and header(x, "Subject") == f"{subject} ack")
        net.send(dst.user, ok, via_addr(got))
        a2 = src.answer_to(sent, 4)
        k2 = None
        if a2 is not None:
            src.send("ACK", f"Subject: {subject} ack2\r\n", cseq=src.cseq)
            k2 = net.wait(dst.user, lambda x: first(x).startswith("ACK ") and header(x, "Subject") == f"{subject} ack2")
        res = RELAYED if a1 and k1 and a2 and k2 else \
            f"first 200 {a1 is not None}, ACK {k1 is not None}, 200 again {a2 is not None}, ACK again {k2 is not None}"
        result(f"re-INVITE 200 retransmitted {d}", RELAYED, res)
        dt.exchange(net, call.a, call.b, "direct", "BYE", f"{subject} bye")


def probe_ruri_aor(net, t):
    """In a confirmed call, an INFO whose Request-URI is the other user's public identity rather
    than its Contact: QALM is the proxy of that domain (RFC 3261 16.5) and the last on the route
    set: it reaches the other user's contact."""
    call = dt.Call(net, "direct")
    for d, (src, dst, aor) in (("caller", (call.a, call.b, "sip:user4@home.test")),
                               ("callee", (call.b, call.a, "sip:user3@home.test"))):
        target = src.target
        src.target = aor
        try:
            got = dt.exchange(net, src, dst, "direct", "INFO", f"aor {d} {time.monotonic()}")
        finally:
            src.target = target
        result(f"INFO to the public identity in a dialog {d}", RELAYED, got)
    dt.exchange(net, call.a, call.b, "direct", "BYE", f"aor bye {time.monotonic()}")


def early_bye_over_prack(net, caller, callee, cid, inv, r, g, ttag, tag):
    """The caller's PRACK of the callee's reliable 183 r (the callee's INVITE g, its tag ttag),
    then its BYE on the early dialog; the callee answers the BYE 200, its INVITE 487, then the
    PRACK 200. What reached the callee and what came back: PRACK, BYE, the BYE's answer, the
    PRACK's."""
    (cu, cp), (eu, ep) = caller, callee
    a = dt.Side(net, cu, cp, cid, header(inv, "From"), header(r, "To"),
                header(r, "Contact").strip("<>").split(">")[0],
                list(reversed(split_list(headers(r, "Record-Route")))))
    b = dt.Side(net, eu, ep, header(g, "Call-ID"), header(g, "To") + f";tag={ttag}",
                header(g, "From"), header(g, "Contact").strip("<>").split(">")[0],
                split_list(headers(g, "Record-Route")), cseq=0, contact=f"<sip:{eu}@{LOOP}:{ep}>")
    a.cseq = 1
    pr = a.send("PRACK", f"Subject: {tag} prack\r\nRAck: 1 1 INVITE\r\n")
    gp = net.wait(eu, lambda x: first(x).startswith("PRACK ") and header(x, "Subject") == f"{tag} prack")
    bye = a.send("BYE", f"Subject: {tag} bye\r\n")
    gb = net.wait(eu, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{tag} bye")
    if gb is not None:
        b.reply(gb, "200 OK")
    net.send(eu, answer(g, "487 Request Terminated", ttag), via_addr(g))
    if gp is not None:
        b.reply(gp, "200 OK")
    ab = a.answer_to(bye)
    ap = a.answer_to(pr)
    return gp, gb, ab, ap


def prack_bye_verdict(gp, gb, ab, ap, ai):
    """RELAYED when the PRACK and the BYE reached the callee and their 200s and the INVITE's 487
    (ai) the caller; else what came."""
    return (RELAYED if gp and gb and ab and status(ab) == 200 and ap and status(ap) == 200 and ai and status(ai) == 487
            else f"PRACK reached {gp is not None}, BYE reached {gb is not None}, BYE {status(ab) if ab else None}, "
                 f"PRACK {status(ap) if ap else None}, INVITE {status(ai) if ai else None}")


def probe_bye_crossing_prack(net, t):
    """A reliable 183 of user4's; user3's PRACK is pending at user4 when user3 sends BYE on the
    early dialog: user4 answers the BYE, the INVITE 487 and the PRACK 200, and every answer
    reaches user3."""
    (cu, cp), (eu, ep) = dt.USERS["direct"]
    tag = f"bxp-{os.getpid()}-{dt.Call.count}"
    dt.Call.count += 1
    cid = f"dp-{tag}@{LOOP}"
    inv = originating("INVITE", cu, eu, cp, f"z9hG4bKdp{tag}", f"f{tag}", cid, sdp(cu),
                      "application/sdp", extra=f"Subject: {tag} setup\r\nSupported: 100rel\r\n")
    net.send(cu, inv, dt.QALM_ORIG)
    g = net.wait(eu, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == f"{tag} setup")
    if g is None:
        result("BYE crossing a PRACK", RELAYED, "no INVITE")
        return
    ttag = f"t{tag}"
    net.send(eu, answer(g, "183 Session Progress", ttag, f"Contact: <sip:{eu}@{LOOP}:{ep}>\r\n"
                        "Require: 100rel\r\nRSeq: 1\r\n"), via_addr(g))
    r = net.wait(cu, lambda x: status(x) == 183 and header(x, "Call-ID") == cid)
    if r is None:
        result("BYE crossing a PRACK", RELAYED, "no 183")
        return
    gp, gb, ab, ap = early_bye_over_prack(net, (cu, cp), (eu, ep), cid, inv, r, g, ttag, tag)
    ai = net.wait(cu, lambda x: status(x) >= 200 and header(x, "CSeq") == "1 INVITE" and header(x, "Call-ID") == cid)
    if ai is not None:
        net.send(cu, hop_request("ACK", inv, header(ai, "To")), dt.QALM_ORIG)
    result("BYE crossing a PRACK", RELAYED, prack_bye_verdict(gp, gb, ab, ap, ai))


def probe_reack_body(net, t):
    """A re-INVITE without an offer; the other end's 200 carries the offer and the sender's ACK
    the answer (RFC 3261 13.2.2.4, RFC 3264). The other end retransmits its 200 (it never saw
    the ACK): the ACK it gets again carries the same answer as the first (RFC 3261 17.1.1.3:
    the same ACK), whoever sends it."""
    for d in ("caller", "callee"):
        call = dt.Call(net, "direct")
        src, dst = (call.a, call.b) if d == "caller" else (call.b, call.a)
        subject = f"reack {d} {time.monotonic()}"
        sent = src.send("INVITE", f"Subject: {subject}\r\n")
        got = net.wait(dst.user, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == subject)
        if got is None:
            result(f"re-ACK of a retransmitted 200 carries the answer {d}", "the same answer", "not relayed")
            continue
        ok = dst.reply(got, "200 OK", f"Contact: {dst.contact}\r\n", sdp(dst.user, 6016), "application/sdp")
        src.answer_to(sent)
        answer_sdp = sdp(src.user, 6018)
        src.send("ACK", f"Subject: {subject} ack\r\n", "application/sdp", answer_sdp, cseq=src.cseq)
        k1 = net.wait(dst.user, lambda x: first(x).startswith("ACK ") and header(x, "Subject") == f"{subject} ack")
        net.send(dst.user, ok, via_addr(got))
        again = src.answer_to(sent, 3)
        if again is not None:  # forwarded: the sender ACKs it again, as a UA does
            src.send("ACK", f"Subject: {subject} ack\r\n", "application/sdp", answer_sdp, cseq=src.cseq)
        k2 = net.wait(dst.user, lambda x: first(x).startswith("ACK ") and header(x, "Call-ID") == dst.call_id, 3)
        b1 = k1.partition("\r\n\r\n")[2] if k1 else None
        b2 = k2.partition("\r\n\r\n")[2] if k2 else None
        res = ("the same answer" if b1 and b2 == b1 else
               f"first ACK body {len(b1) if b1 is not None else None} octets, second ACK "
               f"{'none' if k2 is None else f'body {len(b2)} octets'}")
        result(f"re-ACK of a retransmitted 200 carries the answer {d}", "the same answer", res)
        dt.exchange(net, call.a, call.b, "direct", "BYE", f"{subject} bye")


UPPER_RR = f"<sip:edge@{LOOP}:{dt.EDGE_RR};LR;Transport=TCP>"


def probe_upper_params(net, t):
    """The edge record-routes its entry with the parameter names and value in capitals (RFC 3261
    19.1.4: parameter names compare case-insensitively, transport's value too): it is a loose
    router and TCP is asked, as with ";lr;transport=tcp": every request QALM sends in the dialog
    reaches 5102 with its Request-URI the remote target and a TCP Via."""
    edge = labnet.Proxy("edge-send", f"{LOOP}:{dt.EDGE_SEND}", [f"{LOOP}:{p}" for p in dt.EDGE_PORTS],
                        "z9hG4bK-edge-send-", lambda text: [UPPER_RR])
    net.use_strict(True, edge)
    try:
        call = dt.Call(net, "edge")
        for method in ("INFO", "INVITE", "BYE"):
            for d, (src, dst) in (("caller", (call.a, call.b)), ("callee", (call.b, call.a))):
                if method == "BYE" and d == "callee":
                    continue
                mark = len(net.from_qalm)
                got = dt.exchange(net, src, dst, "edge", method, f"upper {method} {d} {time.monotonic()}")
                if got == RELAYED:
                    for m, ruri, routes in net.from_qalm[mark:]:
                        if uri_addr(ruri) == (LOOP, dt.EDGE_RR):
                            got = f"{m} sent in the strict form (Request-URI {ruri}, Route {routes})"
                            break
                result(f"Record-Route ;LR;Transport=TCP {method} {d}", RELAYED, got)
    finally:
        net.use_strict(False)


GR_INST = "urn:uuid:0d1e2f30-4a5b-4c6d-8e9f-a0b1c2d3e4f5"


def probe_gruu_options(net, t):
    """user4 registers a second contact (5112) with an instance id; an OPTIONS and a MESSAGE
    whose Request-URI is user4's public GRUU of that instance reach that contact only, its 200
    back (RFC 5627 8.4: a GRUU reaches the instance it names)."""
    net.bind("user4-gr", 5112)
    pid = os.getpid()
    from sipmsg import register
    text = register("user4", 5112, f"z9hG4bKdpgr{pid}", f"rgr{pid}", f"dp-gr-{pid}@{LOOP}", f"dpgr-{pid}")
    text = text.replace(f"Contact: <sip:user4@{LOOP}:5112>",
                        f'Contact: <sip:user4@{LOOP}:5112>;+sip.instance="<{GR_INST}>"')
    text = text.replace('username="user4@home.test"', 'username="user4-b@home.test"')
    text = text.replace("Content-Length: 0", "Supported: gruu\r\nContent-Length: 0")
    net.send("user4-gr", text, dt.QALM_TERM)
    ok = net.wait("user4-gr", lambda x: status(x) >= 200 and "REGISTER" in header(x, "CSeq"), 10)
    if ok is None or status(ok) != 200:
        result("GRUU: the instance's REGISTER", "200", first(ok) if ok else "no answer")
        return
    gruu = f"sip:user4@home.test;gr={GR_INST}"
    # The control: an INVITE to the GRUU (486 from where it arrives).
    tag = f"dpgi-{pid}"
    cid = f"dp-{tag}@{LOOP}"
    inv = originating("INVITE", "user3", "user4", 5084, f"z9hG4bK{tag}", f"f{tag}", cid,
                      sdp("user3"), "application/sdp", extra=f"Subject: {tag}\r\n")
    inv = inv.replace("INVITE sip:user4@home.test SIP/2.0", f"INVITE {gruu} SIP/2.0", 1)
    net.send("user3", inv, dt.QALM_ORIG)
    at = None
    for who in ("user4-gr", "user4"):
        g = net.wait(who, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == tag, 3)
        if g is not None:
            at = at or who
            net.send(who, answer(g, "486 Busy Here", "b" + who), via_addr(g))
    r = net.wait("user3", lambda x: status(x) >= 200 and header(x, "Call-ID") == cid)
    if r is not None:
        net.send("user3", hop_request("ACK", inv, header(r, "To")), dt.QALM_ORIG)
    result("INVITE to user4's GRUU (the control)", "user4-gr", at)
    net.settle(0.5)
    for method in ("OPTIONS", "MESSAGE"):
        subject = f"gr {method} {time.monotonic()}"
        dt.Call.count += 1
        tag = f"dpg-{dt.Call.count}-{pid}"
        src = dt.Side(net, "user3", 5084, f"dp-{tag}@{LOOP}", f"<sip:user3@home.test>;tag=f{tag}",
                      f"<{gruu}>", gruu, [f"<sip:{LOOP}:5060;lr;orig>"], cseq=0)
        ex, ctype, body = dt.body_for(method, "user3")
        sent = src.send(method, f"Subject: {subject}\r\nP-Asserted-Identity: <sip:user3@home.test>\r\n" + ex, ctype, body)
        got = net.wait("user4-gr", lambda x: first(x).startswith(method + " ") and header(x, "Subject") == subject)
        elsewhere = net.wait("user4", lambda x: first(x).startswith(method + " ") and header(x, "Subject") == subject, 0.5)
        if elsewhere is not None:
            net.send("user4", answer(elsewhere, "200 OK", "w"), via_addr(elsewhere))
        if got is None:
            a = src.answer_to(sent, 3)
            res = f"not at the instance ({'at the other contact, ' if elsewhere else ''}{status(a) if a else 'no answer'})"
        else:
            net.send("user4-gr", answer(got, "200 OK", "g"), via_addr(got))
            a = src.answer_to(sent)
            res = RELAYED if a and status(a) == 200 and elsewhere is None else \
                f"reached it; the other contact too {elsewhere is not None}; sender got {status(a) if a else None}"
        result(f"{method} to user4's GRUU", RELAYED, res)
    # The instance's contact leaves.
    net.send("user4-gr", text.replace("Expires: 600", "Expires: 0").replace("CSeq: 1 REGISTER", "CSeq: 2 REGISTER")
             .replace(f"branch=z9hG4bKdpgr{pid}", f"branch=z9hG4bKdpgr2{pid}"), dt.QALM_TERM)
    net.wait("user4-gr", lambda x: status(x) >= 200, 5)


LONG = "long" + "u" * 59


def probe_identity_targets(net, t):
    """OPTIONS and MESSAGE outside a dialog: to user4's other public identity (one registration
    set with user4's) it reaches user4's contact; to a provisioned user not registered 480; to
    no user of the network 404."""
    for method in ("OPTIONS", "MESSAGE"):
        for target, want in (("sip:user4b@home.test", RELAYED), (f"sip:{LONG}@home.test", "480"),
                             ("sip:nobody-here@home.test", "404")):
            got = none_to(net, "user3", 5084, "user4", 5086, target, method,
                          f"idt {method} {target} {time.monotonic()}")
            result(f"{method} to {target.split('@')[0][:16]}", want, got)


def probe_target_refresh(net, t):
    """A target refresh (RFC 3261 12.2.1.2, 12.2.2; RFC 3311 5.2): the re-INVITE's or UPDATE's
    sender names a new Contact (another socket of its UA) in the request or its 200; every later
    request of the other end's, sent to that new target, reaches it there and no longer the old
    one. Both ways, by request and by answer."""
    spare = {"user3": ("user3-new", 5116), "user4": ("user4-new", 5114)}
    for who, port in spare.values():
        if who not in net.socks:
            net.bind(who, port)
    for method in ("INVITE", "UPDATE"):
        for how in ("request", "answer"):
            for d in ("caller", "callee"):
                call = dt.Call(net, "direct")
                src, dst = (call.a, call.b) if d == "caller" else (call.b, call.a)
                # The one whose Contact changes: src when by request, dst when by answer.
                mover = src if how == "request" else dst
                other = dst if how == "request" else src
                nu, np_ = spare[mover.user]
                new_contact = f"<sip:{mover.user}@{LOOP}:{np_}>"
                subject = f"tr {method} {how} {d} {time.monotonic()}"
                ex, ctype, body = dt.body_for(method, src.user)
                if how == "request":
                    old = src.contact
                    src.contact = new_contact
                sent = src.send(method, f"Subject: {subject}\r\n" + ex, ctype, body)
                if how == "request":
                    src.contact = old
                got = net.wait(dst.user, lambda x: first(x).startswith(method + " ") and header(x, "Subject") == subject)
                if got is None:
                    result(f"target refresh by {method} {how} {d}", RELAYED, "not relayed")
                    continue
                rc = new_contact if how == "answer" else dst.contact
                dst.reply(got, "200 OK", f"Contact: {rc}\r\n", sdp(dst.user, 6040), "application/sdp")
                a = src.answer_to(sent)
                if method == "INVITE":
                    src.send("ACK", f"Subject: {subject} ack\r\n", cseq=src.cseq)
                    net.wait(dst.user, lambda x: first(x).startswith("ACK ") and header(x, "Subject") == f"{subject} ack")
                if a is None or status(a) != 200:
                    result(f"target refresh by {method} {how} {d}", RELAYED, "no 200")
                    continue
                # The other end now sends to the new target; the mover's UA listens there.
                other.target = new_contact.strip("<>")
                mover_user = mover.user
                subj2 = f"{subject} after"
                ex2, ct2, b2 = dt.body_for("INFO", other.user)
                s2 = other.send("INFO", f"Subject: {subj2}\r\n" + ex2, ct2, b2)
                g2 = net.wait(nu, lambda x: first(x).startswith("INFO ") and header(x, "Subject") == subj2)
                old_got = net.wait(mover_user, lambda x: first(x).startswith("INFO ") and header(x, "Subject") == subj2, 0.5)
                if old_got is not None:
                    net.send(mover_user, answer(old_got, "200 OK"), via_addr(old_got))
                if g2 is not None:
                    net.send(nu, answer(g2, "200 OK"), via_addr(g2))
                a2 = other.answer_to(s2)
                res = RELAYED if g2 is not None and old_got is None and a2 and status(a2) == 200 else \
                    f"at the new target {g2 is not None}, at the old {old_got is not None}, answer {status(a2) if a2 else None}"
                result(f"target refresh by {method} {how} {d}", RELAYED, res)
                for inbox in net.inbox.values():
                    inbox.clear()


def probe_timer_c_as(net, t):
    """A re-INVITE through as1 (record-routing) that the callee rings for (180) and never
    answers: timer C (RFC 3261 16.8, above 3 minutes) CANCELs it towards the callee, whose 487 is
    ACKed, and the caller gets 408; the call goes on (a BYE then relayed)."""
    call = dt.Call(net, "as-rr")
    subject = f"timerc {time.monotonic()}"
    sent = reinvite(call.a, subject=subject)
    got = net.wait(call.eu, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == subject)
    if got is None:
        result("timer C on a re-INVITE through as1", "408", "not relayed")
        return
    call.b.reply(got, "180 Ringing")
    start = time.monotonic()
    c = net.wait(call.eu, lambda x: first(x).startswith("CANCEL ") and header(x, "Call-ID") == call.b.call_id, 200)
    if c is not None:
        call.b.reply(c, "200 OK")
        call.b.reply(got, "487 Request Terminated")
    fin = call.a.answer_to(sent, 10 if c is not None else 1)
    ack = net.wait(call.eu, lambda x: first(x).startswith("ACK ") and header(x, "Call-ID") == call.b.call_id, 5)
    res = "408" if c is not None and fin is not None and status(fin) == 408 and ack is not None else \
        (f"CANCEL after {time.monotonic() - start:.0f} s {c is not None}, caller got "
         f"{status(fin) if fin else None}, 487 ACKed {ack is not None}")
    result("timer C on a re-INVITE through as1", "408", res)
    if c is not None:
        print(f"timer C fired {net.arrived - start:.0f} s after the 180", flush=True)
    got = dt.exchange(net, call.a, call.b, "as-rr", "BYE", f"{subject} bye")
    result("BYE after timer C through as1", RELAYED, got)


def probe_pending_retransmit(net, t):
    """A re-INVITE and an INFO retransmitted by their sender while the other end holds them
    unanswered (RFC 3261 17.2.1, 17.2.2: the server transaction absorbs them): every copy the
    other end gets is of one transaction (one top Via branch), then its 200 reaches the sender."""
    for method in ("INVITE", "INFO"):
        for d in ("caller", "callee"):
            call = dt.Call(net, "direct")
            src, dst = (call.a, call.b) if d == "caller" else (call.b, call.a)
            subject = f"prtx {method} {d} {time.monotonic()}"
            sent = reinvite(src, method, subject)
            dest = uri_addr(src.routes[0]) if src.routes else uri_addr(src.target)
            copies = []
            for _ in range(3):
                net.settle(0.6)
                net.send(src.user, sent, dest)
            net.settle(1.0)
            while True:
                g = net.wait(dst.user, lambda x: first(x).startswith(method + " ") and header(x, "Subject") == subject, 0)
                if g is None:
                    break
                copies.append(g)
            branches = {labnet.branch(split_list(headers(c, "Via"))[0]) for c in copies}
            if copies:
                rextra = f"Contact: {dst.contact}\r\n" if method == "INVITE" else ""
                rbody, rtype = (sdp(dst.user, 6050), "application/sdp") if method == "INVITE" else ("", "")
                dst.reply(copies[0], "200 OK", rextra, rbody, rtype)
            a = src.answer_to(sent)
            if method == "INVITE" and a is not None:
                src.send("ACK", f"Subject: {subject} ack\r\n", cseq=src.cseq)
                net.wait(dst.user, lambda x: first(x).startswith("ACK ") and header(x, "Subject") == f"{subject} ack")
            res = "one transaction" if copies and len(branches) == 1 and a and status(a) == 200 else \
                f"{len(copies)} copies on {len(branches)} branches, sender got {status(a) if a else None}"
            result(f"{method} retransmitted while pending {d}", "one transaction", res)
            dt.exchange(net, call.a, call.b, "direct", "BYE", f"{subject} bye")


def reg_contact(net, who, user, port, pid, to_host="home.test", expires=600, cseq=1, sfx=""):
    """who (a socket of its own at port) registers or de-registers user's contact there as a
    device of its own, its To host written to_host: the 200's Contact values, or None."""
    from sipmsg import register
    text = register(user, port, f"z9hG4bKrc{who}{pid}{cseq}{sfx}", f"rc{who}{pid}",
                    f"dp-rc{sfx}-{who}-{pid}@{LOOP}", f"dprc-{who}-{pid}", expires=expires)
    text = text.replace(f"To: <sip:{user}@home.test>", f"To: <sip:{user}@{to_host}>")
    text = text.replace(f'username="{user}@home.test"', f'username="{user}-b@home.test"')
    text = text.replace("CSeq: 1 REGISTER", f"CSeq: {cseq} REGISTER")
    net.send(who, text, dt.QALM_TERM)
    ok = net.wait(who, lambda x: status(x) >= 200 and "REGISTER" in header(x, "CSeq"), 10)
    if ok is None or status(ok) != 200:
        return None
    return split_list(headers(ok, "Contact", "m"))


def reg_subscribe(net, ruri, cid, tag, cseq=1, expires=600, to_tag="", to_uri=None):
    """user3's reg-event SUBSCRIBE to ruri (its own registration state, RFC 3680)."""
    to = f"<{to_uri or ruri}>" + (f";tag={to_tag}" if to_tag else "")
    text = (f"SUBSCRIBE {ruri} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP {LOOP}:5084;branch=z9hG4bKdprs{tag}{cseq}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <sip:user3@home.test>;tag=rs{tag}\r\nTo: {to}\r\n"
            f"Call-ID: {cid}\r\nCSeq: {cseq} SUBSCRIBE\r\nContact: <sip:user3@{LOOP}:5084>\r\n"
            "P-Asserted-Identity: <sip:user3@home.test>\r\n"
            "Event: reg\r\nAccept: application/reginfo+xml\r\n"
            f"Expires: {expires}\r\nContent-Length: 0\r\n\r\n")
    net.send("user3", text, dt.QALM_TERM)


def probe_reg_event_case(net, t):
    """user3 subscribes to its own registration state (Event: reg) with the Request-URI's host
    in capitals (RFC 3261 19.1.4: the same URI as sip:user3@home.test, which QALM serves): a
    contact of user3's that registers afterwards is notified to it (RFC 3680 5.2, 6), as to a
    subscription spelled as the registrar writes it (the control)."""
    net.bind("user3-rc", 5114)
    pid = os.getpid()
    try:
        for n, (ruri, up, down) in enumerate((("sip:user3@home.test", "home.test", "home.test"),
                                              ("sip:user3@HOME.TEST", "home.test", "home.test"),
                                              ("sip:user3@home.test", "HOME.TEST", "home.test"),
                                              ("sip:user3@home.test", "home.test", "Home.Test"),
                                              ("sip:user3@home.test", "HOME.TEST", "HOME.TEST"))):
            dt.Call.count += 1
            tag = f"{dt.Call.count}x{pid}"
            cid = f"dp-rs-{tag}@{LOOP}"
            reg_subscribe(net, ruri, cid, tag)
            ok = net.wait("user3", lambda x: status(x) >= 200 and header(x, "Call-ID") == cid, 6)
            note = net.wait("user3", lambda x: first(x).startswith("NOTIFY ") and
                            header(x, "Call-ID") == cid, 6)
            if note is not None:
                net.send("user3", answer(note, "200 OK"), via_addr(note))
            name = f"reg SUBSCRIBE to {ruri}, REGISTER To @{up}, de-REGISTER To @{down}"
            if ok is None or status(ok) != 200 or note is None:
                result(name, "200, NOTIFY, NOTIFY of the contact gone",
                       f"{status(ok) if ok else 'no answer'}, first NOTIFY {note is not None}")
                continue
            totag = header(ok, "To").split(";tag=")[-1]
            got = reg_contact(net, "user3-rc", "user3", 5114, pid, to_host=up, cseq=2 * n + 1,
                              sfx="e")
            net.settle(1)
            for _, x in list(net.inbox["user3"]):
                if first(x).startswith("NOTIFY ") and header(x, "Call-ID") == cid:
                    net.send("user3", answer(x, "200 OK"), via_addr(x))
            net.inbox["user3"].clear()
            reg_contact(net, "user3-rc", "user3", 5114, pid, to_host=down, expires=0,
                        cseq=2 * n + 2, sfx="e")
            later = net.wait("user3", lambda x: first(x).startswith("NOTIFY ") and
                             header(x, "Call-ID") == cid and "5114" in x, 6)
            net.settle(1)
            for _, x in list(net.inbox["user3"]):
                if first(x).startswith("NOTIFY ") and header(x, "Call-ID") == cid:
                    net.send("user3", answer(x, "200 OK"), via_addr(x))
            if later is not None:
                net.send("user3", answer(later, "200 OK"), via_addr(later))
            net.inbox["user3"].clear()
            reg_subscribe(net, header(ok, "Contact").strip("<>").split(">")[0], cid, tag, cseq=2,
                          expires=0, to_tag=totag, to_uri=ruri)
            net.settle(1)
            for _, x in list(net.inbox["user3"]):
                if first(x).startswith("NOTIFY ") and header(x, "Call-ID") == cid:
                    net.send("user3", answer(x, "200 OK"), via_addr(x))
            net.inbox["user3"].clear()
            result(name, "200, NOTIFY, NOTIFY of the contact gone",
                   "200, NOTIFY, " + ("NOTIFY of the contact gone" if later is not None else
                                      f"no NOTIFY of the contact gone (its REGISTER {got is not None})"))
    finally:
        net.unbind("user3-rc")


def reg_query(net, who, user, port, pid, to_host, cseq):
    """A REGISTER without Contact (RFC 3261 10.2.3: a query) from who: the ports of the
    bindings its 200 lists, or what it got."""
    from sipmsg import register
    text = register(user, port, f"z9hG4bKrq{who}{pid}{cseq}", f"rc{who}{pid}",
                    f"dp-rcc-{who}-{pid}@{LOOP}", f"dprq-{who}-{pid}")
    text = text.replace(f"To: <sip:{user}@home.test>", f"To: <sip:{user}@{to_host}>")
    text = text.replace(f'username="{user}@home.test"', f'username="{user}-b@home.test"')
    text = text.replace("CSeq: 1 REGISTER", f"CSeq: {cseq} REGISTER")
    text = "\r\n".join(x for x in text.split("\r\n") if not x.startswith(("Contact:", "Expires:")))
    net.send(who, text, dt.QALM_TERM)
    ok = net.wait(who, lambda x: status(x) >= 200 and "REGISTER" in header(x, "CSeq"), 10)
    if ok is None or status(ok) != 200:
        return first(ok) if ok else "no answer"
    return sorted(uri_addr(c)[1] for c in split_list(headers(ok, "Contact", "m")))


def probe_gruu_forms(net, t):
    """user4's instance (5112) registered with a GRUU: OPTIONS to the GRUU with its gr value in
    other spellings of the same instance (the UUID in capitals, RFC 4122 3; the colons escaped)
    reach that contact only; to user3's AOR with user4's instance (a GRUU never issued: no
    contact of user3's registered that instance) and, once the instance de-registered, to
    user4's GRUU: 480, no contact reached (RFC 5627 8.4.1)."""
    net.bind("user4-gr", 5112)
    pid = os.getpid()
    from sipmsg import register
    text = register("user4", 5112, f"z9hG4bKdpgf{pid}", f"rgf{pid}", f"dp-gf-{pid}@{LOOP}", f"dpgf-{pid}")
    text = text.replace(f"Contact: <sip:user4@{LOOP}:5112>",
                        f'Contact: <sip:user4@{LOOP}:5112>;+sip.instance="<{GR_INST}>"')
    text = text.replace('username="user4@home.test"', 'username="user4-b@home.test"')
    text = text.replace("Content-Length: 0", "Supported: gruu\r\nContent-Length: 0")
    try:
        net.send("user4-gr", text, dt.QALM_TERM)
        ok = net.wait("user4-gr", lambda x: status(x) >= 200 and "REGISTER" in header(x, "CSeq"), 10)
        if ok is None or status(ok) != 200:
            result("GRUU forms: the instance's REGISTER", "200", first(ok) if ok else "no answer")
            return

        def options_to(target, name, want):
            subject = f"grf {name} {time.monotonic()}"
            dt.Call.count += 1
            tag = f"dpgf-{dt.Call.count}-{pid}"
            src = dt.Side(net, "user3", 5084, f"dp-{tag}@{LOOP}", f"<sip:user3@home.test>;tag=f{tag}",
                          f"<{target}>", target, [f"<sip:{LOOP}:5060;lr;orig>"], cseq=0)
            sent = src.send("OPTIONS", f"Subject: {subject}\r\nP-Asserted-Identity: <sip:user3@home.test>\r\n")
            at = []
            for who in ("user4-gr", "user4", "user3"):
                g = net.wait(who, lambda x: first(x).startswith("OPTIONS ") and
                             header(x, "Subject") == subject, 3 if who == "user4-gr" else 0.5)
                if g is not None:
                    at.append(who)
                    net.send(who, answer(g, "200 OK", "g" + who), via_addr(g))
            a = src.answer_to(sent, 4)
            result(f"OPTIONS to {name}", want,
                   f"{status(a) if a else 'no answer'} at {','.join(at) or 'no contact'}")
        up = GR_INST.upper().replace("URN:UUID:", "urn:uuid:")
        options_to(f"sip:user4@home.test;gr={up}", "user4's GRUU, the UUID in capitals", "200 at user4-gr")
        esc = GR_INST.replace(":", "%3A")
        options_to(f"sip:user4@home.test;gr={esc}", "user4's GRUU, its colons escaped", "200 at user4-gr")
        options_to(f"sip:user3@home.test;gr={GR_INST}", "user3 with user4's instance", "480 at no contact")
        net.send("user4-gr", text.replace("Expires: 600", "Expires: 0").replace("CSeq: 1 REGISTER", "CSeq: 2 REGISTER")
                 .replace(f"branch=z9hG4bKdpgf{pid}", f"branch=z9hG4bKdpgf2{pid}"), dt.QALM_TERM)
        net.wait("user4-gr", lambda x: status(x) >= 200, 5)
        options_to(f"sip:user4@home.test;gr={GR_INST}", "user4's GRUU, its instance gone", "480 at no contact")
    finally:
        net.unbind("user4-gr")


def probe_fork_prack_forms(net, t, path="fork", other_at="end"):
    """user7 calls user8 (two contacts, parallel; the control: user3 calls user4): user8's first
    contact sends a reliable 183 (RSeq 1) and sends it again before any PRACK; the caller gets
    both (RFC 3261 16.7 step 5: provisional responses are forwarded) and its PRACK reaches that
    contact, 200 back; a second reliable 183 (RSeq 2) reaches the caller and its PRACK (RAck 2)
    too; a PRACK whose RAck names no reliable response (RAck 9) gets 481 (RFC 3262 3); then the
    other contact's reliable 183 and its PRACK (RSeq 1 of its own dialog)."""
    (cu, cp), (eu, ep) = dt.USERS[path]
    ou, op = dt.FORK_OTHER
    dt.Call.count += 1
    tag = f"pf-{path}-{dt.Call.count}-{os.getpid()}"
    cid = f"dp-{tag}@{LOOP}"
    subj = f"{path} prack forms {tag}"
    inv = originating("INVITE", cu, eu, cp, f"z9hG4bKdp{tag}", f"f{tag}", cid, sdp(cu),
                      "application/sdp", extra=f"Subject: {subj}\r\nSupported: 100rel\r\n"
                      "Request-Disposition: parallel\r\n")
    net.send(cu, inv, dt.QALM_ORIG)
    ends = [(eu, ep)] + ([(ou, op)] if path == "fork" else [])
    got_inv = {}
    for who, port in ends:
        g = net.wait(who, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == subj)
        if g is None:
            result(f"{path} PRACK forms", "runs", f"{who} got no INVITE")
            return
        got_inv[who] = g
        # Its transaction says 100 at once, as a UA's does (RFC 3261 17.2.1): a contact silent
        # past the respond timer is given up, whatever it sends later.
        net.send(who, answer(g, "100 Trying"), via_addr(g))
    faults = []

    def rel183(who, port, rseq, again=1):
        g = got_inv[who]
        ttag = f"t{who}{tag}"
        rsp = answer(g, "183 Session Progress", ttag,
                     f"Contact: <sip:{eu}@{LOOP}:{port}>\r\nRequire: 100rel\r\nRSeq: {rseq}\r\n"
                     "Content-Type: application/sdp\r\n", sdp("user8", 6040 + rseq))
        for _ in range(again):
            net.send(who, rsp, via_addr(g))
        copies = []
        while True:
            r = net.wait(cu, lambda x: status(x) == 183 and header(x, "Call-ID") == cid and
                         f";tag={ttag}" in header(x, "To") and header(x, "RSeq") == str(rseq),
                         dt.WAIT if not copies else 2)
            if r is None:
                break
            copies.append(r)
            if len(copies) == again:
                break
        return copies, ttag

    def prack(who, port, r, ttag, rack, want):
        a = dt.Side(net, cu, cp, cid, header(inv, "From"), header(r, "To"),
                    header(r, "Contact").strip("<>").split(">")[0],
                    list(reversed(split_list(headers(r, "Record-Route")))))
        g = got_inv[who]
        b = dt.Side(net, who, port, header(g, "Call-ID"), header(g, "To") + f";tag={ttag}",
                    header(g, "From"), "", [], cseq=0)
        a.cseq = prack.cseq
        prack.cseq += 1
        subject = f"pf PRACK {who} {rack} {time.monotonic()}"
        net.seen.append(("-", 0, 0, "", "", ""))
        sent = a.send("PRACK", f"Subject: {subject}\r\nRAck: {rack} 1 INVITE\r\n")
        at = net.wait(who, lambda x: first(x).startswith("PRACK ") and header(x, "Subject") == subject)
        if at is not None:
            b.reply(at, "200 OK" if want == 200 else "481 Call/Transaction Does Not Exist")
        ans = a.answer_to(sent)
        if ans is None or status(ans) != want:
            faults.append(f"PRACK RAck {rack} on {who}'s dialog: "
                          f"{status(ans) if ans else 'no answer'} (reached it {at is not None}), want {want}")
    prack.cseq = 1

    def other(at):
        if path != "fork" or at != other_at:
            return
        # The other contact rang (180, no To tag of the 183's) before its reliable 183.
        net.send(ou, answer(got_inv[ou], "180 Ringing", f"t{ou}{tag}",
                            f"Contact: <sip:{eu}@{LOOP}:{op}>\r\n"), via_addr(got_inv[ou]))
        if net.wait(cu, lambda x: status(x) == 180 and header(x, "Call-ID") == cid) is None:
            faults.append(f"the other contact's 180 (sent {at.replace('-', ' ')}) never reached "
                          "the caller")
        c3, ttag3 = rel183(ou, op, 1)
        if not c3:
            faults.append(f"the other contact's reliable 183 (RSeq 1 of its own dialog, sent "
                          f"{at.replace('-', ' ')}) never reached the caller")
        else:
            prack(ou, op, c3[0], ttag3, 1, 200)
    other("first")
    copies, ttag = rel183(eu, ep, 1, again=2)
    if len(copies) != 2:
        faults.append(f"the reliable 183 sent twice reached the caller {len(copies)} times")
    if copies:
        other("before-prack")
        prack(eu, ep, copies[0], ttag, 1, 200)
        other("after-prack")
        c2, _ = rel183(eu, ep, 2)
        if not c2:
            faults.append("the second reliable 183 (RSeq 2) never reached the caller")
        else:
            prack(eu, ep, c2[0], ttag, 2, 200)
        other("after-rseq2")
        prack(eu, ep, copies[0], ttag, 9, 481)
    other("end")  # after the PRACK that matched nothing
    result(f"{path} PRACK forms: a 183 resent, RSeq 2, a wrong RAck" +
           (f", the other contact's reliable 183 {other_at}" if path == "fork" else ""),
           "every request answered", "; ".join(faults) or "every request answered")
    net.send(cu, hop_request("CANCEL", inv), dt.QALM_ORIG)
    for who, _ in ends:
        g = got_inv[who]
        c = net.wait(who, lambda x: first(x).startswith("CANCEL ") and header(x, "Call-ID") == header(g, "Call-ID"))
        if c is not None:
            net.send(who, answer(c, "200 OK", f"t{who}{tag}"), via_addr(c))
        net.send(who, answer(g, "487 Request Terminated", f"t{who}{tag}"), via_addr(g))
    r = net.wait(cu, lambda x: status(x) == 487 and header(x, "Call-ID") == cid)
    if r is not None:
        net.send(cu, hop_request("ACK", inv, header(r, "To")), dt.QALM_ORIG)
    net.settle(1)


def probe_fork_prack_every(net, t):
    """The same, the other contact's 180 and reliable 183 at each point of the first's
    exchange: before the first's 183, before its PRACK, after it, after the PRACK of its RSeq 2,
    after the PRACK that matched nothing."""
    for at in ("first", "before-prack", "after-prack", "after-rseq2", "end"):
        probe_fork_prack_forms(net, t, other_at=at)
        time.sleep(1)


def probe_direct_prack_forms(net, t):
    """The same on one contact (the control)."""
    probe_fork_prack_forms(net, t, path="direct")


def wait_probe_call(net, path, d):
    """A confirmed call of path and its two ends, src the one sending (d)."""
    call = dt.Call(net, path)
    src, dst = (call.a, call.b) if d == "caller" else (call.b, call.a)
    return call, src, dst


def cseq_of_text(text):
    return int(header(text, "CSeq").split()[0])


def probe_wait_crossing_byes(net, t):
    """A request of src pending at dst; dst's BYE reaches src, which sends its own BYE before
    answering (QALM's choice: 481) and then answers dst's; dst answers the request 487: the 487
    reaches src (RFC 3261 15.1.2, 16.7), dst's BYE gets its 200."""
    for method in ("INVITE", "UPDATE"):
        for d in ("caller", "callee"):
            call, src, dst = wait_probe_call(net, "direct", d)
            subject = f"wcross {method} {d} {time.monotonic()}"
            sent = reinvite(src, method, subject)
            got = net.wait(dst.user, lambda x: first(x).startswith(method + " ") and header(x, "Subject") == subject)
            name = f"wait crossing BYEs with a {method} pending {d}"
            if got is None:
                result(name, RELAYED, "not relayed")
                continue
            if method == "INVITE":
                dst.reply(got, "180 Ringing")
            first_bye = dst.send("BYE", f"Subject: {subject} first\r\n")
            g = net.wait(src.user, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{subject} first")
            if g is None:
                result(name, RELAYED, "BYE not relayed")
                continue
            # A branch of its own: the two ends' BYEs share CSeq and address (RFC 3261 17.2.3
            # keys by the sent-by port too, which QALM does not).
            net.seen.append(("", 0, 0, "", "", ""))
            own = src.send("BYE", f"Subject: {subject} own\r\n")
            oa = src.answer_to(own)
            src.reply(g, "200 OK")
            fa = dst.answer_to(first_bye)
            dst.reply(got, "487 Request Terminated")
            ans = src.answer_to(sent)
            if ans is not None and method == "INVITE":
                src.send_text(hop_request("ACK", sent, to=header(ans, "To"), route_after="Max-Forwards"))
            res = RELAYED if (oa and status(oa) == 481 and fa and status(fa) == 200 and ans and
                              status(ans) == 487) else \
                (f"own BYE {status(oa) if oa else None}, first BYE {status(fa) if fa else None}, "
                 f"{method} {status(ans) if ans else None}")
            result(name, RELAYED, res)


def probe_wait_retransmit(net, t):
    """A request pending at dst when dst's BYE ended the call, retransmitted by src during the
    wait: the copies absorbed (none a new request at dst, no answer of QALM's), then dst's 200
    reaches src (RFC 3261 17.2.2, 16.7)."""
    for method in ("INFO", "INVITE"):
        for d in ("caller", "callee"):
            call, src, dst = wait_probe_call(net, "direct", d)
            subject = f"wrtx {method} {d} {time.monotonic()}"
            sent = reinvite(src, method, subject)
            got = net.wait(dst.user, lambda x: first(x).startswith(method + " ") and header(x, "Subject") == subject)
            name = f"wait retransmission of a pending {method} {d}"
            if got is None:
                result(name, RELAYED, "not relayed")
                continue
            bye = dst.send("BYE", f"Subject: {subject} bye\r\n")
            g = net.wait(src.user, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{subject} bye")
            if g is not None:
                src.reply(g, "200 OK")
            dst.answer_to(bye)
            dest = uri_addr(src.routes[0]) if src.routes else uri_addr(src.target)
            for _ in range(2):
                net.settle(0.5)
                net.send(src.user, sent, dest)
            net.settle(0.8)
            early = src.answer_to(sent, 0)
            copies = 0
            while net.wait(dst.user, lambda x: first(x).startswith(method + " ") and header(x, "Subject") == subject, 0):
                copies += 1
            dt.reply_as_ua(dst, got, method, "200 OK")
            ans = early or src.answer_to(sent)
            if ans is not None and method == "INVITE" and status(ans) == 200:
                src.send("ACK", f"Subject: {subject} ack\r\n", cseq=cseq_of_text(sent))
            res = RELAYED if (ans and status(ans) == 200 and early is None) else \
                (f"{copies} copies reached the other end, the sender got "
                 f"{status(ans) if ans else None}{' before the other end answered' if early else ''}")
            result(name, RELAYED, res)


def probe_wait_late_2xx(net, t):
    """A re-INVITE pending at dst when dst's BYE ended the call, dst silent past the wait: src
    gets QALM's 487 at the wait's end (ACKed hop by hop); dst's 200 after it is ACKed (RFC 3261
    13.2.2.4, 17.1.1.3), never passed to src; no BYE, the dialog having ended with dst's own."""
    for d in ("caller", "callee"):
        call, src, dst = wait_probe_call(net, "direct", d)
        subject = f"wlate {d} {time.monotonic()}"
        sent = reinvite(src, subject=subject)
        got = net.wait(dst.user, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == subject)
        name = f"wait late 200 of a re-INVITE {d}"
        if got is None:
            result(name, "487, then ACK", "not relayed")
            continue
        dst.reply(got, "180 Ringing")
        bye = dst.send("BYE", f"Subject: {subject} bye\r\n")
        g = net.wait(src.user, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{subject} bye")
        if g is not None:
            src.reply(g, "200 OK")
        dst.answer_to(bye)
        ans = src.answer_to(sent, 14)
        if ans is not None:
            src.send_text(hop_request("ACK", sent, to=header(ans, "To"), route_after="Max-Forwards"))
        net.settle(0.5)
        dst.reply(got, "200 OK", f"Contact: {dst.contact}\r\n", sdp(dst.user, 6022), "application/sdp")
        ack = net.wait(dst.user, lambda x: first(x).startswith("ACK ") and header(x, "Call-ID") == dst.call_id and
                       header(x, "CSeq").split()[0] == header(got, "CSeq").split()[0], 4)
        b2 = net.wait(dst.user, lambda x: first(x).startswith("BYE ") and header(x, "Call-ID") == dst.call_id, 4)
        if b2 is not None:
            dst.reply(b2, "200 OK")
        net.settle(0.5)
        passed = net.wait(src.user, lambda x: status(x) == 200 and header(x, "CSeq") == header(sent, "CSeq"), 0)
        res = "487, then ACK" if (ans and status(ans) == 487 and ack and not b2 and not passed) else \
            (f"sender got {status(ans) if ans else None}, late 200 ACKed {ack is not None}, "
             f"BYE {b2 is not None}, 200 passed to the sender {passed is not None}")
        result(name, "487, then ACK", res)


def prack_crossed_by_bye(net, path):
    """probe_bye_crossing_prack on path: the callee's reliable 183, the caller's PRACK pending at
    the callee when the caller sends BYE on the early dialog; the callee answers the BYE 200,
    its INVITE 487 and then the PRACK 200: the PRACK's 200 and the BYE's reach the caller (on
    the fork, that branch's: the other contact still rings and is cancelled after)."""
    (cu, cp), (eu, ep) = dt.USERS[path]
    tag = f"bxp{path}-{os.getpid()}-{dt.Call.count}"
    dt.Call.count += 1
    cid = f"dp-{tag}@{LOOP}"
    inv = originating("INVITE", cu, eu, cp, f"z9hG4bKdp{tag}", f"f{tag}", cid, sdp(cu),
                      "application/sdp", extra=f"Subject: {path} {tag} setup\r\nSupported: 100rel\r\n" +
                      ("Request-Disposition: parallel\r\n" if path == "fork" else ""))
    time.sleep(0.4)
    net.send(cu, inv, dt.QALM_ORIG)
    g = net.wait(eu, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == f"{path} {tag} setup")
    if g is None:
        return "no INVITE"
    other = None
    if path == "fork":
        ou, op = dt.FORK_OTHER
        other = net.wait(ou, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == f"{path} {tag} setup")
        if other is None:
            return "the other contact got no INVITE"
        net.send(ou, answer(other, "180 Ringing", f"o{tag}", f"Contact: <sip:user8@{LOOP}:{op}>\r\n"),
                 via_addr(other))
    ttag = f"t{tag}"
    net.send(eu, answer(g, "183 Session Progress", ttag, f"Contact: <sip:{eu}@{LOOP}:{ep}>\r\n"
                        "Require: 100rel\r\nRSeq: 1\r\n"), via_addr(g))
    r = net.wait(cu, lambda x: status(x) == 183 and header(x, "Call-ID") == cid)
    if r is None:
        return "no 183"
    mark = len(net.seen)
    gp, gb, ab, ap = early_bye_over_prack(net, (cu, cp), (eu, ep), cid, inv, r, g, ttag, tag)
    ai = None
    if other is None:
        ai = net.wait(cu, lambda x: status(x) >= 200 and header(x, "CSeq") == "1 INVITE" and header(x, "Call-ID") == cid)
    else:
        net.send(cu, hop_request("CANCEL", inv), dt.QALM_ORIG)
        oc = net.wait(dt.FORK_OTHER[0], lambda x: first(x).startswith("CANCEL "))
        if oc is not None:
            net.send(dt.FORK_OTHER[0], answer(oc, "200 OK", f"o{tag}"), via_addr(oc))
        net.send(dt.FORK_OTHER[0], answer(other, "487 Request Terminated", f"o{tag}"), via_addr(other))
        ai = net.wait(cu, lambda x: status(x) >= 200 and header(x, "CSeq") == "1 INVITE" and header(x, "Call-ID") == cid)
    if ai is not None:
        net.send(cu, hop_request("ACK", inv, header(ai, "To")), dt.QALM_ORIG)
    fault = dt.hop_fault(net, path, f"{tag} prack", mark) or dt.hop_fault(net, path, f"{tag} bye", mark)
    if fault:
        return f"PRACK or BYE {fault}"
    return prack_bye_verdict(gp, gb, ab, ap, ai)


def probe_wait_prack_paths(net, t):
    """A PRACK crossed by the caller's early BYE through as1 (record-routing and not) and on one
    branch of a parallel fork: its 200 reaches the caller (RFC 3262, 3261 15, 16.7)."""
    for path in ("as-rr", "as-norr", "fork"):
        result(f"BYE crossing a PRACK {path}", RELAYED, prack_crossed_by_bye(net, path))


def probe_strict_ua_early(net, t):
    """Each end of an early dialog (a 180 with To tag) sends in the strict form (RFC 3261
    12.2.1.1), directly, through as1 record-routing, and on one branch of a parallel fork: every
    method the early dialog carries, both ways, relayed on the path the route set gives (the
    fork's other contact given none of it), then the call cancelled."""
    for path in ("direct", "as-rr", "fork"):
        call = dt.Call(net, path, ring_only=True)
        for side in (call.a, call.b):
            side.strict = True
        for method in ("MESSAGE", "NOTIFY", "OPTIONS", "SUBSCRIBE", "REFER", "INFO", "UPDATE"):
            for d, (src, dst) in both_ways(call):
                got = dt.exchange(net, src, dst, path, method,
                                  f"suae {method} {d} {path} {time.monotonic()}")
                result(f"strict-ua early {method} {d} {path}", RELAYED, got)
        call.cancel()


def probe_wait_cancel_info(net, t):
    """The sender CANCELs its INFO pending at the other end after the other end's BYE (answered)
    ended the call, within the wait: the INFO's server transaction is still there, so the CANCEL
    gets 200 and goes no further (RFC 3261 9.2, 16.10: the dialog table's "cancelled" row), and
    the other end's 200 to the INFO still reaches the sender."""
    for d in ("caller", "callee"):
        call, src, dst = wait_probe_call(net, "direct", d)
        subject = f"wcani {d} {time.monotonic()}"
        sent = reinvite(src, "INFO", subject)
        got = net.wait(dst.user, lambda x: first(x).startswith("INFO ") and header(x, "Subject") == subject)
        name = f"wait CANCEL of a pending INFO {d}"
        if got is None:
            result(name, 200, "INFO not relayed")
            continue
        bye = dst.send("BYE", f"Subject: {subject} bye\r\n")
        b = net.wait(src.user, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{subject} bye")
        if b is None:
            result(name, 200, "BYE not relayed")
            continue
        src.reply(b, "200 OK")
        dst.answer_to(bye)
        src.send_text(hop_request("CANCEL", sent, route_after="Max-Forwards"))
        num = cseq_of_text(sent)
        ca = net.wait(src.user, lambda x: status(x) >= 200 and header(x, "CSeq") == f"{num} CANCEL"
                      and header(x, "Call-ID") == src.call_id, 4)
        c = net.wait(dst.user, lambda x: first(x).startswith("CANCEL ") and header(x, "Call-ID") == dst.call_id, 0.5)
        dst.reply(got, "200 OK")
        ans = src.answer_to(sent)
        res = "200" if (ca and status(ca) == 200 and c is None and ans and status(ans) == 200) else \
            (f"CANCEL {status(ca) if ca else 'no answer'}, reached the other end {c is not None}, "
             f"INFO {status(ans) if ans else None}")
        result(name, 200, res)


def probe_wait_bye_again(net, t):
    """src's INFO pending at dst when dst's BYE ended the call; within the wait dst resends its
    BYE (the 200 lost): the 200 again, src given no second BYE (RFC 3261 17.2.2); src then sends
    a BYE of its own on the ended dialog: 481 (RFC 3261 15, 12.2.2), reaching no one; dst's 200
    to the INFO still reaches src (16.7)."""
    for d in ("caller", "callee"):
        call, src, dst = wait_probe_call(net, "direct", d)
        subject = f"wbye2 {d} {time.monotonic()}"
        name = f"wait BYE resent, then a BYE of the other end {d}"
        sent = reinvite(src, "INFO", subject)
        got = net.wait(dst.user, lambda x: first(x).startswith("INFO ") and header(x, "Subject") == subject)
        if got is None:
            result(name, RELAYED, "INFO not relayed")
            continue
        bye = dst.send("BYE", f"Subject: {subject} bye\r\n")
        b = net.wait(src.user, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{subject} bye")
        if b is None:
            result(name, RELAYED, "BYE not relayed")
            continue
        src.reply(b, "200 OK")
        first_ok = dst.answer_to(bye)
        dst.send_text(bye)
        again = dst.answer_to(bye)
        second = net.wait(src.user, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{subject} bye", 0.5)
        net.seen.append(("", 0, 0, "", "", ""))  # a branch of its own
        own = src.send("BYE", f"Subject: {subject} own\r\n")
        oa = src.answer_to(own)
        reached = net.wait(dst.user, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{subject} own", 0.5)
        dt.reply_as_ua(dst, got, "INFO", "200 OK")
        ans = src.answer_to(sent)
        ok = (first_ok and status(first_ok) == 200 and again and status(again) == 200 and second is None
              and oa and status(oa) == 481 and reached is None and ans and status(ans) == 200)
        result(name, RELAYED, RELAYED if ok else
               f"BYE {status(first_ok) if first_ok else None}, resent {status(again) if again else None}, "
               f"second copy relayed {second is not None}, own BYE {status(oa) if oa else None} "
               f"(reached {reached is not None}), INFO {status(ans) if ans else None}")
def ack_of_2xx(net, src, dst, sent, got, ok, subject):
    """src ACKs the 2xx ok to its re-INVITE along its route set, dst resending ok as a UA does
    until it is ACKed (RFC 3261 13.3.1.4): whether dst gets an ACK of the re-INVITE it got
    (src's or QALM's) within 4 s."""
    src.send("ACK", f"Subject: {subject} ack\r\n", cseq=cseq_of_text(sent))
    gap = 0.5
    for _ in range(4):
        if net.wait(dst.user, lambda x: first(x).startswith("ACK ") and
                    header(x, "Call-ID") == dst.call_id and
                    cseq_of_text(x) == cseq_of_text(got), gap) is not None:
            return True
        net.send(dst.user, ok, via_addr(got))
        gap *= 2
    return False


def reinvite_2xx_in_wait(net, path, d, own):
    """src's re-INVITE is pending at dst when a BYE ends the call (own: src's BYE, else dst's);
    the BYE answered 200, dst then answers the re-INVITE 200 (it had accepted it, RFC 3261 16.7):
    src gets that 200, its ACK (or QALM's) reaches dst."""
    call, src, dst = wait_probe_call(net, path, d)
    subject = f"w2xx {path} {d} {own} {time.monotonic()}"
    sent = reinvite(src, subject=subject)
    got = net.wait(dst.user, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == subject)
    if got is None:
        return "re-INVITE not relayed"
    ender, other = (src, dst) if own else (dst, src)
    bye = ender.send("BYE", f"Subject: {subject} bye\r\n")
    b = net.wait(other.user, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{subject} bye")
    if b is None:
        return "BYE not relayed"
    other.reply(b, "200 OK")
    bans = ender.answer_to(bye)
    ok = dst.reply(got, "200 OK", f"Contact: {dst.contact}\r\n", sdp(dst.user, 6020), "application/sdp")
    ans = src.answer_to(sent)
    if bans is None or status(bans) != 200:
        return f"BYE got {status(bans) if bans else 'no answer'}"
    if ans is None or status(ans) != 200:
        return f"re-INVITE got {status(ans) if ans else 'no final answer'}"
    if not ack_of_2xx(net, src, dst, sent, got, ok, subject):
        return "the 200 never ACKed at the other end"
    return RELAYED


def probe_wait_reinvite_200(net, t):
    """A re-INVITE's 200 given within the owed-answer wait, either end's BYE having ended the
    call: relayed to the sender and ACKed at the end that gave it (RFC 3261 16.7, 13.2.2.4),
    directly, through as1 record-routing and not, and on the answered branch of a fork."""
    for path in ("direct", "as-rr", "as-norr", "fork"):
        for d in ("caller", "callee"):
            for own in (False, True):
                got = reinvite_2xx_in_wait(net, path, d, own)
                result(f"wait re-INVITE 200 {path} {d} {'own' if own else 'other'} BYE", RELAYED, got)


def probe_wait_cancel_reinvite(net, t):
    """The sender CANCELs its re-INVITE, which the other end rang for, after the other end's BYE
    (answered) ended the call, within the wait: the re-INVITE's server transaction is still
    there, so the CANCEL gets 200 and reaches the other end (RFC 3261 9.2, 16.10), whose 487
    reaches the sender; directly, through as1 record-routing and not, and on a fork's answered
    branch."""
    for path in ("direct", "as-rr", "as-norr", "fork"):
        for d in ("caller", "callee"):
            call, src, dst = wait_probe_call(net, path, d)
            subject = f"wcan {path} {d} {time.monotonic()}"
            sent = reinvite(src, subject=subject)
            got = net.wait(dst.user, lambda x: first(x).startswith("INVITE ") and header(x, "Subject") == subject)
            name = f"wait CANCEL of a pending re-INVITE {path} {d}"
            if got is None:
                result(name, RELAYED, "re-INVITE not relayed")
                continue
            dst.reply(got, "180 Ringing")
            src.answer_to(sent, final=False)
            bye = dst.send("BYE", f"Subject: {subject} bye\r\n")
            b = net.wait(src.user, lambda x: first(x).startswith("BYE ") and header(x, "Subject") == f"{subject} bye")
            if b is None:
                result(name, RELAYED, "BYE not relayed")
                continue
            src.reply(b, "200 OK")
            dst.answer_to(bye)
            cancel = hop_request("CANCEL", sent, route_after="Max-Forwards")
            src.send_text(cancel)
            num = cseq_of_text(sent)
            ca = net.wait(src.user, lambda x: status(x) >= 200 and header(x, "CSeq") == f"{num} CANCEL"
                          and header(x, "Call-ID") == src.call_id, 4)
            c = net.wait(dst.user, lambda x: first(x).startswith("CANCEL ") and header(x, "Call-ID") == dst.call_id, 4)
            if c is not None:
                dst.reply(c, "200 OK")
            dst.reply(got, "487 Request Terminated")
            ans = src.answer_to(sent)
            if ans is not None:
                src.send_text(hop_request("ACK", sent, to=header(ans, "To"), route_after="Max-Forwards"))
            res = RELAYED if (ca and status(ca) == 200 and c is not None and ans and status(ans) == 487) \
                else (f"CANCEL {status(ca) if ca else 'no answer'}, reached other end {c is not None}, "
                      f"re-INVITE {status(ans) if ans else None}")
            result(name, RELAYED, res)


# Probes of faults not mended yet: each must fail (its name comes off with the change that mends
# it; a listed probe that passes fails the run).
EXPECTED_TO_FAIL: set = set()

PROBES = {"strict": probe_strict, "strict2543": probe_strict2543, "strict-cancel": probe_strict_cancel,
          "strict2543-cancel": probe_strict2543_cancel,
          "strict2543-retransmit": probe_strict2543_retransmit,
          "strict2543-early": probe_strict2543_early, "strict-ua": probe_strict_ua,
          "strict-ua-reliable": probe_strict_ua_reliable, "strict2543-none": probe_strict2543_none,
          "strict2543-as": probe_strict2543_as,
          "fork-reliable": probe_fork_reliable, "fork-one-reliable": probe_fork_one_reliable, "direct-reliable": probe_direct_reliable, "fork-seq-reliable": probe_fork_seq_reliable, "asrr-reliable": probe_asrr_reliable, "asnorr-reliable": probe_asnorr_reliable, "pending-methods": probe_pending_methods,
          "max-forwards": probe_max_forwards, "retransmit": probe_retransmit,
          "cancel-race": probe_cancel_race, "cancel-after": probe_cancel_after,
          "own-bye": probe_own_bye, "early-update-bye": probe_early_update_bye,
          "uri-forms": probe_uri_forms, "sub-packages": probe_sub_packages,
          "notify-before-200": probe_notify_before_200,
          "reg-forms": probe_reg_forms, "invite-uri-forms": probe_invite_uri_forms,
          "ruri-aor": probe_ruri_aor,
          "bye-crossing-prack": probe_bye_crossing_prack, "reack-body": probe_reack_body, "upper-params": probe_upper_params,
          "gruu-options": probe_gruu_options, "identity-targets": probe_identity_targets,
          "target-refresh": probe_target_refresh, "timer-c-as": probe_timer_c_as,
          "pending-retransmit": probe_pending_retransmit,
          "reg-event-case": probe_reg_event_case,
          "gruu-forms": probe_gruu_forms, "fork-prack-forms": probe_fork_prack_every,
          "direct-prack-forms": probe_direct_prack_forms,
          "wait-crossing-byes": probe_wait_crossing_byes,
          "wait-retransmit": probe_wait_retransmit, "wait-late-2xx": probe_wait_late_2xx,
          "wait-prack-paths": probe_wait_prack_paths, "strict-ua-early": probe_strict_ua_early,
          "wait-cancel-info": probe_wait_cancel_info, "wait-bye-again": probe_wait_bye_again,
          "wait-reinvite-200": probe_wait_reinvite_200,
          "wait-cancel-reinvite": probe_wait_cancel_reinvite}


# Probes run in a lab of their own, not by default: timer C takes over 3 minutes
# (PROBES=timer-c-as), the strict router's forms their own lab's time (PROBES='strict*'), the
# forms of identities, GRUUs and fork PRACKs theirs (e2e-dialog-probes-forms), the races within a
# call's wait for owed answers theirs (PROBES='wait*').
OWN_LAB = ("timer-c-as", "strict*", "reg-event-case", "gruu-forms", "fork-prack-forms",
           "direct-prack-forms", "wait*")


def named(names):
    """The probes of a comma list, a name ending in * naming every probe it begins."""
    out = []
    for n in names.split(","):
        out += [k for k in PROBES if k.startswith(n[:-1])] if n.endswith("*") else [n]
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--trace", required=True)
    p.add_argument("--only", default=",".join(n for n in PROBES if n not in named(",".join(OWN_LAB))))
    a = p.parse_args()
    a.only = ",".join(named(a.only))
    with open(a.trace, "w") as out:
        net = Net(out)
        net.save()
        dt.register_all(net)
        failed = set()
        for name in a.only.split(","):
            mark = len(RESULTS)
            try:
                PROBES[name](net, None)
            except SystemExit as e:
                result(name, "runs", f"setup failed: {e}")
            except Exception as e:  # noqa: BLE001
                result(name, "runs", f"raised {type(e).__name__}: {e}")
            if any(not r[1] for r in RESULTS[mark:]):
                failed.add(name)
            time.sleep(1)
            net.settle(0.5)
            for inbox in net.inbox.values():
                inbox.clear()
        ran = set(a.only.split(","))
        bad = sorted(failed - EXPECTED_TO_FAIL)
        fixed = sorted((EXPECTED_TO_FAIL & ran) - failed)
        print(f"dialog-probes: {len(RESULTS)} checks in {len(ran)} probes, failed: "
              f"{', '.join(sorted(failed)) or 'none'}", flush=True)
        for name in fixed:
            print(f"FAILED: {name} passed but is listed in EXPECTED_TO_FAIL: take it off",
                  flush=True)
        if bad or fixed:
            sys.exit("FAILED: " + ", ".join(bad + fixed))


if __name__ == "__main__":
    main()
