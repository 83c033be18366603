#!/usr/bin/env python3
"""One call of a registered caller to a callee whose UA listens on its registered port
(takeover-window.sh, call):

    window-call.py --to 127.0.0.1:5070 --caller load0 --callee load1 --callee-port 5111 [--while-window]

--while-window: the callee is not yet known to the S-CSCF; the INVITE's final answer is printed
as "during the window: <status> retry-after <value>" (ACKed; "none" without an answer in 20 s),
and anything that reaches the callee is answered 486. Otherwise the callee answers 200, the
caller ACKs it and hangs up: "after the window: 200 acked bye <status of the BYE's answer>", or
the status the INVITE got instead. Each message is traced to --trace (none by default).
"""
import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (Client, answer, first, header, headers, hop_request, originating,  # noqa: E402
                    request, response, sdp, uri_addr, via_addr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--to", required=True)
    ap.add_argument("--caller", required=True)
    ap.add_argument("--callee", required=True)
    ap.add_argument("--callee-port", type=int, required=True)
    ap.add_argument("--while-window", action="store_true")
    ap.add_argument("--trace", default=os.devnull)
    a = ap.parse_args()
    route = a.to
    dest = int(a.to.rsplit(":", 1)[1])
    pid = os.getpid()
    trace = open(a.trace, "w")
    caller = Client(trace)
    callee = Client(trace, a.callee_port)
    cid = f"window-call-{pid}@127.0.0.1"
    inv = originating("INVITE", a.caller, a.callee, caller.port, f"z9hG4bKwc{pid}", f"wc{pid}", cid,
                      sdp(a.caller), "application/sdp", route=route)
    label = "during the window" if a.while_window else "after the window"
    final = None
    got = None
    until = time.monotonic() + 20
    sent = 0.0
    heard = False  # a provisional answer came: the INVITE is not sent again
    while final is None and time.monotonic() < until:
        # The INVITE again while nothing came back, as a UA over UDP does.
        if not heard and got is None and time.monotonic() - sent >= 2:
            caller.send(inv, dest)
            sent = time.monotonic()
        text = callee.receive("at the callee", 0.05)
        if text is not None and first(text).startswith("INVITE "):
            got = text
            if a.while_window:
                callee.send(answer(text, "486 Busy Here", "busy"), via_addr(text)[1])
            else:
                contact = f"Contact: <sip:{a.callee}@127.0.0.1:{a.callee_port}>\r\n"
                callee.send(answer(text, "200 OK", "ok", contact + "Content-Type: application/sdp\r\n",
                                   sdp(a.callee, 6002)), via_addr(text)[1])
        text = caller.receive("at the caller", 0.05)
        if text is not None and response("INVITE", cid)(text):
            final = text
        elif text is not None and first(text).startswith("SIP/2.0 1"):
            heard = True
    if final is None:
        print(f"{label}: none", flush=True)
        return
    status = first(final).split()[1]
    if not status.startswith("2"):
        caller.send(hop_request("ACK", inv, header(final, "To")), dest)
        retry = header(final, "Retry-After") or "-"
        print(f"{label}: {status} retry-after {retry}", flush=True)
        return
    # The caller's route set is the 200's Record-Route reversed; its ACK and BYE go to the callee's
    # Contact along it.
    routes = list(reversed(headers(final, "Record-Route")))
    target = header(final, "Contact").strip("<>").split(">")[0]
    to = routes and uri_addr(routes[0])[1] or uri_addr(target)[1]

    def in_dialog(method, cseq):
        return request(method, target, f"SIP/2.0/UDP 127.0.0.1:{caller.port};branch=z9hG4bKwc{method}{pid}",
                       routes, header(inv, "From"), header(final, "To"), cid, cseq,
                       f"Contact: <sip:{a.caller}@127.0.0.1:{caller.port}>\r\n", route_after="Max-Forwards")

    caller.send(in_dialog("ACK", 1), to)
    ack = callee.expect("the ACK at the callee", lambda t: first(t).startswith("ACK "), 10, must=False)
    caller.send(in_dialog("BYE", 2), to)
    bye = callee.expect("the BYE at the callee", lambda t: first(t).startswith("BYE "), 10, must=False)
    if bye is not None:
        callee.send(answer(bye, "200 OK"), via_addr(bye)[1])
    done = caller.expect("the answer to the BYE", response("BYE", cid), 10, must=False)
    print(f"{label}: {status} {'acked' if ack else 'not-acked'} bye "
          f"{first(done).split()[1] if done else 'none'}", flush=True)


if __name__ == "__main__":
    main()
