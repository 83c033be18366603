#!/usr/bin/env python3
"""Early dialogs as real clients use them (early-dialog.sh):

    early-dialog.py <trace file> <charging records file>

user1 (port 5080) calls user2 (5082) through the originating and the terminating side of the
S-CSCF. A call with preconditions (RFC 3312): a reliable 183 (RFC 3262), the caller's PRACK,
an UPDATE from the caller and one from the callee (RFC 3311) in the early dialog, then INFO,
MESSAGE, NOTIFY and OPTIONS each way in it, then an unreliable 180, the 200 and the ACK, and
the caller's BYE: every request must reach the other end and its 200 come back to its sender.

Then a second call rings (180 with a To tag) and the caller sends BYE on the early dialog (RFC
3261 15): the BYE must reach the callee and its 200 the caller; the callee ends its INVITE with
487, which must reach the caller (and is acknowledged hop by hop); each side's charging is closed
(an attempt and a 487 each, no start); a request in that dialog then gets 481. The callee's BYE on an early dialog, which RFC 3261 15 forbids, gets 400.
"""
import importlib.util
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
spec = importlib.util.spec_from_file_location("in_dialog", os.path.join(here, "in-dialog.py"))
d = importlib.util.module_from_spec(spec)
spec.loader.exec_module(d)
from sipmsg import (Client, answer, first, header, headers, hop_request,  # noqa: E402
                    originating, response, sdp, via_addr)

PID = d.PID
check, show, Side = d.check, d.show, d.Side
PRECOND = ("a=curr:qos local none\r\na=curr:qos remote none\r\n"
           "a=des:qos mandatory local sendrecv\r\na=des:qos mandatory remote sendrecv\r\n")


def offer(user, port=6000):
    return sdp(user, port) + PRECOND


def final(side, sent, wait=10):
    """The final answer to sent, provisional ones skipped."""
    num, method = header(sent, "CSeq").split()
    got = side.client.expect(f"the final answer to {side.name}'s {method}",
                             lambda t: response(method, side.call_id)(t) and
                             header(t, "CSeq").split()[0] == num and
                             not first(t).startswith("SIP/2.0 1"), wait)
    show(side.name, "<-", got)
    return got


def relay(src, dst, method, step, extra="", ctype="", body=""):
    """src sends method in the early dialog: dst gets it and answers 200, src gets the 200."""
    subject = f"{step} {src.name}"
    sent = src.send(method, f"Subject: {subject}\r\n" + extra, ctype, body)
    got = d.request_at(dst.client, dst.name, method, subject)
    dst.reply(got, "200 OK")
    ok = final(src, sent)
    check(first(ok).startswith("SIP/2.0 200"), f"{step}: {method} {src.name}->{dst.name} "
          f"answered {first(ok)}")
    return got


def ring(u1, u2, tag, status, extra=""):
    """user1 calls user2; user2 answers status with a To tag. The INVITE sent, the INVITE
    received, the provisional response at user1 and the To tag."""
    cid = f"early-{tag}-{PID}@127.0.0.1"
    inv = originating("INVITE", "user1", "user2", 5080, f"z9hG4bK{tag}{PID}", f"f{tag}{PID}", cid,
                      offer("user1"), "application/sdp",
                      extra="Supported: 100rel, precondition\r\n")
    u1.send(inv, 5060)
    show("user1", "->", inv)
    got = u2.expect(f"the INVITE {tag} at user2", lambda t: first(t).startswith("INVITE ") and
                    header(t, "Call-ID") == cid)
    show("user2", "<-", got)
    ttag = f"t{tag}{PID}"
    text = answer(got, status, ttag, "Contact: <sip:user2@127.0.0.1:5082>\r\n" + extra +
                  "Content-Type: application/sdp\r\n", offer("user2", 6002))
    u2.send(text, via_addr(got)[1])
    show("user2", "->", text)
    code = status.split()[0]
    r = u1.expect(f"the {code} {tag} at user1", lambda t: first(t).startswith("SIP/2.0 " + code)
                  and header(t, "Call-ID") == cid)
    show("user1", "<-", r)
    return inv, got, r, ttag


def sides(u1, u2, inv, got, r, ttag):
    """The two ends of the early dialog: the caller's route set is the 1xx's Record-Route
    reversed, the callee's the INVITE's (RFC 3261 12.1)."""
    a = Side("user1", u1, "user1", 5080, header(inv, "Call-ID"), header(inv, "From"),
             header(r, "To"), "sip:user2@127.0.0.1:5082",
             list(reversed(headers(r, "Record-Route"))))
    b = Side("user2", u2, "user2", 5082, header(got, "Call-ID"),
             header(got, "To") + f";tag={ttag}", header(got, "From"),
             header(got, "Contact").strip("<>").split(">")[0], headers(got, "Record-Route"))
    # The next request of each end goes past the INVITE's CSeq.
    a.cseq = b.cseq = 10
    return a, b


def preconditions(u1, u2):
    inv, got, r, ttag = ring(u1, u2, "pre", "183 Session Progress",
                             "Require: 100rel, precondition\r\nRSeq: 1\r\n")
    a, b = sides(u1, u2, inv, got, r, ttag)
    check(header(r, "RSeq") == "1", f"the reliable 183 reached the caller without RSeq 1: {r!r}")
    relay(a, b, "PRACK", "prack", f"RAck: 1 {header(inv, 'CSeq').split()[0]} INVITE\r\n")
    relay(a, b, "UPDATE", "update", "Content-Type: application/sdp\r\n")
    relay(b, a, "UPDATE", "update", "Content-Type: application/sdp\r\n")
    dialog = ('<?xml version="1.0"?>\r\n<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info"'
              ' version="0" state="full" entity="sip:user1@home.test"/>\r\n')
    for src, dst in ((a, b), (b, a)):
        relay(src, dst, "INFO", "info")
        relay(src, dst, "MESSAGE", "message", ctype="text/plain", body="early words")
        relay(src, dst, "NOTIFY", "notify", "Event: dialog\r\nSubscription-State: active\r\n",
              "application/dialog-info+xml", dialog)
        relay(src, dst, "OPTIONS", "options")
    print("preconditions: PRACK, UPDATE each way, INFO, MESSAGE, NOTIFY, OPTIONS each way: "
          "every one relayed and answered 200")
    contact = "Contact: <sip:user2@127.0.0.1:5082>\r\n"
    text = answer(got, "180 Ringing", ttag, contact)
    u2.send(text, via_addr(got)[1])
    show("user2", "->", text)
    r = u1.expect("the 180", lambda t: first(t).startswith("SIP/2.0 180") and
                  header(t, "Call-ID") == a.call_id)
    show("user1", "<-", r)
    text = answer(got, "200 OK", ttag, contact)
    u2.send(text, via_addr(got)[1])
    show("user2", "->", text)
    ok = u1.expect("the 200 to the INVITE", lambda t: response("INVITE", a.call_id)(t) and
                   not first(t).startswith("SIP/2.0 1"))
    show("user1", "<-", ok)
    check(first(ok).startswith("SIP/2.0 200"), f"the INVITE with preconditions: {first(ok)}")
    a.send("ACK", cseq=header(inv, "CSeq").split()[0])
    ack = u2.expect("the ACK at user2", lambda t: first(t).startswith("ACK ") and
                    header(t, "Call-ID") == b.call_id)
    show("user2", "<-", ack)
    bye = a.send("BYE", "Subject: bye user1\r\n")
    got = d.request_at(u2, "user2", "BYE", "bye user1")
    b.reply(got, "200 OK")
    check(first(final(a, bye)).startswith("SIP/2.0 200"), "BYE after preconditions")
    print("preconditions: 180, 200, ACK and BYE: the call completed")


def early_bye(u1, u2):
    before = d.records()
    inv, got, r, ttag = ring(u1, u2, "bye", "180 Ringing")
    a, b = sides(u1, u2, inv, got, r, ttag)
    # The callee may not send BYE on an early dialog.
    sent = b.send("BYE", "Subject: early bye user2\r\n")
    g = final(b, sent)
    check(first(g).startswith("SIP/2.0 400"), f"the callee's early BYE: {first(g)}")
    # The caller's BYE ends the early dialog: relayed, answered, the INVITE ends with 487.
    bye = a.send("BYE", "Subject: early bye user1\r\n")
    g = d.request_at(u2, "user2", "BYE", "early bye user1")
    b.reply(g, "200 OK")
    ok = final(a, bye)
    check(first(ok).startswith("SIP/2.0 200"), f"the caller's early BYE: {first(ok)}")
    text = answer(got, "487 Request Terminated", ttag)
    u2.send(text, via_addr(got)[1])
    show("user2", "->", text)
    ack = u2.expect("the ACK to the 487", lambda t: first(t).startswith("ACK ") and
                    header(t, "Call-ID") == b.call_id)
    show("user2", "<-", ack)
    fin = u1.expect("the 487 at user1", lambda t: response("INVITE", a.call_id)(t) and
                    not first(t).startswith("SIP/2.0 1"))
    show("user1", "<-", fin)
    check(first(fin).startswith("SIP/2.0 487"), f"the INVITE after the early BYE: {first(fin)}")
    u1.send(hop_request("ACK", inv, header(fin, "To")), 5060)
    # Charging closed as for any call that ended unanswered: the originating and the terminating
    # side's attempt and their 487, no start.
    kinds = sorted(" ".join(r.split()[2:4]) + (" " + r.split()[7] if "CANCEL" in r else "")
                   for r in d.records()[len(before):] if " EVENT " not in r)
    check(kinds == ["5 ATTEMPT"] * 2 + ["6 CANCEL 487"] * 2,
          f"charging records of the call ended by the early BYE: {kinds}")
    # The branch is over: its dialog takes nothing more.
    sent = a.send("MESSAGE", "Subject: after early bye\r\n")
    g = final(a, sent)
    check(first(g).startswith("SIP/2.0 481"), f"MESSAGE after the early BYE: {first(g)}")
    print("early BYE: the caller's relayed and answered 200, the INVITE 487; the callee's 400")


def main():
    u1, u2 = Client(d.out, 5080), Client(d.out, 5082)
    preconditions(u1, u2)
    early_bye(u1, u2)
    if d.failed:
        sys.exit("FAILED: " + "; ".join(d.failed))
    print("early-dialog: every request answered")


main()
