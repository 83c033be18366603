#!/usr/bin/env python3
"""NOTIFYs that match nothing, from one sender, to QALM's terminating side, while other users go
on; what the server answered everyone.

    notify-flood.py --records peers.log [--rate 1000] [--seconds 20] [--after 6] [--calls 5]

Before the flood load0 (port 5080) sets up --calls calls to load1 (port 5082), which answers 200
at once. Then a sender of no user's (port 5088) sends --rate NOTIFYs a second for --seconds,
each on a Call-ID and tags of no dialog, to a user no one provisioned. During the flood and
--after seconds past it user3 (port 5084) registers again every 0.5 s and load0 makes a new
call every 0.5 s (ACK, BYE 0.5 s later). From the flood's 5th second on, load0 ends its standing
calls by BYE, one every 2 s. Each request but the flood's is resent as a UA's transaction
resends it (T1 doubling, up to T2, for 32 s) until its final answer; the callee resends its 200
until the ACK. The charging records are those the lab's VARA wrote into --records ("cdr ...").
Prints

    flood sent N answered A status C:N ...
    REGISTER|INVITE|BYE sent S answered A unanswered U status C:N ...
    standing calls C: callee got K BYEs, STOP written for M

and a line "FAILED: ..." for each of: a REGISTER, INVITE or BYE not answered 2xx, a standing
call whose callee got no BYE or whose STOP was not written; exits 1 then.
"""
import os
import re
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (FLOOD_RCVBUF, answer, datagrams, first, flood_options,  # noqa: E402
                    header, headers, hop_request, originating, register, request, sdp, udp,
                    uri_addr, via_addr)

T1, T2 = 0.5, 4.0
TERM = ("127.0.0.1", 5070)


class Txn:
    """A client transaction of a UA: resent T1 apart, doubling (up to T2 but for INVITE), until
    a final answer or 64*T1."""

    def __init__(self, sock, dest, text):
        self.sock, self.dest, self.text = sock, dest, text
        self.invite = text.startswith("INVITE ")
        self.start = time.monotonic()
        self.wait, self.due, self.final = T1, self.start + T1, None
        sock.sendto(text.encode(), dest)

    def pump(self, now):
        if self.final is None and now >= self.due and now - self.start < 64 * T1:
            self.sock.sendto(self.text.encode(), self.dest)
            self.wait = 2 * self.wait if self.invite else min(2 * self.wait, T2)
            self.due = now + self.wait


def status(text):
    return first(text).split()[1]


def is_final(text):
    return text.startswith("SIP/2.0 ") and not status(text).startswith("1")


def tally(name, txns):
    codes = {}
    for t in txns:
        if t.final is not None:
            codes[status(t.final)] = codes.get(status(t.final), 0) + 1
    answered = sum(codes.values())
    return (f"{name} sent {len(txns)} answered {answered} unanswered {len(txns) - answered} "
            f"status " + " ".join(f"{c}:{n}" for c, n in sorted(codes.items())))


def stops(path):
    """The context ids of the STOP records VARA logged."""
    try:
        with open(path) as f:
            return {int(m.group(1), 16) for m in
                    (re.search(r"^cdr ticket \d+ STOP ctx 0x([0-9a-f]+)", line) for line in f)
                    if m}
    except OSError:
        return set()


def contexts(rsp):
    """The context ids QALM's Record-Route entries of a call name (their user part)."""
    ids = set()
    for rr in headers(rsp, "Record-Route"):
        m = re.search(r"sip:v[0-9a-f]{2}i[0-9a-f]{2}[A-Za-z]{4}([0-9a-f]{16})[0-9a-f]{2}@", rr)
        if m:
            ids.add(int(m.group(1), 16))
    return ids


def main():
    ap = flood_options(rate=1000, calls=5)
    ap.add_argument("--records", required=True)
    ap.add_argument("--after", type=float, default=6)
    a = ap.parse_args()
    pid = os.getpid()
    orig = ("127.0.0.1", 5060)
    flood, reg, caller, callee = (udp(p, FLOOD_RCVBUF, blocking=False)
                                  for p in (5088, 5084, 5080, 5082))
    flood_codes, flood_sent = {}, 0
    regs, invites, byes = [], {}, {}  # REGISTERs; by Call-ID: INVITEs, BYEs
    calls = {}  # Call-ID: {"n", "inv", "to", "target", "routes", "ctx"}
    callee_ok, callee_acked, callee_byes = {}, set(), set()
    due = []  # (when, what, Call-ID)
    standing = []
    n_call = 0

    def invite():
        nonlocal n_call
        n = n_call
        n_call += 1
        cid = f"nfcall-{pid}-{n}@127.0.0.1"
        text = originating("INVITE", "load0", "load1", 5080, f"z9hG4bKnc{pid}x{n}", f"nc{n}", cid,
                           sdp("load0"), "application/sdp")
        calls[cid] = {"n": n, "inv": text}
        invites[cid] = Txn(caller, orig, text)
        return cid

    def in_dialog(cid, method, num):
        c = calls[cid]
        text = request(method, c["target"],
                       f"SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKn{method[0]}{pid}x{c['n']}",
                       c["routes"], f"<sip:load0@home.test>;tag=nc{c['n']}", c["to"], cid, num,
                       route_after="Max-Forwards")
        dest = uri_addr(c["routes"][0]) if c["routes"] else orig
        if method == "ACK":
            caller.sendto(text.encode(), dest)
        else:
            byes[cid] = Txn(caller, dest, text)

    def registration():
        # A UA sends its next registration only once the last one is answered (RFC 3261 10.2):
        # on a slow machine the refresh every 0.5 s would otherwise overlap its own 491 and 500.
        if regs and regs[-1].final is None:
            return
        n = len(regs)
        text = register("user3", 5084, f"z9hG4bKnr{pid}x{n}", f"nr{pid}", f"nfreg-{pid}@127.0.0.1",
                        f"nfr{pid}x{n}").replace("CSeq: 1 REGISTER", f"CSeq: {n + 1} REGISTER")
        regs.append(Txn(reg, TERM, text))

    def notify(n):
        text = request("NOTIFY", "sip:ghost@home.test",
                       f"SIP/2.0/UDP 127.0.0.1:5088;branch=z9hG4bKnf{pid}x{n}", [],
                       f"<sip:ghost-watcher@home.test>;tag=nf{n}",
                       f"<sip:ghost@home.test>;tag=gone{n}", f"nflood-{pid}-{n}@127.0.0.1", 1,
                       "Event: dialog\r\nSubscription-State: active;expires=600\r\n"
                       "Contact: <sip:127.0.0.1:5088>\r\n")
        flood.sendto(text.encode(), TERM)

    def take(s, text):
        line = first(text)
        cid = header(text, "Call-ID")
        method = header(text, "CSeq").split()[-1] if header(text, "CSeq") else ""
        if s is flood:
            if is_final(text):
                flood_codes[status(text)] = flood_codes.get(status(text), 0) + 1
        elif s is reg:
            n = int(header(text, "CSeq").split()[0]) - 1
            if is_final(text) and 0 <= n < len(regs) and regs[n].final is None:
                regs[n].final = text
        elif s is callee:
            if line.startswith("INVITE "):
                callee_ok.setdefault(cid, [answer(
                    text, "200 OK", f"ce{cid.split('-')[2].split('@')[0]}",
                    "Contact: <sip:load1@127.0.0.1:5082>\r\nContent-Type: application/sdp\r\n",
                    sdp("load1", 6002)), time.monotonic(), T1, via_addr(text), time.monotonic()])
                callee.sendto(callee_ok[cid][0].encode(), callee_ok[cid][3])
            elif line.startswith("ACK "):
                callee_acked.add(cid)
            elif not line.startswith("SIP/"):
                if line.startswith("BYE "):
                    callee_byes.add(cid)
                callee.sendto(answer(text, "200 OK", "ce").encode(), via_addr(text))
        elif s is caller and is_final(text) and cid in calls:
            if method == "INVITE":
                if status(text).startswith("2"):
                    # Every 2xx gets its ACK, a repeat too.
                    c = calls[cid]
                    if "to" not in c:
                        c["to"] = header(text, "To")
                        c["target"] = header(text, "Contact").strip("<>").split(">")[0]
                        c["routes"] = list(reversed(headers(text, "Record-Route")))
                        c["ctx"] = contexts(text)
                        if start is not None and cid not in standing:
                            due.append((time.monotonic() + 0.5, "BYE", cid))
                    in_dialog(cid, "ACK", 1)
                else:
                    caller.sendto(hop_request("ACK", calls[cid]["inv"], header(text, "To"),
                                              route_after="Max-Forwards").encode(), orig)
                if invites[cid].final is None:
                    invites[cid].final = text
            elif method == "BYE" and cid in byes and byes[cid].final is None:
                byes[cid].final = text

    def pump(secs):
        until = time.monotonic() + secs
        while True:
            now = time.monotonic()
            for t in regs + list(invites.values()) + list(byes.values()):
                t.pump(now)
            # The callee's 200 resent until its ACK (RFC 3261 13.3.1.4), T1 doubling up to T2,
            # for 64*T1.
            for cid, ok in callee_ok.items():
                if cid not in callee_acked and now >= ok[1] + ok[2] and now - ok[4] < 64 * T1:
                    callee.sendto(ok[0].encode(), ok[3])
                    ok[1], ok[2] = now, min(2 * ok[2], T2)
            left = until - now
            if left <= 0:
                return
            for s, text in datagrams([flood, reg, caller, callee], min(left, 0.005)):
                take(s, text)

    # The calls that stand through the flood, one after the other.
    start = None
    for _ in range(a.calls):
        cid = invite()
        for _ in range(100):
            pump(0.1)
            if invites[cid].final is not None:
                break
        if invites[cid].final is not None and status(invites[cid].final).startswith("2"):
            standing.append(cid)
    print(f"standing calls {len(standing)} of {a.calls}", flush=True)
    if len(standing) != a.calls:
        print("FAILED: not every call before the flood was set up", flush=True)
        return 1
    registration()
    pump(1)

    start = time.monotonic()
    end = start + a.seconds
    stop = end + a.after
    due += [(start + 5 + 2 * i, "BYE-standing", cid) for i, cid in enumerate(standing)]
    due += [(start + 0.5 * k, "others", None) for k in range(int((a.seconds + a.after) * 2))]
    due.sort(key=lambda d: d[0])
    while True:
        now = time.monotonic()
        if now >= stop:
            break
        while flood_sent < min(int((now - start) * a.rate) + 1, int(a.seconds * a.rate)):
            notify(flood_sent)
            flood_sent += 1
        while due and due[0][0] <= now:
            _, what, cid = due.pop(0)
            if what == "others":
                registration()
                invite()
            else:
                in_dialog(cid, "BYE", 2)
            due.sort(key=lambda d: d[0])
        pump(0.002)
    # Every transaction to its end, the BYEs due last included.
    while due:
        _, what, cid = due.pop(0)
        if what == "BYE":
            in_dialog(cid, "BYE", 2)
    pump(34)

    print(f"flood sent {flood_sent} answered {sum(flood_codes.values())} status "
          + " ".join(f"{c}:{n}" for c, n in sorted(flood_codes.items())), flush=True)
    lines = [tally("REGISTER", regs), tally("INVITE", list(invites.values())),
             tally("BYE", list(byes.values()))]
    for line in lines:
        print(line, flush=True)
    records = stops(a.records)
    got_bye = [c for c in standing if c in callee_byes]
    stopped = [c for c in standing if calls[c].get("ctx", set()) & records]
    print(f"standing calls {len(standing)}: callee got {len(got_bye)} BYEs, STOP written for "
          f"{len(stopped)}", flush=True)
    fails = []
    for name, txns in (("REGISTER", regs), ("INVITE", list(invites.values())),
                       ("BYE", list(byes.values()))):
        bad = [t for t in txns if t.final is None or not status(t.final).startswith("2")]
        if bad:
            why = status(bad[0].final) if bad[0].final else "no answer"
            fails.append(f"{len(bad)} of {len(txns)} {name}s not served (the first: {why})")
    fails += [f"the callee got no BYE for {c}" for c in standing if c not in got_bye]
    fails += [f"no STOP for {c} (contexts {sorted(calls[c].get('ctx', ()))})" for c in standing
              if c not in stopped]
    for f in fails:
        print(f"FAILED: {f}", flush=True)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
