#!/usr/bin/env python3
"""Requests still pending when a call ends, and CANCELs inside a call (pending-at-end.sh):

    pending-at-end.py <trace file> <charging records file>

user1 (port 5080) calls user2 (5082) through both sides of the S-CSCF, once per row below.

A BYE crossing a re-INVITE, each way: one end sends a re-INVITE, the other gets it and hangs up
(BYE) before answering; the BYE is answered 200; the end that got the re-INVITE answers it 487,
after the BYE's 200 reached it or before its BYE was answered. The re-INVITE's sender must get
487 as its final answer (RFC 3261 15.1.2: the request still pending when its dialog ends), and
the 487 of the other end must be ACKed by the S-CSCF (17.1.1.3).

A CANCEL of a re-INVITE (each way) is answered 200 and reaches the other end, whose 487 comes
back and is ACKed; a CANCEL of a MESSAGE is answered 200, reaches no one, and the MESSAGE's own
200 still comes back (9.2, 16.10). Each cell has one outcome.
"""
import importlib.util
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
spec = importlib.util.spec_from_file_location("in_dialog", os.path.join(here, "in-dialog.py"))
d = importlib.util.module_from_spec(spec)
spec.loader.exec_module(d)
from sipmsg import Client, cseq_num, first, header, hop_request, sdp  # noqa: E402

check, show = d.check, d.show


def at(side, method, sent, wait=10):
    """The request method side gets for the one sent: by its Subject, or for a CANCEL (which
    the S-CSCF builds) by the CSeq number of the request sent there."""
    def want(t):
        if not first(t).startswith(method + " ") or header(t, "Call-ID") != side.call_id:
            return False
        if method == "CANCEL":
            return cseq_num(t) == cseq_num(sent)
        return header(t, "Subject") == header(sent, "Subject")
    got = side.client.expect(f"the {method} at {side.name}", want, wait)
    show(side.name, "<-", got)
    return got


def final(side, sent, wait=10):
    """The final answer side gets to its request sent."""
    method = header(sent, "CSeq").split()[1]
    got = side.client.expect(f"the final answer to {side.name}'s {method}",
                             lambda t: first(t).startswith("SIP/2.0 ") and
                             not first(t).startswith("SIP/2.0 1") and
                             header(t, "Call-ID") == side.call_id and
                             header(t, "CSeq") == header(sent, "CSeq"), wait)
    show(side.name, "<-", got)
    return got


def ack_at(side, answered, wait=10):
    """The ACK side gets for its non-2xx answer to the request answered."""
    got = side.client.expect(f"the ACK of {side.name}'s answer",
                             lambda t: first(t).startswith("ACK ") and
                             header(t, "Call-ID") == side.call_id and
                             cseq_num(t) == cseq_num(answered), wait, must=False)
    if got is not None:
        show(side.name, "<-", got)
    return got


def ack(side, req, ans):
    """side ACKs the non-2xx answer ans to its request req, as a UA does."""
    text = hop_request("ACK", req, to=header(ans, "To"), route_after="Max-Forwards")
    side.client.send(text, d.uri_addr(side.routes[0])[1])
    show(side.name, "->", text)


def crossing(a, b, sender, late, what):
    """sender (a or b) sends a re-INVITE; the other end hangs up before answering it, then
    answers it 487 after (late) or before its BYE is answered."""
    other = b if sender is a else a
    reinv = sender.send("INVITE", f"Subject: {what}\r\n", "application/sdp",
                        sdp(sender.user, 6100))
    got = at(other, "INVITE", reinv)
    bye = other.send("BYE", f"Subject: {what}\r\n")
    bye_at = at(sender, "BYE", bye)
    if late:
        sender.reply(bye_at, "200 OK")
        check(first(final(other, bye)).startswith("SIP/2.0 200"), f"{what}: BYE not answered 200")
        other.reply(got, "487 Request Terminated")
    else:
        other.reply(got, "487 Request Terminated")
        sender.reply(bye_at, "200 OK")
        check(first(final(other, bye)).startswith("SIP/2.0 200"), f"{what}: BYE not answered 200")
    ans = final(sender, reinv)
    check(first(ans).startswith("SIP/2.0 487"), f"{what}: re-INVITE answered {first(ans)}")
    ack(sender, reinv, ans)
    check(ack_at(other, got) is not None, f"{what}: the 487 to the re-INVITE not ACKed")
    print(f"{what}: re-INVITE {first(ans)}, the other end's 487 ACKed")


def cancel_reinvite(a, b, sender, what):
    """sender's re-INVITE is cancelled once the other end rang; the call goes on."""
    other = b if sender is a else a
    reinv = sender.send("INVITE", f"Subject: {what}\r\n", "application/sdp",
                        sdp(sender.user, 6200))
    got = at(other, "INVITE", reinv)
    other.reply(got, "180 Ringing")
    cancel = hop_request("CANCEL", reinv, route_after="Max-Forwards")
    sender.client.send(cancel, d.uri_addr(sender.routes[0])[1])
    show(sender.name, "->", cancel)
    ok = final(sender, cancel)
    check(first(ok).startswith("SIP/2.0 200"), f"{what}: CANCEL answered {first(ok)}")
    got_cancel = at(other, "CANCEL", got)
    other.reply(got_cancel, "200 OK")
    other.reply(got, "487 Request Terminated")
    ans = final(sender, reinv)
    check(first(ans).startswith("SIP/2.0 487"), f"{what}: re-INVITE answered {first(ans)}")
    ack(sender, reinv, ans)
    check(ack_at(other, got) is not None, f"{what}: the 487 not ACKed")
    print(f"{what}: CANCEL {first(ok)}, re-INVITE {first(ans)}")


def cancel_message(a, b, what):
    """a's MESSAGE is cancelled: 200 from the S-CSCF, the MESSAGE goes on to b's 200."""
    msg = a.send("MESSAGE", "Subject: cancelled\r\n", "text/plain", "hi")
    got = at(b, "MESSAGE", msg)
    cancel = hop_request("CANCEL", msg, route_after="Max-Forwards")
    a.client.send(cancel, d.uri_addr(a.routes[0])[1])
    show(a.name, "->", cancel)
    ok = final(a, cancel)
    check(first(ok).startswith("SIP/2.0 200"), f"{what}: CANCEL answered {first(ok)}")
    none = b.client.expect("no CANCEL at user2", lambda t: first(t).startswith("CANCEL "), 1.5,
                           must=False)
    check(none is None, f"{what}: the CANCEL reached {b.name}")
    b.reply(got, "200 OK")
    ans = final(a, msg)
    check(first(ans).startswith("SIP/2.0 200"), f"{what}: MESSAGE answered {first(ans)}")
    print(f"{what}: CANCEL {first(ok)}, MESSAGE {first(ans)}")


def main():
    u1, u2 = Client(d.out, 5080), Client(d.out, 5082)
    rows = [("caller's re-INVITE, callee's BYE, 487 after the BYE's 200", "a", True),
            ("caller's re-INVITE, callee's BYE, 487 before it", "a", False),
            ("callee's re-INVITE, caller's BYE, 487 after the BYE's 200", "b", True),
            ("callee's re-INVITE, caller's BYE, 487 before it", "b", False)]
    for n, (what, who, late) in enumerate(rows):
        a, b = d.call(u1, u2, "user1", "user2", 5080, 5082, f"x{n}")
        crossing(a, b, a if who == "a" else b, late, what)
    a, b = d.call(u1, u2, "user1", "user2", 5080, 5082, "cx")
    cancel_reinvite(a, b, a, "caller's re-INVITE cancelled")
    cancel_reinvite(a, b, b, "callee's re-INVITE cancelled")
    cancel_message(a, b, "caller's MESSAGE cancelled")
    bye = a.send("BYE", "Subject: end\r\n")
    b.reply(at(b, "BYE", bye), "200 OK")
    final(a, bye)
    if d.failed:
        sys.exit("FAILED: " + "; ".join(d.failed))
    print("pending-at-end: every pending request answered, every late 487 ACKed")


if __name__ == "__main__":
    main()
