#!/usr/bin/env python3
"""CANCEL races with an application server in the INVITE path (cancel-as.sh), in one process:

  - as1, a transaction-stateless proxy (RFC 3261 16.11) on --as-port: it answers the third-party
    REGISTERs itself; any other request loses its own Route entry and goes to the next Route
    (or the Request-URI) with a Via of its own whose branch is a hash of the branch it received,
    so that a CANCEL or a non-2xx ACK takes the INVITE's branch; a response loses that Via and
    goes to the next one's sent-by.
  - the caller (user1, --caller-port) and the callee (user2's contact, --callee-port).

Once the file --go exists, each flow runs in turn: the callee takes the INVITE and answers 100
(or, for after-prack, a reliable 183, which the caller PRACKs); the caller cancels; the callee
answers the CANCEL's arrival with the crossing response (200, 486, a reliable 183 never
PRACKed; nothing for after-prack), then 200 to the CANCEL and, unless it answered finally, 487.
Checks, per flow: the caller gets exactly one final answer to its INVITE within 1 s of its
CANCEL: the callee's 200 where it sent one (RFC 3261 16.7: a 2xx is passed on whatever came
before it), which the caller ACKs and ends with BYE, the callee taking both; the callee's non-2xx
final answers and the server's relayed non-2xx finals are each ACKed by QALM. One line per flow: "flow <name>: final <status> <seconds> s".
The bye-* flows: a call the callee answers, whose BYE from the caller the callee answers past a
limit QALM holds (a Call-ID of 128 octets, a To tag of 64): the caller gets one 502 naming it
within 1 s, through as1 on both sides. answer-ttag64: the callee answers the INVITE with a To
tag of 64 octets: the caller gets "502 To Tag Too Long (63 octets at most)" within 1 s, the
callee an ACK and a BYE, and the 200 resent T1 later its ACK again and nothing more.
Then as1 keeps serving until --stop exists. Status 1 with a FAILED line per fault.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labnet  # noqa: E402
from labnet import branch, split_list, status  # noqa: E402
from labnet import method_of as method  # noqa: E402
from sipmsg import (answer, first, header, headers, hop_request, originating,  # noqa: E402
                    request, sdp, uri_addr, via_addr)

FLOWS = ("cross-200", "cross-486", "cross-183", "cross-200-at-callee", "cross-486-at-callee",
         "cross-183-at-callee", "after-prack", "bye-cid128", "bye-ttag64", "answer-ttag64")
LOOP = "127.0.0.1"


class Lab(labnet.Net):
    """as1 and the two UAs; as_finals: (time, INVITE branch toward QALM, status) of each non-2xx
    final answer as1 relayed; as_acks: (time, branch) of each ACK as1 took."""

    def __init__(self, a, out):
        super().__init__(out, brief=True, watch=self.saw)
        self.a = a
        me = f"{LOOP}:{a.as_port}"
        self.me = me
        self.bind("as", a.as_port, labnet.Proxy("as", me, [me], "z9hG4bK-as1-",
                                                answers_register=True))
        self.as_finals = []
        self.as_acks = []

    def saw(self, who, text, src):
        if who != "as":
            return
        vias = split_list(headers(text, "Via"))
        if not status(text):
            if first(text).startswith("ACK ") and vias:
                self.as_acks.append((time.monotonic(), branch(vias[0])))
        elif (method(text) == "INVITE" and status(text) >= 300 and len(vias) > 1 and
              self.me in vias[0].split(";")[0]):
            self.as_finals.append((time.monotonic(), branch(vias[1]), status(text)))


def callee_acked(lab, final, to_addr, want):
    """The callee's final answer (resent as a UAS does until its ACK) gets each request of want:
    the callee answers each but the ACK 200. A list of faults."""
    got, again, wait, until = [], time.monotonic() + 0.5, 0.5, time.monotonic() + 8
    while len(got) < len(want) and time.monotonic() < until:
        m = lab.wait("callee", lambda t: first(t).split()[0] in ("ACK", "BYE", "PRACK", "CANCEL"),
                     max(0.0, min(again, until) - time.monotonic()))
        if m is None:
            if "ACK" not in got:
                lab.send("callee", final, to_addr)
                wait = min(2 * wait, 4)
            again = time.monotonic() + wait
            continue
        verb = first(m).split()[0]
        if verb != "ACK":
            lab.send("callee", answer(m, "200 OK", ""), via_addr(m))
        if verb in want and verb not in got:
            got.append(verb)
    return [f"the callee's {status(final)} got no {w}" for w in want if w not in got]


def with_value(text, name, value):
    """text with the first value of header name replaced."""
    return text.replace(f"\r\n{name}: {header(text, name)}\r\n", f"\r\n{name}: {value}\r\n", 1)


def run_limit_flow(lab, flow, n):
    """A bye-* or answer-* flow; a list of faults."""
    a = lab.a
    cid = f"cancel-as-{flow}-{os.getpid()}@{LOOP}"
    inv = originating("INVITE", "user1", "user2", a.caller_port,
                      f"z9hG4bK-cas-{n}-{os.getpid()}", f"caller{n}", cid, sdp("user1"),
                      "application/sdp", route=f"{LOOP}:5060")
    qalm = (LOOP, 5060)
    lab.send("caller", inv, qalm)
    mine = lambda t: header(t, "Call-ID") == cid  # noqa: E731
    cinv = lab.wait("callee", lambda t: first(t).startswith("INVITE "), 10)
    if cinv is None:
        return ["the callee got no INVITE"]
    to_addr = via_addr(cinv)
    tag = "t" * 64 if flow == "answer-ttag64" else f"callee{n}"
    final = answer(cinv, "200 OK", tag, f"Contact: <sip:user2@{LOOP}:{a.callee_port}>\r\n"
                   "Content-Type: application/sdp\r\n", sdp("user2", 6002))
    start = time.monotonic()
    lab.send("callee", final, to_addr)
    fin = lab.wait("caller", lambda t: mine(t) and method(t) == "INVITE" and status(t) >= 200, 10)
    if fin is None:
        return ["the caller's INVITE got no final answer"]
    took = lab.arrived - start
    if flow == "answer-ttag64":
        faults = []
        want = "SIP/2.0 502 To Tag Too Long (63 octets at most)"
        if first(fin) != want or took > 1.0:
            faults.append(f"the caller got {first(fin)} after {took:.3f} s, want {want} within 1 s")
        lab.send("caller", hop_request("ACK", inv, header(fin, "To")), qalm)
        got = []
        until = time.monotonic() + 5
        while len(got) < 2 and time.monotonic() < until:
            m = lab.wait("callee", lambda t: first(t).split()[0] in ("ACK", "BYE"),
                         max(0.0, until - time.monotonic()))
            if m is None:
                break
            got.append(first(m).split()[0])
            if got[-1] == "BYE":
                lab.send("callee", answer(m, "200 OK", ""), via_addr(m))
        if sorted(got) != ["ACK", "BYE"]:
            faults.append(f"the callee got {got}, not its ACK and BYE")
        # Its 200 again, as if the ACK were lost: the ACK again, nothing more.
        lab.settle(0.5)
        lab.send("callee", final, to_addr)
        m = lab.wait("callee", lambda t: first(t).split()[0] in ("ACK", "BYE"), 2)
        if m is None or not first(m).startswith("ACK "):
            faults.append(f"the repeated 200 got {first(m) if m else 'nothing'}, not its ACK")
        more = lab.wait("callee", lambda t: first(t).split()[0] in ("ACK", "BYE"), 1)
        if more is not None:
            faults.append(f"the repeated 200 got {first(more)} too")
        if lab.wait("caller", lambda t: mine(t) and status(t) >= 200, 0.5) is not None:
            faults.append("the caller got a second final answer")
        print(f"flow {flow}: caller final {first(fin)} {took:.3f} s, callee got {got}", flush=True)
        return faults
    if status(fin) != 200:
        return [f"the caller got {first(fin)}, not 200"]
    rr = list(reversed(split_list(headers(fin, "Record-Route"))))
    target = header(fin, "Contact").strip().strip("<>").split(">")[0]
    dest = uri_addr(rr[0]) if rr else uri_addr(target)
    for m, c in (("ACK", 1), ("BYE", 2)):
        via = f"SIP/2.0/UDP {LOOP}:{a.caller_port};branch=z9hG4bK-cas{m}-{n}"
        lab.send("caller", request(m, target, via, rr, header(inv, "From"), header(fin, "To"),
                                   cid, c), dest)
    cbye = lab.wait("callee", lambda t: first(t).startswith("BYE "), 10)
    if cbye is None:
        return ["the callee got no BYE"]
    ok = answer(cbye, "200 OK", "")
    if flow == "bye-cid128":
        ok, want = with_value(ok, "Call-ID", "c" * 128), "502 Call-ID Too Long (127 octets at most)"
    else:
        to = header(ok, "To")
        ok = with_value(ok, "To", to[:to.index(";tag=") + 5] + "t" * 64)
        want = "502 To Tag Too Long (63 octets at most)"
    start = time.monotonic()
    lab.send("callee", ok, via_addr(cbye))
    got = lab.wait("caller", lambda t: mine(t) and method(t) == "BYE" and status(t) >= 200, 5)
    took = lab.arrived - start
    print(f"flow {flow}: caller's BYE answered {first(got) if got else 'nothing'} {took:.3f} s",
          flush=True)
    if got is None or first(got) != "SIP/2.0 " + want or took > 1.0:
        return [f"the caller's BYE got {first(got) if got else 'nothing'}, want {want} within 1 s"]
    return []


def run_flow(lab, flow, n):
    """One flow; a list of faults."""
    a = lab.a
    if flow.startswith(("bye-", "answer-")):
        return run_limit_flow(lab, flow, n)
    faults = []
    cid = f"cancel-as-{flow}-{os.getpid()}@{LOOP}"
    inv = originating("INVITE", "user1", "user2", a.caller_port,
                      f"z9hG4bK-cas-{n}-{os.getpid()}", f"caller{n}", cid, sdp("user1"),
                      "application/sdp", route=f"{LOOP}:5060", extra="Supported: 100rel\r\n")
    qalm = (LOOP, 5060)
    lab.send("caller", inv, qalm)
    mine = lambda t: header(t, "Call-ID") == cid  # noqa: E731
    # The callee: its INVITE (a new Call-ID from QALM's terminating side: any INVITE).
    cinv = lab.wait("callee", lambda t: first(t).startswith("INVITE "), 10)
    if cinv is None:
        return ["the callee got no INVITE"]
    to_addr = via_addr(cinv)
    tag = f"callee{n}"
    contact = f"Contact: <sip:user2@{LOOP}:{a.callee_port}>\r\n"
    rel183 = answer(cinv, "183 Session Progress", tag,
                    contact + "Require: 100rel\r\nRSeq: 1\r\nContent-Type: application/sdp\r\n",
                    sdp("user2", 6002))
    lab.send("callee", answer(cinv, "100 Trying", ""), to_addr)
    if flow == "after-prack":
        lab.send("callee", rel183, to_addr)
        p183 = lab.wait("caller", lambda t: mine(t) and status(t) == 183, 10)
        if p183 is None:
            return ["the caller got no 183"]
        rr = list(reversed(split_list(headers(p183, "Record-Route"))))
        prack = request("PRACK", header(p183, "Contact").strip("<>").split(">")[0],
                        f"SIP/2.0/UDP {LOOP}:{a.caller_port};branch=z9hG4bK-casp-{n}", rr,
                        header(inv, "From"), header(p183, "To"), cid, 2,
                        extra="RAck: 1 1 INVITE\r\n")
        lab.send("caller", prack, uri_addr(rr[0]) if rr else qalm)
        cp = lab.wait("callee", lambda t: first(t).startswith("PRACK "), 10)
        if cp is None:
            return ["the callee got no PRACK"]
        lab.send("callee", answer(cp, "200 OK", ""), via_addr(cp))
        if lab.wait("caller", lambda t: mine(t) and method(t) == "PRACK" and status(t) >= 200,
                    10) is None:
            faults.append("the caller's PRACK got no final answer")
    else:
        if lab.wait("caller", lambda t: mine(t) and status(t) == 100, 10) is None:
            return ["the caller got no 100"]
    cancel = hop_request("CANCEL", inv)
    # The crossing response: sent by the callee as the caller cancels, so that the two meet
    # in the path (in QALM or the server), or held until the CANCEL reaches the callee
    # ("-at-callee"), so that they meet on the callee's hop.
    kind = flow.split("-")[1] if flow.startswith("cross-") else ""
    at_callee = flow.endswith("-at-callee")
    final = None
    if kind == "200":
        final = answer(cinv, "200 OK", tag, contact + "Content-Type: application/sdp\r\n",
                       sdp("user2", 6002))
    elif kind == "486":
        final = answer(cinv, "486 Busy Here", tag)
    if not at_callee:
        if kind == "183":
            lab.send("callee", rel183, to_addr)
        elif final:
            lab.send("callee", final, to_addr)
    lab.send("caller", cancel, qalm)
    t_cancel = time.monotonic()
    # The callee's side: the CANCEL must reach it unless its final answer went first.
    ccan = lab.wait("callee", lambda t: first(t).startswith("CANCEL "),
                    0 if final and not at_callee else 10)
    if ccan is None and (at_callee or not final):
        faults.append("the callee got no CANCEL")
    else:
        if ccan is not None and at_callee:
            if kind == "183":
                lab.send("callee", rel183, to_addr)
            elif final:
                lab.send("callee", final, to_addr)
        if ccan is not None:
            lab.send("callee", answer(ccan, "200 OK", tag), to_addr)
        if final is None:
            final = answer(cinv, "487 Request Terminated", tag)
            lab.send("callee", final, to_addr)
        # A non-2xx is ACKed by QALM; a 2xx is passed on to the caller, whose ACK and BYE the
        # callee takes once the caller sent them (below).
        if kind != "200":
            faults += callee_acked(lab, final, to_addr, ["ACK"])
    # The caller: its CANCEL answered, exactly one final answer to the INVITE within 1 s.
    can200 = lab.wait("caller", lambda t: mine(t) and method(t) == "CANCEL" and status(t) >= 200, 5)
    if can200 is None:
        faults.append("the caller's CANCEL got no answer")
    fin = lab.wait("caller", lambda t: mine(t) and method(t) == "INVITE" and status(t) >= 200,
                   max(0.0, t_cancel + 12 - time.monotonic()))
    if fin is None:
        faults.append("the caller's INVITE got no final answer")
        return faults
    took = lab.arrived - t_cancel
    st = status(fin)
    lab.out.write(f"flow {flow}: final {st} {took:.3f} s\n")
    print(f"flow {flow}: caller final {first(fin)} {took:.3f} s after its CANCEL", flush=True)
    if took > 1.0:
        faults.append(f"the caller's final answer {took:.3f} s after its CANCEL, want within 1 s")
    if kind == "200" and st != 200:
        faults.append(f"the caller got {st} where the callee answered 200")
    if st < 300:
        rr = list(reversed(split_list(headers(fin, "Record-Route"))))
        target = header(fin, "Contact").strip().strip("<>").split(">")[0]
        dest = uri_addr(rr[0]) if rr else uri_addr(target)
        for m, c in (("ACK", 1), ("BYE", 2)):
            via = f"SIP/2.0/UDP {LOOP}:{a.caller_port};branch=z9hG4bK-cas{m}-{n}"
            lab.send("caller", request(m, target, via, rr, header(inv, "From"),
                                       header(fin, "To"), cid, c), dest)
        if final is not None and status(final) < 300:
            faults += callee_acked(lab, final, to_addr, ["ACK", "BYE"])
        if lab.wait("caller", lambda t: mine(t) and method(t) == "BYE" and status(t) >= 200,
                    5) is None:
            faults.append("the caller's BYE got no final answer")
    else:
        lab.send("caller", hop_request("ACK", inv, header(fin, "To")), qalm)
    t_ack = time.monotonic()
    # Nothing else final for the INVITE over the next 2 s: a repeat of the same answer is
    # a retransmission (the ACK lost), another status or tag a second answer.
    end = time.monotonic() + 2
    while True:
        more = lab.wait("caller", lambda t: mine(t) and method(t) == "INVITE" and status(t) >= 200,
                        max(0.0, end - time.monotonic()))
        if more is None:
            break
        if status(more) != st or header(more, "To") != header(fin, "To"):
            faults.append(f"a second final answer to the caller: {first(more)}")
        elif lab.arrived < t_ack:
            continue  # resent before the ACK left (the callee's side ran first)
        else:
            faults.append(f"the caller's final answer repeated after its ACK: {first(more)}")
    return faults


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--as-port", type=int, default=5090)
    p.add_argument("--caller-port", type=int, default=5080)
    p.add_argument("--callee-port", type=int, default=5082)
    p.add_argument("--go", required=True)
    p.add_argument("--stop", required=True)
    p.add_argument("--trace", required=True)
    p.add_argument("--flows", default=",".join(FLOWS))
    a = p.parse_args()
    with open(a.trace, "w") as out:
        lab = Lab(a, out)
        while not os.path.exists(a.go):
            lab.pump(time.monotonic() + 0.1)
        # The UAs' ports are the registered contacts' (sipp registered from them).
        lab.bind("caller", a.caller_port)
        lab.bind("callee", a.callee_port)
        failed = 0
        for n, flow in enumerate(a.flows.split(",")):
            acks_before, finals_before = len(lab.as_acks), len(lab.as_finals)
            lab.inbox = {"caller": [], "callee": []}
            faults = run_flow(lab, flow, n)
            lab.settle(1.5)
            # Every non-2xx final as1 relayed toward QALM ACKed by QALM within 1 s.
            seen = set()
            for t, b, st in lab.as_finals[finals_before:]:
                if b in seen:
                    continue
                seen.add(b)
                if not any(bb == b and t <= ta <= t + 1.0 for ta, bb in lab.as_acks[acks_before:]):
                    faults.append(f"the server's {st} (branch {b}) not ACKed within 1 s")
                else:
                    print(f"flow {flow}: the server's {st} ACKed", flush=True)
            for f in faults:
                print(f"FAILED: flow {flow}: {f}", flush=True)
            failed += bool(faults)
        lab.unbind("caller")
        lab.unbind("callee")
        print("flows done", flush=True)
        with open(a.go + ".done", "w") as f:
            f.write(f"{failed}\n")
        while not os.path.exists(a.stop):
            lab.pump(time.monotonic() + 0.1)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
