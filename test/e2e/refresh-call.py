#!/usr/bin/env python3
"""Calls that cross a refresh of their callee's or their caller's registration.

    refresh-call.py --to 127.0.0.1:5070 --user user1 --peer user3 [--rounds 10]

Both users register (as through a P-CSCF). The application server of --user's REGISTER iFC is
this script on 127.0.0.1:5090: the third-party REGISTER of each refresh is held unanswered
while a call is made, so that every call finds the refresh still waiting. Each round, --user
refreshes (same Call-ID, next CSeq) and, once its third-party REGISTER arrives, --peer calls it
(the callee's refresh) or it calls --peer (the caller's refresh); the called UA answers 486 and
the caller's final answer is noted; then the server answers 200 and the refresh must get its
200. Prints one line

    refresh-call rounds R callee-reached A caller-reached B finals S:N ... refreshes-ok K

(reached: the INVITE came to the called UA), two calls a second. Exit 1 when something is
missing.
"""
import argparse
import os
import select
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (answer, first, header, hop_request, originating, register,  # noqa: E402
                    sdp, udp)


class Ua:
    def __init__(self, user, dest):
        self.user = user
        self.sock = udp(0)
        self.port = self.sock.getsockname()[1]
        self.dest = dest
        self.kept = []

    def send(self, text, to=None):
        self.sock.sendto(text.encode(), to or self.dest)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--to", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--peer", required=True)
    ap.add_argument("--rounds", type=int, default=10)
    a = ap.parse_args()
    host, port = a.to.rsplit(":", 1)
    dest = (host, int(port))
    pid = os.getpid()
    me, peer = Ua(a.user, dest), Ua(a.peer, dest)
    server = udp(5090)
    socks = {me.sock: me, peer.sock: peer, server: None}
    got = []  # (socket, text, source)

    def pump(until):
        while time.monotonic() < until:
            ready, _, _ = select.select(list(socks), [], [], until - time.monotonic())
            for s in ready:
                data, src = s.recvfrom(65535)
                got.append((s, data.decode(errors="replace"), src))
            if ready:
                return

    def wait(s, want, what, secs=10):
        until = time.monotonic() + secs
        while True:
            for i, (t, text, src) in enumerate(got):
                if t is s and want(text):
                    del got[i]
                    return text, src
            if time.monotonic() >= until:
                sys.exit(f"FAILED: no {what}")
            pump(until)

    def final(cid, method):
        return lambda t: (first(t).startswith("SIP/2.0 ") and not first(t).startswith("SIP/2.0 1")
                          and header(t, "Call-ID") == cid and header(t, "CSeq").endswith(method))

    def reg(ua, cseq):
        text = register(ua.user, ua.port, f"z9hG4bKrc{pid}{ua.user}{cseq}", "rc", f"rc-{pid}-{ua.user}",
                        f"rc-{pid}", algorithm=False)
        return text.replace("CSeq: 1 REGISTER", f"CSeq: {cseq} REGISTER")

    def as_register():
        return lambda t: first(t).startswith("REGISTER ")

    # Both register; the server accepts the first registration's third-party REGISTER.
    for ua in (me, peer):
        ua.send(reg(ua, 1))
        if ua is me:
            text, src = wait(server, as_register(), "third-party REGISTER of the registration")
            server.sendto(answer(text, "200 OK", "as").encode(), src)
        text, _ = wait(ua.sock, final(f"rc-{pid}-{ua.user}", "REGISTER"), f"answer to {ua.user}'s REGISTER")
        if not first(text).startswith("SIP/2.0 200"):
            sys.exit(f"FAILED: {ua.user}'s REGISTER: {first(text)}")
    reached = {"callee": 0, "caller": 0}
    finals = {}
    refreshed = 0
    cseq = 1
    for r in range(a.rounds):
        for case in ("callee", "caller"):
            cseq += 1
            me.send(reg(me, cseq))
            held, hsrc = wait(server, as_register(), f"third-party REGISTER of refresh {cseq}")
            caller, callee = (peer, me) if case == "callee" else (me, peer)
            cid = f"rc-call-{pid}-{r}-{case}"
            caller.send(originating("INVITE", caller.user, callee.user, caller.port,
                                    f"z9hG4bKrci{pid}{r}{case}", "rci", cid, sdp(caller.user),
                                    "application/sdp", route=a.to))
            # The called UA answers what comes to it; the caller takes its final answer.
            deadline = time.monotonic() + 10
            answered = None
            while answered is None and time.monotonic() < deadline:
                pump(deadline)
                for i, (t, text, src) in enumerate(got):
                    if t is callee.sock and first(text).startswith("INVITE ") and header(text, "Call-ID") != "":
                        del got[i]
                        reached[case] += 1
                        callee.send(answer(text, "486 Busy Here", "busy"), src)
                        break
                for i, (t, text, src) in enumerate(got):
                    if t is caller.sock and final(cid, "INVITE")(text):
                        del got[i]
                        answered = text
                        break
            if answered is None:
                sys.exit(f"FAILED: no final answer to the INVITE of round {r} ({case}'s refresh)")
            code = first(answered).split()[1]
            finals[code] = finals.get(code, 0) + 1
            caller.send(hop_request("ACK", caller_invite(caller, callee, cid, r, case, pid, a.to),
                                    header(answered, "To")))
            # The server accepts: the refresh gets its answer.
            server.sendto(answer(held, "200 OK", "as").encode(), hsrc)
            text, _ = wait(me.sock, final(f"rc-{pid}-{me.user}", "REGISTER"), f"answer to refresh {cseq}")
            refreshed += first(text).startswith("SIP/2.0 200")
            # Two calls a second: the lab's call rate limit stays far.
            pump(time.monotonic() + 0.5)
    print(f"refresh-call rounds {a.rounds} callee-reached {reached['callee']} caller-reached "
          f"{reached['caller']} finals "
          + " ".join(f"{k}:{v}" for k, v in sorted(finals.items()))
          + f" refreshes-ok {refreshed}", flush=True)


def caller_invite(caller, callee, cid, r, case, pid, route):
    """The INVITE the caller sent (for its ACK)."""
    return originating("INVITE", caller.user, callee.user, caller.port, f"z9hG4bKrci{pid}{r}{case}",
                       "rci", cid, sdp(caller.user), "application/sdp", route=route)


if __name__ == "__main__":
    main()
