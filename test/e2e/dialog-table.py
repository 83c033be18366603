#!/usr/bin/env python3
"""The table of requests inside a dialog (dialog-table.sh), in one process:

    dialog-table.py --trace <file>

Each row is a method in a dialog state; its cells are the two directions (the caller sends, the
callee sends) on each of five paths, and each cell holds the one outcome RFC 3261, 3262, 3311,
3515, 6086 and 6665 give there: RELAYED (the request reaches the other end, whose answer comes
back to the sender; an INVITE's ACK follows it) or the one status the sender gets, the request
reaching no one. None marks a cell the RFCs do not define. A new method or state is one row.

Paths (the users each takes; lab file of dialog-table.sh):
  direct   user3 calls user4 (no iFC): QALM's two sides alone.
  as-rr    user1 calls user2 through as1 (an INVITE iFC on both sides), which record-routes: every
           later request passes as1.
  as-norr  the same through as1 not record-routing: no later request reaches as1 (its answers
           would be lost: as1 is stopped before the BYEs, RFC 3261 16.6 step 4).
  edge     user5 calls user6, both behind the edge proxy, which takes requests on 5104 (user6's
           Path), sends from 5100 and record-routes 5102 with ;transport=tcp: every later request
           of QALM's reaches 5102 with a TCP Via (the lab's bridge carries it as UDP), none 5100 or
           5104 (RFC 3261 12.2.1.1, 16.6 steps 6-7, RFC 3263 4.1).
  maddr    user1 calls user2 through as1, which record-routes an address of TEST-NET with
           maddr=127.0.0.1, and user2's Contact in its answers (and in every later one) names
           TEST-NET with maddr=127.0.0.1 too: every later request of QALM's reaches as1 and
           user2 at the maddr, with the URI's port (RFC 3261 19.1.1, RFC 3263 4), nothing
           reaching the host named.
  fork     user7 calls user8, which has two contacts (5108 and 5110): QALM forks in parallel and
           both ring, each with its own early dialog; the early rows run on 5108's, none of their
           requests reaching 5110 (RFC 3261 16.7, 12.2.2). Early rows only: once one answers,
           the call is a direct one.

States: "none" (outside a dialog, to the other user's public identity through the sender's
originating side), "confirmed" (after the ACK), "early" (after a 180 with To tag; the call then
cancelled), "pending" (the request reached the other end, which sends BYE and then answers it
487, RFC 3261 15.1.2), "pending-200" (the same, answered 200), "early-bye" (on a ringing call the
request reached the other end, the caller sends BYE, the callee answers it and its INVITE 487,
then the request's receiver answers it 200), "crossed" (the callee's 200 reached the caller, whose CANCEL of the
INVITE went out before it: the caller ACKs the 200 and ends the call with BYE, RFC 3261 9.1, 15),
"cancel-first" (the same, the CANCEL reaching QALM and the callee after the callee sent its 200),
"bye-crossed" (the other end's BYE reached the sender, which sent its own BYE before answering),
"cancelled" (in a confirmed call, the sender CANCELs its request the other end holds
unanswered), "forked-2xx" (a second 2xx of another To tag to the answered INVITE, from a fork
past QALM). A cell of a behaviour not built yet holds the RFC's outcome and is listed in
EXPECTED_TO_FAIL: it must fail (the mark is taken off by the change that builds it; a cell
listed there that passes fails the table).

Stand-ins in this process: as1 (5090, a transaction-stateless proxy that answers the third-party
REGISTERs), the edge proxy (stateless too), and the UAs (user8 on two). One line per cell; status
1 with a FAILED line per cell that failed (or passed while listed).
"""
import argparse
import collections
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labnet  # noqa: E402
from labnet import split_list, status  # noqa: E402
from sipmsg import (answer, first, header, headers, originating, register,  # noqa: E402
                    request, sdp, uri_addr, via_addr)

RELAYED = "relayed"
PATHS = ("direct", "as-rr", "as-norr", "edge", "maddr")
EARLY_PATHS = PATHS + ("fork",)
DIRS = ("caller", "callee")
LOOP = "127.0.0.1"
QALM_ORIG, QALM_TERM = (LOOP, 5060), (LOOP, 5070)
AS_PORT = 5090
EDGE_IN, EDGE_SEND, EDGE_RR = 5104, 5100, 5102
EDGE_PORTS = (EDGE_IN, EDGE_SEND, EDGE_RR)
EDGE_ROUTE = f"<sip:edge@{LOOP}:{EDGE_RR};lr;transport=tcp>"
NOWHERE = "192.0.2.9"  # TEST-NET-1: a host named beside a maddr, which nothing may reach
MADDR_ROUTE = f"<sip:as1@{NOWHERE}:{AS_PORT};lr;maddr={LOOP}>"
# Caller and callee of each path: user, UA port, behind the edge.
USERS = {"direct": (("user3", 5084), ("user4", 5086)),
         "as-rr": (("user1", 5080), ("user2", 5082)),
         "as-norr": (("user1", 5080), ("user2", 5082)),
         "maddr": (("user1", 5080), ("user2", 5082)),
         "edge": (("user5", 5094), ("user6", 5096)),
         "fork": (("user7", 5106), ("user8", 5108))}
FORK_OTHER = ("user8-other", 5110)  # user8's second contact
WAIT = 8  # seconds for a message that is due; a busy machine is slow, a lost one never comes


def every(outcome, paths=PATHS):
    return {(d, p): outcome for d in DIRS for p in paths}


def by_dir(caller, callee, paths=PATHS):
    return {(d, p): caller if d == "caller" else callee for d in DIRS for p in paths}


# (method, state): {(direction, path): outcome}
TABLE = {
    ("INVITE", "confirmed"): every(RELAYED),      # a re-INVITE, offer in it, its ACK
    ("UPDATE", "confirmed"): every(RELAYED),      # RFC 3311
    ("INFO", "confirmed"): every(RELAYED),        # RFC 6086
    ("MESSAGE", "confirmed"): every(RELAYED),
    ("OPTIONS", "confirmed"): every(RELAYED),
    ("REFER", "confirmed"): every(RELAYED),       # RFC 3515: 202 back
    ("NOTIFY", "confirmed"): every(RELAYED),      # the REFER's final NOTIFY (RFC 6665)
    ("SUBSCRIBE", "confirmed"): every(RELAYED),   # RFC 6665, a dialog-package subscription
    # RFC 3903: a proxy passes PUBLISH on as any method; its receiver answers.
    ("PUBLISH", "confirmed"): every(RELAYED),
    # RFC 3262 3: a PRACK that matches no unacknowledged reliable provisional response; the
    # callee sends none (it is the INVITE's UAC's).
    ("PRACK", "confirmed"): by_dir(481, None),
    # RFC 3261 9.2, 16.10: a CANCEL of a relayed request the other end holds unanswered matches
    # its transaction: 200. A non-INVITE's goes no further, the request still answered by the
    # other end; a re-INVITE's reaches the other end (which rang), whose 487 comes back to the
    # sender and is ACKed hop by hop (RFC 3261 15.1.2, 17.1.1.3), the call going on.
    ("MESSAGE", "cancelled"): every(200),
    ("INFO", "cancelled"): every(200),
    ("INVITE", "cancelled"): every(200),
    ("BYE", "confirmed"): every(RELAYED),
    # RFC 3261 12, 13.2.2.4: an early dialog carries what a confirmed one does, both ways.
    # On each path and on one branch of a parallel fork.
    ("UPDATE", "early"): every(RELAYED, EARLY_PATHS),  # RFC 3311 5.1: either end, before the answer
    ("INFO", "early"): every(RELAYED, EARLY_PATHS),    # RFC 6086 4.2.1
    ("MESSAGE", "early"): every(RELAYED, EARLY_PATHS),
    ("OPTIONS", "early"): every(RELAYED, EARLY_PATHS),
    ("NOTIFY", "early"): every(RELAYED, EARLY_PATHS),
    ("SUBSCRIBE", "early"): every(RELAYED, EARLY_PATHS),  # RFC 6665 4.1.2.1: 200 back
    ("REFER", "early"): every(RELAYED, EARLY_PATHS),      # RFC 3515 2.4.2: 202 back
    ("PUBLISH", "early"): every(RELAYED, EARLY_PATHS),
    # RFC 3262 3: the 180 is unreliable, nothing to acknowledge.
    ("PRACK", "early"): by_dir(481, None, EARLY_PATHS),
    # RFC 3261 15: the caller's BYE ends its branch; the callee may send none there (QALM: 400).
    # Last of the early rows: the call is cancelled after them.
    # On the fork: the caller's BYE ends that branch alone, the other still rings.
    ("BYE", "early"): by_dir(RELAYED, 400, EARLY_PATHS),
    ("MESSAGE", "none"): every(RELAYED),          # to the other user's public identity
    ("OPTIONS", "none"): every(RELAYED),          # its capabilities, asked of the user
    ("SUBSCRIBE", "none"): every(RELAYED),        # a package the user serves, not reg
    # A request pending at the other end when it ends the call: the other end's 487 reaches the
    # sender (RFC 3261 15.1.2); a re-INVITE's is ACKed hop by hop. The other end's BYE crossing
    # the re-INVITE, each way (both orders of the 487 and the BYE's 200: pending-at-end.py).
    ("NOTIFY", "pending"): every(RELAYED),
    ("INVITE", "pending"): every(RELAYED),
    # The same, the other end answering the request 200 after its BYE (it had done it): that
    # 200 reaches the sender, not a 487 of QALM's (RFC 3261 16.7).
    ("UPDATE", "pending-200"): every(RELAYED),
    ("INFO", "pending-200"): every(RELAYED),
    # In an early dialog the request reached the other end when the caller sends BYE: the callee
    # answers the BYE 200 and its INVITE 487, then the request's receiver answers it 200, which
    # reaches its sender (RFC 3261 15, 15.1.2, 16.7), the caller getting the BYE's 200 and the
    # 487. Each way, on each path and one branch of the fork.
    ("UPDATE", "early-bye"): every(RELAYED, EARLY_PATHS),
    ("INFO", "early-bye"): every(RELAYED, EARLY_PATHS),
    # The callee's 200 reached the caller after the caller sent its CANCEL (which QALM got after
    # the 200): the caller's ACK reaches the callee and its BYE ends the call at both ends.
    ("BYE", "crossed"): by_dir(RELAYED, None),
    # The other order: the caller's CANCEL reached QALM and the callee after the callee sent its
    # 200 (RFC 3261 16.7: a 2xx is forwarded whatever came before), then the same ACK and BYE.
    ("BYE", "cancel-first"): by_dir(RELAYED, None),
    # The callee's side forked the INVITE further on: a second 2xx with a To tag of its own
    # reaches QALM after the first one's ACK (RFC 3261 13.2.2.4). QALM ends that dialog itself,
    # an ACK and a BYE to its Contact, the caller hearing nothing of it; the first dialog goes on
    # and the caller's BYE ends it at both ends.
    ("BYE", "forked-2xx"): by_dir(RELAYED, None),
    # Both ends hang up at once: the other end's BYE reached this end, which sent its own before
    # answering it. RFC 3261 15.1.2 lets the second BYE get 481 or 200; QALM's choice is 481, not
    # passed on (the first BYE's 200 still reaches its sender).
    ("BYE", "bye-crossed"): every(481),
}

# Cells whose behaviour is built by a change not landed yet: each must fail until then.
EXPECTED_TO_FAIL = set()

# What each method carries: extra header lines, body type, body; the answer's status.
FRAG = "SIP/2.0 200 OK\r\n"
SENDS = {
    "INVITE": ("", "application/sdp", None),
    "UPDATE": ("", "application/sdp", None),
    "INFO": ("Info-Package: dtmf\r\n", "application/dtmf-relay", "Signal=1\r\nDuration=160\r\n"),
    "MESSAGE": ("", "text/plain", "hello inside the dialog"),
    "OPTIONS": ("Accept: application/sdp\r\n", "", ""),
    "REFER": ("Refer-To: <sip:user9@home.test>\r\n", "", ""),
    "NOTIFY": ("Event: refer\r\nSubscription-State: terminated;reason=noresource\r\n",
               "message/sipfrag;version=2.0", FRAG),
    "SUBSCRIBE": ("Event: dialog\r\nExpires: 60\r\nAccept: application/dialog-info+xml\r\n", "",
                  ""),
    "PRACK": ("RAck: 1 1 INVITE\r\n", "", ""),
    "PUBLISH": ("Event: presence\r\nExpires: 60\r\n", "application/pidf+xml",
                "<?xml version='1.0'?><presence entity='sip:p@home.test'/>"),
    "BYE": ("", "", ""),
}
STATUS = {"REFER": "202 Accepted"}
REFRESH = ("INVITE", "UPDATE", "SUBSCRIBE", "REFER", "NOTIFY")  # 2xx with Contact
STATUS_OF = {"PUBLISH": "SIP-ETag: dt-etag\r\nExpires: 60\r\n"}  # what a 2xx carries more


def cseq_of(text):
    n, _, m = header(text, "CSeq").partition(" ")
    return int(n), m.strip()


def with_body(text, ctype, body):
    head = text[:-len("Content-Length: 0\r\n\r\n")]
    return head + f"Content-Type: {ctype}\r\nContent-Length: {len(body)}\r\n\r\n{body}"


def record_route(text):
    """What as1 (record-routing on the as-rr and maddr paths only) and the edge put on an
    initial INVITE."""
    subject = header(text, "Subject")
    if "maddr" in subject:
        return [MADDR_ROUTE]
    return [f"<sip:{LOOP}:{AS_PORT};lr>"] if "as-rr" in subject else []


class Net(labnet.Net):
    """as1 and the edge proxy (three sockets, one proxy) beside the UAs; seen: (who, socket
    port, source port, Subject, start line, top Via) of each message a proxy took."""

    def __init__(self, out):
        super().__init__(out, watch=self.saw)
        self.seen = []
        self.as1 = labnet.Proxy("as", f"{LOOP}:{AS_PORT}", [f"{LOOP}:{AS_PORT}"], "z9hG4bK-as-",
                                record_route, answers_register=True)
        edge = labnet.Proxy("edge-send", f"{LOOP}:{EDGE_SEND}",
                            [f"{LOOP}:{p}" for p in EDGE_PORTS], "z9hG4bK-edge-send-",
                            lambda text: [EDGE_ROUTE])
        self.bind("as", AS_PORT, self.as1)
        for name, port in (("edge-in", EDGE_IN), ("edge-send", EDGE_SEND), ("edge-rr", EDGE_RR)):
            self.bind(name, port, edge)
        for (c, cp), (e, ep) in USERS.values():
            for user, port in ((c, cp), (e, ep)):
                if user not in self.socks:
                    self.bind(user, port)
        self.bind(*FORK_OTHER)

    def saw(self, who, text, src):
        if who in self.proxies:
            self.seen.append((who, self.socks[who].getsockname()[1], src[1],
                              header(text, "Subject"), first(text), header(text, "Via")))

    def stop_as(self):
        self.unbind("as")

    def start_as(self):
        self.bind("as", AS_PORT, self.as1)

    def wait(self, who, want, seconds=WAIT):
        return super().wait(who, want, seconds)


class Side:
    """One end of a dialog: what it sends in it and where (RFC 3261 12.2.1.1)."""

    def __init__(self, net, user, port, call_id, local, remote, target, routes, cseq=1,
                 contact=None):
        self.net, self.user, self.port = net, user, port
        self.contact = contact or f"<sip:{user}@{LOOP}:{port}>"
        self.call_id, self.local, self.remote = call_id, local, remote
        self.target, self.routes, self.cseq = target, routes, cseq
        # strict: it sends as RFC 2543 did (RFC 3261 12.2.1.1's strict form), its first route the
        # Request-URI and the target the last Route.
        self.strict = False

    def send(self, method, extra="", ctype="", body="", cseq=None):
        if cseq is None:
            self.cseq += 1
            cseq = self.cseq
        n = len(self.net.seen)
        target, routes = self.target, self.routes
        if self.strict and routes:
            target, routes = routes[0].strip("<>").split(">")[0], routes[1:] + [f"<{target}>"]
        text = request(method, target,
                       f"SIP/2.0/UDP {LOOP}:{self.port};branch=z9hG4bK{method.lower()}{cseq}"
                       f"x{n}x{abs(hash(self.call_id)) % 10**8}", routes, self.local,
                       self.remote, self.call_id, cseq,
                       f"Contact: {self.contact}\r\n" + extra,
                       route_after="Max-Forwards")
        if body:
            text = with_body(text, ctype, body)
        return self.send_text(text)

    def send_text(self, text):
        """text to the first hop of the route set (its first route, else the target)."""
        dest = uri_addr(self.routes[0]) if self.routes else uri_addr(self.target)
        self.net.send(self.user, text, dest)
        return text

    def reply(self, req, st, extra="", body="", ctype=""):
        """st to req; a To tag of its own when req has none."""
        if body:
            extra += f"Content-Type: {ctype}\r\n"
        text = answer(req, st, f"dt{self.port}", extra, body)
        self.net.send(self.user, text, via_addr(req))
        return text

    def answer_to(self, sent, seconds=WAIT, final=True):
        num, m = cseq_of(sent)
        return self.net.wait(self.user, lambda t: status(t) >= (200 if final else 100) and
                             header(t, "Call-ID") == self.call_id and cseq_of(t) == (num, m),
                             seconds)


Ends = collections.namedtuple("Ends", "a b")  # sender and receiver of a request outside a dialog


class Call:
    """A call of path's users: caller a, callee b; inv the caller's INVITE, cinv the callee's."""
    count = 0
    # The overload control admits 2 x CSCF_CALL_CPS (the lab's 5) INVITEs a second, each call
    # counted on both sides: calls set up one after another are kept apart.
    GAP = 0.35
    last = 0.0

    def __init__(self, net, path, ring_only=False):
        time.sleep(max(0.0, Call.last + Call.GAP - time.monotonic()))
        Call.last = time.monotonic()
        Call.count += 1
        self.net, self.path = net, path
        (cu, cp), (eu, ep) = USERS[path]
        self.cu, self.eu = cu, eu
        tag = f"{path}-{Call.count}-{os.getpid()}"
        cid = f"dt-{tag}@{LOOP}"
        inv = originating("INVITE", cu, eu, cp, f"z9hG4bKdt{tag}", f"f{tag}", cid, sdp(cu),
                          "application/sdp", extra=f"Subject: {path} setup\r\n"
                          "Supported: 100rel, timer\r\n" +
                          ("Request-Disposition: parallel\r\n" if path == "fork" else ""))
        to = QALM_ORIG
        if path == "edge":
            inv = inv.replace("Route: <", f"Route: <sip:{LOOP}:{EDGE_IN};lr>\r\nRoute: <", 1)
            to = (LOOP, EDGE_IN)
        self.inv, self.cid = inv, cid
        net.send(cu, inv, to)
        cinv = net.wait(eu, lambda t: first(t).startswith("INVITE ") and
                        header(t, "Subject") == f"{path} setup")
        if cinv is None:
            raise SystemExit(f"FAILED: {path}: the callee got no INVITE")
        self.cinv = cinv
        ttag = f"t{tag}"
        self.econtact = (f"<sip:{eu}@{NOWHERE}:{ep};maddr={LOOP}>" if path == "maddr"
                         else f"<sip:{eu}@{LOOP}:{ep}>")
        contact = f"Contact: {self.econtact}\r\n"
        self.ttag = ttag
        self.other = None
        if path == "fork":
            # The other contact rings first: the caller's first early dialog is not the one the
            # cells use.
            ou, op = FORK_OTHER
            other = net.wait(ou, lambda t: first(t).startswith("INVITE ") and
                             header(t, "Subject") == f"{path} setup")
            if other is None:
                raise SystemExit(f"FAILED: {path}: the other contact got no INVITE")
            self.other, self.otag = other, f"o{tag}"
            net.send(ou, answer(other, "180 Ringing", self.otag,
                                f"Contact: <sip:user8@{LOOP}:{op}>\r\n"), via_addr(other))
            if net.wait(cu, lambda t: status(t) == 180 and header(t, "Call-ID") == cid and
                        f";tag={self.otag}" in header(t, "To")) is None:
                raise SystemExit(f"FAILED: {path}: the caller got no 180 of the other contact")
        rsp = answer(cinv, "180 Ringing" if ring_only else "200 OK", ttag,
                     contact + ("" if ring_only else "Content-Type: application/sdp\r\n"),
                     "" if ring_only else sdp(eu, 6002))
        net.send(eu, rsp, via_addr(cinv))
        want = 180 if ring_only else 200
        got = net.wait(cu, lambda t: status(t) == want and header(t, "Call-ID") == cid and
                       cseq_of(t)[1] == "INVITE" and f";tag={ttag}" in header(t, "To"))
        if got is None:
            raise SystemExit(f"FAILED: {path}: the caller got no {want}")
        # The caller's route set: the Record-Route reversed; the callee's: its INVITE's.
        self.a = Side(net, cu, cp, cid, header(inv, "From"), header(got, "To"),
                      header(got, "Contact").strip("<>").split(">")[0],
                      list(reversed(split_list(headers(got, "Record-Route")))))
        self.b = Side(net, eu, ep, header(cinv, "Call-ID"), header(cinv, "To") + f";tag={ttag}",
                      header(cinv, "From"), header(cinv, "Contact").strip("<>").split(">")[0],
                      split_list(headers(cinv, "Record-Route")), cseq=0, contact=self.econtact)
        if not ring_only:
            self.a.send("ACK", f"Subject: {path} setup ack\r\n", cseq=1)
            if net.wait(eu, lambda t: first(t).startswith("ACK ") and
                        header(t, "Subject") == f"{path} setup ack") is None:
                raise SystemExit(f"FAILED: {path}: the callee got no ACK")

    def cancel(self, other_only=False):
        """The early call cancelled: the callee answers the CANCEL and 487, the caller ACKs
        (other_only: the fork's other branch alone still rings)."""
        net = self.net
        from sipmsg import hop_request
        to = (LOOP, EDGE_IN) if self.path == "edge" else QALM_ORIG
        net.send(self.cu, hop_request("CANCEL", self.inv), to)
        ends = [] if other_only else [(self.eu, self.cinv, self.ttag)]
        if self.other is not None:
            ends.append((FORK_OTHER[0], self.other, self.otag))
        for who, cinv, ttag in ends:
            got = net.wait(who, lambda t: first(t).startswith("CANCEL ") and
                           header(t, "Call-ID") == header(cinv, "Call-ID"))
            if got is not None:
                net.send(who, answer(got, "200 OK", ttag), via_addr(got))
            net.send(who, answer(cinv, "487 Request Terminated", ttag), via_addr(cinv))
        r = net.wait(self.cu, lambda t: status(t) == 487 and header(t, "Call-ID") == self.cid)
        if r is not None:
            net.send(self.cu, hop_request("ACK", self.inv, header(r, "To")), to)
        for who, cinv, _ in ends:
            net.wait(who, lambda t: first(t).startswith("ACK ") and
                     header(t, "Call-ID") == header(cinv, "Call-ID"), 2)


def hop_fault(net, path, subject, mark):
    """What is wrong with the path of the requests called subject that reached the other end
    (those QALM sent since the mark in net.seen), or ""."""
    seen = [s for s in net.seen[mark:] if s[3] == subject and not s[4].startswith("SIP/2.0")]
    by_as = [s for s in seen if s[0] == "as"]
    if path in ("as-rr", "maddr") and not by_as:
        return "did not pass as1, which record-routed"
    if path == "as-norr" and by_as:
        return "passed as1, which did not record-route"
    if path == "fork" and any(header(t, "Subject") == subject
                              for _, t in net.inbox[FORK_OTHER[0]]):
        return "reached the other contact too"
    if path == "edge":
        from_qalm = [s for s in seen if s[0].startswith("edge") and s[2] in (5060, 5070)]
        if not from_qalm:
            return "did not pass the edge proxy"
        for s in from_qalm:
            if s[1] != EDGE_RR:
                return f"reached the edge on {s[1]}, not its Record-Route's {EDGE_RR}"
            if not s[5].upper().startswith("SIP/2.0/TCP"):
                return f"not over TCP as the edge's Record-Route asks (Via {s[5].split(';')[0]})"
    return ""


def body_for(method, user):
    extra, ctype, body = SENDS[method]
    if body is None:
        body = sdp(user, 6004)
    return extra, ctype, body


def exchange(net, src, dst, path, method, subject, hops=True):
    """src sends method in the dialog (hops: along its route set); dst, given it, answers it as a
    UA does. The outcome seen: RELAYED, a status, or what went wrong."""
    mark = len(net.seen)
    extra, ctype, body = body_for(method, src.user)
    if not src.remote.count(";tag="):
        extra += f"P-Asserted-Identity: <sip:{src.user}@home.test>\r\n"
    sent = src.send(method, f"Subject: {subject}\r\n" + extra, ctype, body)
    got = net.wait(dst.user, lambda t: first(t).startswith(method + " ") and
                   header(t, "Subject") == subject)
    if got is None:
        ans = src.answer_to(sent, 2)
        return str(status(ans)) if ans else "no answer, never reached the other end"
    st = STATUS.get(method, "200 OK")
    rextra = f"Contact: {dst.contact}\r\n" if method in REFRESH else ""
    if method == "SUBSCRIBE":
        rextra += "Expires: 60\r\n"
    rextra += STATUS_OF.get(method, "")
    rbody, rtype = (sdp(dst.user, 6006), "application/sdp") if ctype == "application/sdp" \
        else ("", "")
    dst.reply(got, st, rextra, rbody, rtype)
    ans = src.answer_to(sent)
    if ans is None:
        return "reached the other end; its answer never came back"
    if status(ans) != int(st.split()[0]):
        return f"reached the other end; its {st.split()[0]} came back as {status(ans)}"
    fault = hop_fault(net, path, subject, mark) if hops else ""
    if fault:
        return f"relayed, but it {fault}"
    if method == "INVITE":
        mark = len(net.seen)
        src.send("ACK", f"Subject: {subject} ack\r\n", cseq=src.cseq)
        if net.wait(dst.user, lambda t: first(t).startswith("ACK ") and
                    header(t, "Subject") == f"{subject} ack") is None:
            return "relayed, but its ACK never reached the other end"
        fault = hop_fault(net, path, f"{subject} ack", mark)
        if fault:
            return f"relayed, but its ACK {fault}"
    return RELAYED


def refused(net, src, dst, method, subject):
    """src sends method; the status it gets, the other end given nothing."""
    extra, ctype, body = body_for(method, src.user)
    sent = src.send(method, f"Subject: {subject}\r\n" + extra, ctype, body)
    ans = src.answer_to(sent)
    net.settle(0.3)
    got = net.wait(dst.user, lambda t: first(t).startswith(method + " ") and
                   header(t, "Subject") == subject, 0)
    if got is not None:
        dst.reply(got, "481 Call/Transaction Does Not Exist")
        return f"reached the other end ({status(ans) if ans else 'no answer'} at the sender)"
    return str(status(ans)) if ans else "no answer"


def cancel_of(net, src, dst, method, subject):
    """src's CANCEL of its request that dst holds unanswered (a re-INVITE dst rang for): the
    CANCEL's status. A non-INVITE's CANCEL must reach no one and the request's own answer from
    dst still reach src; a re-INVITE's must reach dst, whose 487 must reach src and be ACKed."""
    extra, ctype, body = body_for(method, src.user)
    sent = src.send(method, f"Subject: {subject}\r\n" + extra, ctype, body)
    got = net.wait(dst.user, lambda t: first(t).startswith(method + " ") and
                   header(t, "Subject") == subject)
    if got is None:
        return f"the {method} never reached the other end"
    num = cseq_of(sent)[0]
    if method == "INVITE":
        dst.reply(got, "180 Ringing")
        if net.wait(src.user, lambda t: status(t) == 180 and header(t, "Call-ID") == src.call_id
                    and cseq_of(t) == (num, "INVITE")) is None:
            return "the other end's 180 never came back"
    from sipmsg import hop_request
    cancel = hop_request("CANCEL", sent, route_after="Max-Forwards")
    src.send_text(cancel)
    ca = net.wait(src.user, lambda t: status(t) >= 200 and cseq_of(t) == (num, "CANCEL") and
                  header(t, "Call-ID") == src.call_id)
    if ca is None:
        return "the CANCEL got no answer"
    at_dst = net.wait(dst.user, lambda t: first(t).startswith("CANCEL ") and
                      header(t, "Call-ID") == dst.call_id, WAIT if method == "INVITE" else 0.5)
    if method != "INVITE":
        dst.reply(got, "200 OK")
        ans = src.answer_to(sent)
        if at_dst is not None:
            return f"CANCEL {status(ca)}, and it reached the other end"
        if ans is None or status(ans) != 200:
            return f"CANCEL {status(ca)}; the {method}'s 200 never came back"
        return str(status(ca))
    if at_dst is None:
        return f"CANCEL {status(ca)}; it never reached the other end"
    dst.reply(at_dst, "200 OK")
    dst.reply(got, "487 Request Terminated")
    ans = src.answer_to(sent)
    if ans is None or status(ans) != 487:
        return f"CANCEL {status(ca)}; the re-INVITE got {status(ans) if ans else 'no final answer'}"
    ack = hop_request("ACK", sent, to=header(ans, "To"), route_after="Max-Forwards")
    src.send_text(ack)
    if net.wait(dst.user, lambda t: first(t).startswith("ACK ") and
                cseq_of(t) == (cseq_of(got)[0], "ACK") and
                header(t, "Call-ID") == dst.call_id) is None:
        return f"CANCEL {status(ca)}; the other end's 487 was never ACKed"
    return str(status(ca))


def reply_as_ua(dst, got, method, st):
    """dst answers the request got with status line st as a UA does."""
    rextra = f"Contact: {dst.contact}\r\n" if method in REFRESH and st.startswith("2") else ""
    rbody, rtype = (sdp(dst.user, 6006), "application/sdp") \
        if st.startswith("2") and header(got, "Content-Type") == "application/sdp" else ("", "")
    dst.reply(got, st, rextra, rbody, rtype)


def held_by(net, src, dst, method, subject):
    """src sends method; (what it sent, what dst got of it or None), dst not answering."""
    extra, ctype, body = body_for(method, src.user)
    sent = src.send(method, f"Subject: {subject}\r\n" + extra, ctype, body)
    return sent, net.wait(dst.user, lambda t: first(t).startswith(method + " ") and
                          header(t, "Subject") == subject)


def early_bye_pending(net, call, src, dst, method, subject):
    """On a ringing call src's request reaches dst; the caller sends BYE on the early dialog,
    which the callee answers 200, then its INVITE 487; then dst answers the request 200: what
    src gets for it (RELAYED: that 200), the caller getting the BYE's 200 and the 487."""
    sent, got = held_by(net, src, dst, method, subject)
    if got is None:
        return "never reached the other end"
    bye = call.a.send("BYE", f"Subject: {subject} bye\r\n")
    g = net.wait(call.eu, lambda t: first(t).startswith("BYE ") and
                 header(t, "Subject") == f"{subject} bye")
    if g is None:
        return "the caller's BYE never reached the callee"
    call.b.reply(g, "200 OK")
    net.send(call.eu, answer(call.cinv, "487 Request Terminated", call.ttag), via_addr(call.cinv))
    bans = call.a.answer_to(bye)
    if call.other is None:
        from sipmsg import hop_request
        r = net.wait(call.cu, lambda t: status(t) >= 200 and cseq_of(t)[1] == "INVITE" and
                     header(t, "Call-ID") == call.cid)
        if r is not None:
            net.send(call.cu, hop_request("ACK", call.inv, header(r, "To")),
                     (LOOP, EDGE_IN) if call.path == "edge" else QALM_ORIG)
        if r is None or status(r) != 487:
            return f"the caller's INVITE got {status(r) if r else 'no final answer'}"
    reply_as_ua(dst, got, method, "200 OK")
    ans = src.answer_to(sent)
    if bans is None or status(bans) != 200:
        return f"the BYE got {status(bans) if bans else 'no answer'}"
    if ans is None:
        return "the other end's 200 never came back"
    if status(ans) != 200:
        return f"the other end's 200 came back as {status(ans)}"
    return RELAYED


def pending_at_end(net, call, src, dst, method, subject, st="487 Request Terminated"):
    """src's request reaches dst, which ends the call with BYE and answers it st (487: RFC
    3261 15.1.2): what src gets for it."""
    sent, got = held_by(net, src, dst, method, subject)
    if got is None:
        return "never reached the other end"
    bye = dst.send("BYE", f"Subject: {subject} bye\r\n")
    g = net.wait(src.user, lambda t: first(t).startswith("BYE ") and
                 header(t, "Subject") == f"{subject} bye")
    if g is not None:
        src.reply(g, "200 OK")
    reply_as_ua(dst, got, method, st)
    code = st.split()[0]
    ans = src.answer_to(sent)
    dst.answer_to(bye, 2)
    if ans is None:
        return f"the other end's {code} never came back"
    if str(status(ans)) != code:
        return f"the other end's {code} came back as {status(ans)}"
    if method == "INVITE":
        from sipmsg import hop_request
        ack = hop_request("ACK", sent, to=header(ans, "To"), route_after="Max-Forwards")
        src.send_text(ack)
        if net.wait(dst.user, lambda t: first(t).startswith("ACK ") and
                    cseq_of(t) == (cseq_of(got)[0], "ACK") and
                    header(t, "Call-ID") == dst.call_id) is None:
            return "the other end's 487 was never ACKed"
    return RELAYED


def crossing_byes(net, call, src, dst, subject):
    """dst sends BYE; it reaches src, which sends its own BYE before it answers dst's 200: the
    status src gets for its BYE (the other end given none of it); dst's BYE must get its 200."""
    first_bye = dst.send("BYE", f"Subject: {subject} first\r\n")
    got = net.wait(src.user, lambda t: first(t).startswith("BYE ") and
                   header(t, "Subject") == f"{subject} first")
    if got is None:
        return "the other end's BYE never reached this end"
    sent = src.send("BYE", f"Subject: {subject}\r\n")
    ans = src.answer_to(sent)
    src.reply(got, "200 OK")
    back = dst.answer_to(first_bye)
    net.settle(0.3)
    if net.wait(dst.user, lambda t: first(t).startswith("BYE ") and
                header(t, "Subject") == subject, 0) is not None:
        return f"reached the other end ({status(ans) if ans else 'no answer'} at the sender)"
    if back is None or status(back) != 200:
        return f"the first BYE got {status(back) if back else 'no answer'}"
    return str(status(ans)) if ans else "no answer"


def crossed_bye(net, call, path, subject, cancel_first=False):
    """The callee answers the ringing call 200 and the caller CANCELs it, the two crossing: the
    200 reaching the caller before QALM has the CANCEL, or (cancel_first) the CANCEL reaching
    QALM and the callee after the callee sent its 200, which it then answers 200; the caller
    ACKs the 200 and sends BYE: what that BYE gets (RFC 3261 9.1, 15)."""
    from sipmsg import hop_request
    a, b = call.a, call.b
    ok = answer(call.cinv, "200 OK", call.ttag,
                f"Contact: {call.econtact}\r\nContent-Type: application/sdp\r\n",
                sdp(call.eu, 6002))
    to = (LOOP, EDGE_IN) if path == "edge" else QALM_ORIG
    callee_cid = header(call.cinv, "Call-ID")
    if cancel_first:
        net.send(call.cu, hop_request("CANCEL", call.inv), to)
        c = net.wait(call.eu, lambda t: first(t).startswith("CANCEL ") and
                     header(t, "Call-ID") == callee_cid)
        if c is None:
            return "the caller's CANCEL never reached the callee"
        net.send(call.eu, ok, via_addr(call.cinv))
        net.send(call.eu, answer(c, "200 OK", call.ttag), via_addr(c))
    else:
        net.send(call.eu, ok, via_addr(call.cinv))
    got = net.wait(call.cu, lambda t: status(t) >= 200 and header(t, "Call-ID") == call.cid and
                   cseq_of(t) == (1, "INVITE"))
    if got is None or status(got) != 200:
        return f"the caller got {status(got) if got else 'no final answer'} for its INVITE"
    if not cancel_first:
        net.send(call.cu, hop_request("CANCEL", call.inv), to)
        c = net.wait(call.eu, lambda t: first(t).startswith("CANCEL ") and
                     header(t, "Call-ID") == callee_cid, 1)
        if c is not None:
            net.send(call.eu, answer(c, "200 OK", call.ttag), via_addr(c))
    net.wait(call.cu, lambda t: status(t) >= 200 and cseq_of(t) == (1, "CANCEL") and
             header(t, "Call-ID") == call.cid, 1)
    a.send("ACK", f"Subject: {subject} ack\r\n", cseq=1)
    if net.wait(call.eu, lambda t: first(t).startswith("ACK ") and
                header(t, "Subject") == f"{subject} ack") is None:
        return "the caller's ACK of the 200 never reached the callee"
    return exchange(net, a, b, path, "BYE", subject)


def forked_2xx(net, call, path, subject):
    """The ringing call answered 200, ACKed, then a second 200 to the same INVITE with a To tag
    and Contact of its own (a fork past QALM): QALM must ACK it and BYE it to that Contact (here
    reached on the callee's socket), and pass the caller nothing of it; then what the caller's
    BYE on the first dialog gets."""
    a = call.a
    ok = answer(call.cinv, "200 OK", call.ttag,
                f"Contact: {call.econtact}\r\nContent-Type: application/sdp\r\n",
                sdp(call.eu, 6002))
    net.send(call.eu, ok, via_addr(call.cinv))
    got = net.wait(call.cu, lambda t: status(t) >= 200 and header(t, "Call-ID") == call.cid and
                   cseq_of(t) == (1, "INVITE"))
    if got is None or status(got) != 200:
        return f"the caller got {status(got) if got else 'no final answer'} for its INVITE"
    a.send("ACK", f"Subject: {subject} ack\r\n", cseq=1)
    if net.wait(call.eu, lambda t: first(t).startswith("ACK ") and
                header(t, "Subject") == f"{subject} ack") is None:
        return "the caller's ACK of the 200 never reached the callee"
    tag2 = call.ttag + "-fork2"
    contact2 = f"sip:{call.eu}-fork2@{LOOP}:{USERS[path][1][1]}"
    second = call.cinv.replace(header(call.cinv, "To"), header(call.cinv, "To") + f";tag={tag2}",
                               1)
    net.send(call.eu, answer(second, "200 OK", "", f"Contact: <{contact2}>\r\n"
                             "Content-Type: application/sdp\r\n", sdp(call.eu, 6008)),
             via_addr(call.cinv))
    callee_cid = header(call.cinv, "Call-ID")

    def of_fork2(method):
        return lambda t: (first(t).startswith(method + " " + contact2 + " ") and
                          header(t, "Call-ID") == callee_cid and
                          header(t, "To").endswith(f";tag={tag2}"))
    if net.wait(call.eu, of_fork2("ACK")) is None:
        return "the second fork's 200 got no ACK of its own"
    bye2 = net.wait(call.eu, of_fork2("BYE"))
    if bye2 is None:
        return "the second fork's dialog was never ended with a BYE"
    net.send(call.eu, answer(bye2, "200 OK"), via_addr(bye2))
    net.settle(0.3)
    if net.wait(call.cu, lambda t: status(t) == 200 and header(t, "Call-ID") == call.cid and
                f";tag={tag2}" in header(t, "To"), 0) is not None:
        return "the second fork's 200 reached the caller"
    return exchange(net, a, call.b, path, "BYE", subject)


class Table:
    def __init__(self, net):
        self.net = net
        self.failed = []
        self.cells = 0

    def record(self, method, state, direction, path, want, got):
        self.cells += 1
        key = (method, state, direction, path)
        name = f"{method} {state} {direction} {path}"
        w = str(want)
        if key in EXPECTED_TO_FAIL:
            if got == w:
                self.failed.append(f"{name}: {got}, listed in EXPECTED_TO_FAIL: take it off")
                print(f"FAILED: {name}: {got} (expected to fail: take it off the list)",
                      flush=True)
            else:
                print(f"cell {name}: {got} (expected to fail; want {w})", flush=True)
            return
        if got == w:
            print(f"cell {name}: {got}", flush=True)
        else:
            self.failed.append(f"{name}: {got}, want {w}")
            print(f"FAILED: {name}: {got}, want {w}", flush=True)

    def cells_of(self, state, path, methods=None):
        """(method, direction, outcome) of the state's rows on path, in TABLE order."""
        for (method, st), cells in TABLE.items():
            if st != state or (methods is not None and method not in methods):
                continue
            for d in DIRS:
                want = cells.get((d, path))
                if want is not None:
                    yield method, d, want

    def run_cell(self, call, state, method, d, path, want, name=None):
        """One cell: d's end of call sends (name: the direction it stands for)."""
        src, dst = (call.a, call.b) if d == "caller" else (call.b, call.a)
        d = name or d
        subject = f"{method} {state} {d} {path} {self.cells}"
        if state == "pending":
            got = pending_at_end(self.net, call, src, dst, method, subject)
        elif state == "pending-200":
            got = pending_at_end(self.net, call, src, dst, method, subject, "200 OK")
        elif state == "early-bye":
            got = early_bye_pending(self.net, call, src, dst, method, subject)
        elif state == "bye-crossed":
            got = crossing_byes(self.net, call, src, dst, subject)
        elif state in ("crossed", "cancel-first"):
            got = crossed_bye(self.net, call, path, subject, state == "cancel-first")
        elif state == "forked-2xx":
            got = forked_2xx(self.net, call, path, subject)
        elif state == "cancelled":
            got = cancel_of(self.net, src, dst, method, subject)
        elif want == RELAYED:
            got = exchange(self.net, src, dst, path, method, subject, state != "none")
        else:
            got = refused(self.net, src, dst, method, subject)
        self.record(method, state, d, path, want, got)

    def confirmed(self, path):
        """Every confirmed row but BYE on one call; each BYE cell on a call of its own, as1
        stopped first on the path that does not record-route."""
        call = Call(self.net, path)
        for method, d, want in self.cells_of("confirmed", path):
            if method != "BYE":
                self.run_cell(call, "confirmed", method, d, path, want)
        for method, d, want in self.cells_of("cancelled", path):
            self.run_cell(call, "cancelled", method, d, path, want)
        for d in DIRS:
            want = TABLE[("BYE", "confirmed")].get((d, path))
            if want is None:
                continue
            if d != "caller":
                call = Call(self.net, path)
            if path == "as-norr":
                self.net.stop_as()
            try:
                self.run_cell(call, "confirmed", "BYE", d, path, want)
            finally:
                if path == "as-norr":
                    self.net.start_as()

    def none(self, path):
        """Each cell from a fresh Call-ID, its sender's UA to the other user's public identity
        (behind the edge: through it)."""
        users = USERS[path]
        for method, d, want in self.cells_of("none", path):
            (su, sp), (du, dp) = users if d == "caller" else users[::-1]
            Call.count += 1
            tag = f"none-{Call.count}-{os.getpid()}"
            routes = [f"<sip:{LOOP}:{QALM_ORIG[1]};lr;orig>"]
            if path == "edge":
                routes.insert(0, f"<sip:{LOOP}:{EDGE_IN};lr>")
            src = Side(self.net, su, sp, f"dt-{tag}@{LOOP}", f"<sip:{su}@home.test>;tag=f{tag}",
                       f"<sip:{du}@home.test>", f"sip:{du}@home.test", routes, cseq=0)
            dst = Side(self.net, du, dp, "", "", "", "", [])
            self.run_cell(Ends(src, dst), "none", method, "caller", path, want, d)

    def early(self, path):
        cells = list(self.cells_of("early", path))
        if not cells:
            return
        call = Call(self.net, path, ring_only=True)
        for method, d, want in cells:
            self.run_cell(call, "early", method, d, path, want)
        call.cancel()

    def pending(self, path):
        for state in ("pending", "pending-200", "bye-crossed"):
            for method, d, want in self.cells_of(state, path):
                self.run_cell(Call(self.net, path), state, method, d, path, want)
        for method, d, want in self.cells_of("early-bye", path):
            call = Call(self.net, path, ring_only=True)
            self.run_cell(call, "early-bye", method, d, path, want)
            if call.other is not None:
                call.cancel(other_only=True)  # the fork's other branch still rings

    def crossed(self, path):
        """Each cell on a ringing call of its own."""
        for state in ("crossed", "cancel-first", "forked-2xx"):
            for method, d, want in self.cells_of(state, path):
                call = Call(self.net, path, ring_only=True)
                self.run_cell(call, state, method, d, path, want)


def register_all(net):
    """Each UA's contact registered (user8 from both of its sockets)."""
    pid = os.getpid()
    done = set()
    contacts = [(u, u, p, path) for path, ends in USERS.items() for u, p in ends]
    contacts.append((FORK_OTHER[0], "user8", FORK_OTHER[1], "fork"))
    for who, user, port, path in contacts:
        if who in done:
            continue
        done.add(who)
        text = register(user, port, f"z9hG4bKdtreg{who}{pid}", f"r{who}{pid}",
                        f"dt-reg-{who}-{pid}@{LOOP}", f"dtreg-{who}-{pid}")
        if path == "edge":
            text = text.replace(f"Path: <sip:term@{LOOP}:{port};lr>",
                                f"Path: <sip:term@{LOOP}:{EDGE_IN};lr>")
        if who != user:
            # A device of its own: another private identity, or it would replace the first.
            text = text.replace(f'username="{user}@home.test"', f'username="{user}-b@home.test"')
        net.send(who, text, QALM_TERM)
        ok = net.wait(who, lambda t: status(t) >= 200 and cseq_of(t)[1] == "REGISTER", 15)
        if ok is None or status(ok) != 200:
            raise SystemExit(f"FAILED: {who} not registered: {first(ok) if ok else 'none'}")
        print(f"{who} registered", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--trace", required=True)
    p.add_argument("--paths", default=",".join(EARLY_PATHS))
    a = p.parse_args()
    with open(a.trace, "w") as out:
        net = Net(out)
        register_all(net)
        table = Table(net)
        for path in a.paths.split(","):
            table.none(path)
            table.confirmed(path)
            table.early(path)
            table.pending(path)
            table.crossed(path)
            # The calls of one path come faster than the overload control admits INVITEs
            # (2 x CSCF_CALL_CPS a second): the next path's first call must not be refused.
            time.sleep(1)
        rows = len(TABLE)
        print(f"dialog-table: {rows} rows, {table.cells} cells run", flush=True)
        if table.failed:
            sys.exit("FAILED: " + "; ".join(table.failed))
        print("dialog-table: every cell as the table says")


if __name__ == "__main__":
    main()
