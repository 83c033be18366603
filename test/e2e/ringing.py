#!/usr/bin/env python3
"""The two ends of a call left ringing when its host goes, as small UDP clients
(switchover.sh's ringing mode). Each step is one run; the steps share their messages through
the folder --dir, so that a step on the host that took over goes on from what a step on the host
that went kept:

    ringing.py callee-ring   --dir D --port 5082              (on A) takes the INVITE, rings
    ringing.py caller        --dir D --port 5080 --to H:P     (on A) calls user2, waits for 180
    ringing.py callee-answer --dir D --port 5082              (on B) answers 200, wants ACK, BYE;
                                                              then floods repeats of it and 486s
    ringing.py caller-cancel --dir D --port 5080 --to H:P     (on B) cancels, prints the answer

The abandoned mode instead cancels the call on A, its callee answering only the CANCEL:

    ringing.py callee-hold   --dir D --port 5082              (on A) 200 to the CANCEL, no 487
    ringing.py caller-cancel --dir D --port 5080 --want 200   (on A) cancels, wants 200

The address moved with the cluster: the same host and port in each host's namespace are the
same UA. Each step prints the first line of every message it sends or receives ("callee < ACK
sip:... SIP/2.0"), and fails (status 1) with a line saying what was missing.
"""
import argparse
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (FLOOD_RCVBUF, answer as response, cseq_num, first,  # noqa: E402
                    header, headers, hop_request, originating, sdp, udp, via_addr)

T1, T2 = 0.5, 4.0


def say(who, arrow, text):
    print(f"{who} {arrow} {first(text)}", flush=True)


def recv(s, until):
    """The next message text and its source before the time until, or (None, None)."""
    left = until - time.monotonic()
    if left <= 0:
        return None, None
    s.settimeout(left)
    try:
        data, src = s.recvfrom(65535)
    except socket.timeout:
        return None, None
    return data.decode("utf-8", "replace"), src


def save(d, name, text):
    with open(os.path.join(d, name), "w", newline="") as f:
        f.write(text)


def load(d, name):
    with open(os.path.join(d, name), newline="") as f:
        return f.read()


def callee_ring(a):
    s = udp(a.port)
    until = time.monotonic() + 30
    while True:
        inv, _ = recv(s, until)
        if inv is None:
            return "callee: no INVITE"
        if first(inv).startswith("INVITE "):
            break
    say("callee", "<", inv)
    tag = f"ring{os.getpid()}"
    ring = response(inv, "180 Ringing", tag, f"Contact: <sip:user2@127.0.0.1:{a.port}>\r\n")
    s.sendto(ring.encode(), via_addr(inv))
    say("callee", ">", ring)
    save(a.dir, "callee.invite", inv)
    save(a.dir, "callee.tag", tag)
    return None


def caller(a):
    s = udp(a.port)
    host, _, port = a.to.partition(":")
    pid = os.getpid()
    inv = originating("INVITE", "user1", "user2", a.port, f"z9hG4bK-ring-{pid}", f"caller{pid}",
                      f"ringing-{pid}@127.0.0.1", sdp("user1"), "application/sdp",
                      route=f"{host}:{port}")
    # A display name, as most phones write one: the stray's ACK and BYE must carry it readably.
    inv = inv.replace("From: <sip:user1@home.test>",
                      'From: "Alice Smith" <sip:user1@home.test>', 1)
    save(a.dir, "caller.invite", inv)
    dest = (host, int(port))
    s.sendto(inv.encode(), dest)
    say("caller", ">", inv)
    until, wait, again, provisional = time.monotonic() + 30, T1, time.monotonic() + T1, False
    while True:
        msg, _ = recv(s, min(until, again) if not provisional else until)
        if msg is None:
            if time.monotonic() >= until:
                return "caller: no 180 Ringing"
            s.sendto(inv.encode(), dest)
            wait = min(2 * wait, T2)
            again = time.monotonic() + wait
            continue
        say("caller", "<", msg)
        code = first(msg).split()[1]
        provisional = provisional or code.startswith("1")
        if code == "180":
            return None
        if not code.startswith("1"):
            return f"caller: {first(msg)} before ringing"


def callee_answer(a):
    """The 200 resent as RFC 3261 13.3.1.4 says until its ACK; then the BYE; then the 200 once
    more, which must get its ACK again and no second BYE."""
    s = udp(a.port)
    inv, tag = load(a.dir, "callee.invite"), load(a.dir, "callee.tag")
    ok = response(inv, "200 OK", tag,
                  f"Contact: <sip:user2@127.0.0.1:{a.port}>\r\nContent-Type: application/sdp\r\n",
                  sdp("user2", 6002))
    # An edge proxy between QALM and the callee (this socket) with parameters of its own in its
    # Record-Route entry, above QALM's: the ACK and BYE must name it whole.
    edge = f"<sip:127.0.0.1:{a.port};lr;ob;ftag=abc>"
    at = ok.index("\r\nRecord-Route: ")
    ok = ok[:at] + f"\r\nRecord-Route: {edge}" + ok[at:]
    dest = via_addr(inv)
    contact = f"sip:user2@127.0.0.1:{a.port}"
    n, wait, again, until = 0, T1, time.monotonic(), time.monotonic() + a.wait
    got = {"ACK": [], "BYE": []}
    while not got["ACK"] or not got["BYE"]:
        if not got["ACK"] and time.monotonic() >= again:
            s.sendto(ok.encode(), dest)
            n += 1
            say("callee", ">", ok)
            again = time.monotonic() + wait
            wait = min(2 * wait, T2)
        msg, _ = recv(s, min(until, again) if not got["ACK"] else until)
        if msg is None:
            if time.monotonic() >= until:
                missing = " and ".join(m for m in ("ACK", "BYE") if not got[m])
                return f"callee: no {missing} in {a.wait} s (200 OK sent {n} times)"
            continue
        say("callee", "<", msg)
        method = first(msg).split()[0]
        if method in got:
            got[method].append(msg)
        if method == "BYE":
            s.sendto(response(msg, "200 OK").encode(), via_addr(msg))
            say("callee", ">", response(msg, "200 OK"))
    fails = []
    for method, cseq in (("ACK", cseq_num(inv)), ("BYE", cseq_num(inv) + 1)):
        m = got[method][0]
        want = {"Request-URI": contact, "CSeq": f"{cseq} {method}",
                "To tag": tag, "From": header(inv, "From"), "Call-ID": header(inv, "Call-ID")}
        want["Route"] = [edge]
        seen = {"Request-URI": first(m).split()[1], "CSeq": header(m, "CSeq"),
                "To tag": header(m, "To").partition(";tag=")[2],
                "From": header(m, "From"), "Call-ID": header(m, "Call-ID"),
                "Route": headers(m, "Route")}
        fails += [f"{method} {k}: {seen[k]}, want {v}" for k, v in want.items() if seen[k] != v]
    # Resent as its sender resends it, T1 after the last.
    time.sleep(T1)
    s.sendto(ok.encode(), dest)
    say("callee", ">", ok)
    until = time.monotonic() + 3
    acks = 0
    while True:
        msg, _ = recv(s, until)
        if msg is None:
            break
        say("callee", "<", msg)
        method = first(msg).split()[0]
        acks += method == "ACK"
        if method == "BYE":
            fails.append("a second BYE for the repeated 200 OK")
            s.sendto(response(msg, "200 OK").encode(), via_addr(msg))
    if acks != 1:
        fails.append(f"{acks} ACK for the repeated 200 OK, want 1")
    fails += stray_floods(s, inv, ok, tag, dest)
    return "callee: " + "; ".join(fails) if fails else None


ACK_AGAIN_MAX = 10  # kSipTrsStrayAckAgainMax


def stray_floods(s, inv, ok, tag, dest):
    """1,000 repeats of the 200 OK just ended, then 1,000 486s to its INVITE, each half from the
    callee's socket (the source the 200 claims) and half from a forged source (127.0.0.2, the
    same port: the victim a spoofer would aim QALM's answers at): at most ACK_AGAIN_MAX ACKs in
    all for the 200 (one went already), none for the 486s, counted at each address."""
    import select
    spoof = udp(s.getsockname()[1], FLOOD_RCVBUF, host="127.0.0.2")
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, FLOOD_RCVBUF)
    where = {s: "source", spoof: "victim"}

    def burst(text):
        for i in range(1000):
            (spoof if i % 2 else s).sendto(text.encode(), dest)
            if i % 100 == 99:
                time.sleep(0.01)

    def drain(secs):
        """The first lines of what reached each address in secs, by address."""
        got, until = {"source": [], "victim": []}, time.monotonic() + secs
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return got
            ready, _, _ = select.select([s, spoof], [], [], left)
            for r in ready:
                got[where[r]].append(first(r.recvfrom(65535)[0].decode("utf-8", "replace")))

    def counts(got):
        acks = {k: sum(m.startswith("ACK ") for m in v) for k, v in got.items()}
        other = {k: len(v) - acks[k] for k, v in got.items()}
        return acks, other

    fails = []
    burst(ok)
    acks, other = counts(drain(3))
    print(f"callee: 1000 repeats of the 200 OK, half from 127.0.0.2: ACKs {acks['source']} at "
          f"the source, {acks['victim']} at the victim; other {other['source']}, "
          f"{other['victim']}", flush=True)
    total = acks["source"] + acks["victim"]
    if total + 1 > ACK_AGAIN_MAX or other["source"] + other["victim"]:
        fails.append(f"the 200 OK's repeats drew ACKs {acks} and other messages {other}")
    busy = response(inv, "486 Busy Here", tag)
    burst(busy)
    acks, other = counts(drain(3))
    print(f"callee: 1000 486s to the INVITE, half from 127.0.0.2: ACKs {acks['source']} at the "
          f"source, {acks['victim']} at the victim; other {other['source']}, {other['victim']}",
          flush=True)
    if sum(acks.values()) + sum(other.values()):
        fails.append(f"the 486s drew ACKs {acks} and other messages {other}")
    return fails


def callee_hold(a):
    """The callee that rang, a caller's CANCEL reaching it: 200 to the CANCEL and no final answer
    to the INVITE, so that the call stays abandoned (its 487 awaited) for --wait seconds; the
    CANCEL's arrival written to the folder (callee.cancelled)."""
    s = udp(a.port)
    until = time.monotonic() + a.wait
    while True:
        msg, _ = recv(s, until)
        if msg is None:
            return None if os.path.exists(os.path.join(a.dir, "callee.cancelled")) else \
                "callee: no CANCEL"
        say("callee", "<", msg)
        if first(msg).startswith("CANCEL "):
            ok = response(msg, "200 OK")
            s.sendto(ok.encode(), via_addr(msg))
            say("callee", ">", ok)
            save(a.dir, "callee.cancelled", msg)


def caller_cancel(a):
    s = udp(a.port)
    host, _, port = a.to.partition(":")
    cancel = hop_request("CANCEL", load(a.dir, "caller.invite"))
    dest = (host, int(port))
    until, wait = time.monotonic() + 10, T1
    while True:
        s.sendto(cancel.encode(), dest)
        say("caller", ">", cancel)
        msg, _ = recv(s, min(until, time.monotonic() + wait))
        wait = min(2 * wait, T2)
        while msg is not None:
            say("caller", "<", msg)
            if header(msg, "CSeq").endswith("CANCEL") and not first(msg).split()[1].startswith("1"):
                code = first(msg).split()[1]
                return None if code == a.want else f"caller: CANCEL answered {code}, want {a.want}"
            msg, _ = recv(s, min(until, time.monotonic() + wait))
        if time.monotonic() >= until:
            return "caller: no answer to the CANCEL"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("step", choices=["callee-ring", "caller", "callee-answer", "callee-hold",
                                    "caller-cancel"])
    p.add_argument("--dir", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--to", default="127.0.0.1:5060")
    p.add_argument("--wait", type=int, default=12, help="seconds the callee waits for ACK and BYE")
    p.add_argument("--want", default="481", help="the CANCEL's answer the caller must get")
    a = p.parse_args()
    step = {"callee-ring": callee_ring, "caller": caller, "callee-answer": callee_answer,
            "callee-hold": callee_hold, "caller-cancel": caller_cancel}[a.step]
    failed = step(a)
    if failed:
        print(f"FAILED: {failed}", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
