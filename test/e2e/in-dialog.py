#!/usr/bin/env python3
"""Requests inside a call and a REFER outside one, as real clients send them (in-dialog.sh):

    in-dialog.py <trace file> <charging records file>

user1 (port 5080) calls user2 (5082) through the originating and the terminating side of the
S-CSCF; each side then sends requests inside the call along the route set it learnt (RFC 3261
12.2.1.1): INFO, then MESSAGE (text/plain), OPTIONS, NOTIFY of the package "refer" with a sipfrag
and NOTIFY of the package "dialog", each way. Every one must reach the other end with its
method, Event and body, be answered 200 there and the 200 reach the sender, and get what an
INFO gets on its way: the same headers added and the same charging records (none).

Then a blind transfer (RFC 5589): user2 REFERs user1 to user3 (5084) inside the call, user1
answers 202, reports "SIP/2.0 100 Trying" in a NOTIFY, calls user3 through the S-CSCF (ringing,
answered), reports "SIP/2.0 200 OK" in the final NOTIFY; each NOTIFY must reach user2 and its 200
user1; user2 hangs up. Last, a REFER outside a dialog from user1 to user2 must reach user2 and its
202 reach user1. The first line of each message is printed.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (Client, answer, first, header, headers, originating, request,  # noqa: E402
                    response, sdp, uri_addr, via_addr)

PID = os.getpid()
out = open(sys.argv[1], "w")
records_file = sys.argv[2]
failed = []


def records():
    """The charging records VARA logged so far, once no more came for half a second (VARA logs
    what reaches it after the message that made it)."""
    def read():
        try:
            with open(records_file) as f:
                return [line.rstrip("\n") for line in f if line.startswith("cdr ")]
        except OSError:
            return []
    got = read()
    for _ in range(20):
        time.sleep(0.5)
        now = read()
        if now == got:
            break
        got = now
    return got


def show(who, arrow, text):
    print(f"  {who} {arrow} {first(text)}", flush=True)


def check(ok, what):
    if not ok:
        failed.append(what)
        print(f"  FAILED: {what}", flush=True)


def names(text):
    return {h.partition(":")[0].strip().lower()
            for h in text.split("\r\n\r\n", 1)[0].split("\r\n")[1:]}


def body_of(text):
    return text.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in text else ""


def with_body(text, ctype, body):
    """text, a request without a body, given body of type ctype."""
    head = text[:-len("Content-Length: 0\r\n\r\n")]
    return head + f"Content-Type: {ctype}\r\nContent-Length: {len(body)}\r\n\r\n{body}"


class Side:
    """One end of a dialog: what it sends in the dialog and where."""

    def __init__(self, name, client, user, port, call_id, local, remote, target, routes):
        self.name, self.client, self.user, self.port = name, client, user, port
        self.call_id, self.local, self.remote = call_id, local, remote
        self.target, self.routes = target, routes
        self.cseq = 1

    def send(self, method, extra="", ctype="", body="", cseq=None):
        if cseq is None:
            self.cseq += 1
            cseq = self.cseq
        text = request(method, self.target,
                       f"SIP/2.0/UDP 127.0.0.1:{self.port};branch=z9hG4bK{method.lower()}"
                       f"{self.name}{cseq}{self.call_id.split('@')[0]}",
                       self.routes, self.local, self.remote, self.call_id, cseq,
                       f"Contact: <sip:{self.user}@127.0.0.1:{self.port}>\r\n" + extra,
                       route_after="Max-Forwards")
        if body:
            text = with_body(text, ctype, body)
        self.client.send(text, uri_addr(self.routes[0])[1])
        show(self.name, "->", text)
        return text

    def reply(self, req, status, extra="", body=""):
        text = answer(req, status, "", extra, body)
        self.client.send(text, via_addr(req)[1])
        show(self.name, "->", text)
        return text


def request_at(client, who, method, subject, wait=10):
    """The request method with the Subject subject, arriving at client."""
    got = client.expect(f"the {method} ({subject}) at {who}",
                        lambda t: first(t).startswith(method + " ") and
                        header(t, "Subject") == subject, wait)
    show(who, "<-", got)
    return got


def answer_to(side, sent, wait=10):
    """The final answer to the request sent by side."""
    method = header(sent, "CSeq").split()[1]
    num = header(sent, "CSeq").split()[0]
    got = side.client.expect(f"the answer to {side.name}'s {method}",
                             lambda t: response(method, side.call_id)(t) and
                             header(t, "CSeq").split()[0] == num, wait)
    show(side.name, "<-", got)
    return got


def call(caller, callee, cuser, euser, cport, eport, tag, ring=False):
    """cuser calls euser through both sides of the S-CSCF; the two ends of the answered call."""
    cid = f"in-dialog-{tag}-{PID}@127.0.0.1"
    ftag = f"f{tag}{PID}"
    inv = originating("INVITE", cuser, euser, cport, f"z9hG4bKinv{tag}{PID}", ftag, cid,
                      sdp(cuser), "application/sdp")
    caller.send(inv, 5060)
    show(cuser, "->", inv)
    got = callee.expect(f"the INVITE at {euser}", lambda t: first(t).startswith("INVITE "))
    show(euser, "<-", got)
    ttag = f"t{tag}{PID}"
    contact = f"Contact: <sip:{euser}@127.0.0.1:{eport}>\r\n"
    if ring:
        text = answer(got, "180 Ringing", ttag, contact)
        callee.send(text, via_addr(got)[1])
        show(euser, "->", text)
        r = caller.expect(f"the 180 at {cuser}", lambda t: first(t).startswith("SIP/2.0 180"))
        show(cuser, "<-", r)
    text = answer(got, "200 OK", ttag, contact + "Content-Type: application/sdp\r\n",
                  sdp(euser, 6002))
    callee.send(text, via_addr(got)[1])
    show(euser, "->", text)
    ok = caller.expect(f"the 200 to the INVITE at {cuser}",
                       lambda t: response("INVITE", cid)(t))
    show(cuser, "<-", ok)
    if not first(ok).startswith("SIP/2.0 200"):
        sys.exit(f"FAILED: the INVITE to {euser} answered {first(ok)}")
    # The caller's route set is the 200's Record-Route reversed, the callee's the INVITE's.
    a = Side(cuser, caller, cuser, cport, cid, header(inv, "From"), header(ok, "To"),
             header(ok, "Contact").strip("<>").split(">")[0],
             list(reversed(headers(ok, "Record-Route"))))
    b = Side(euser, callee, euser, eport, header(got, "Call-ID"), header(got, "To") + f";tag={ttag}",
             header(got, "From"), header(got, "Contact").strip("<>").split(">")[0],
             headers(got, "Record-Route"))
    a.send("ACK", cseq=1)
    got = callee.expect(f"the ACK at {euser}", lambda t: first(t).startswith("ACK "))
    show(euser, "<-", got)
    return a, b


def relay(src, dst, method, extra="", ctype="", body="", step=""):
    """src sends the request inside the call; dst must get it as sent and answer 200, and src
    the 200. What the S-CSCF added on the way (header names) is returned."""
    subject = f"{step} {src.name}"
    sent = src.send(method, f"Subject: {subject}\r\n" + extra, ctype, body)
    got = request_at(dst.client, dst.name, method, subject)
    for name in ("Event", "Subscription-State", "Content-Type"):
        check(header(got, name) == header(sent, name),
              f"{method} {src.name}->{dst.name}: {name} {header(got, name)!r}")
    check(body_of(got) == body_of(sent), f"{method} {src.name}->{dst.name}: body changed")
    dst.reply(got, "200 OK")
    ok = answer_to(src, sent)
    check(first(ok).startswith("SIP/2.0 200"),
          f"{method} {src.name}->{dst.name} answered {first(ok)} (the 200 not relayed back)")
    return names(got) - names(sent)


def main():
    u1, u2, u3 = Client(out, 5080), Client(out, 5082), Client(out, 5084)
    a, b = call(u1, u2, "user1", "user2", 5080, 5082, "c")

    # INFO is relayed today: what it gets on the way is what every request in the call gets.
    before = len(records())
    info_added = relay(a, b, "INFO", step="info")
    relay(b, a, "INFO", step="info")
    info_records = len(records()) - before
    print(f"INFO each way: added {sorted(info_added)}, {info_records} charging records")

    frag = "SIP/2.0 100 Trying\r\n"
    dialog = ('<?xml version="1.0"?>\r\n<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info"'
              ' version="0" state="full" entity="sip:user1@home.test"/>\r\n')
    table = [
        ("MESSAGE", "", "text/plain", "hello inside the call"),
        ("OPTIONS", "Accept: application/sdp\r\n", "", ""),
        ("NOTIFY", "Event: refer\r\nSubscription-State: active;expires=60\r\n",
         "message/sipfrag;version=2.0", frag),
        ("NOTIFY", "Event: dialog\r\nSubscription-State: active;expires=600\r\n",
         "application/dialog-info+xml", dialog),
    ]
    before = len(records())
    for i, (method, extra, ctype, body) in enumerate(table):
        for src, dst in ((a, b), (b, a)):
            added = relay(src, dst, method, extra, ctype, body, step=f"t{i}")
            check(added == info_added,
                  f"{method} {src.name}->{dst.name}: added {sorted(added)}, INFO {sorted(info_added)}")
        event = extra.split("\r\n")[0] if extra.startswith("Event") else ""
        print(f"{method} {event}".rstrip() + ": relayed each way, 200 back")
    # Each row went both ways, as the INFOs did.
    got = len(records()) - before
    check(got == len(table) * info_records,
          f"{got} charging records for {2 * len(table)} requests in the call, "
          f"{info_records} for 2 INFOs")

    # Blind transfer: user2 refers user1 to user3 inside the call.
    refer = b.send("REFER", "Subject: transfer\r\nRefer-To: <sip:user3@home.test>\r\n"
                   "Referred-By: <sip:user2@home.test>\r\n")
    got = request_at(u1, "user1", "REFER", "transfer")
    check(header(got, "Refer-To") == "<sip:user3@home.test>", "REFER: Refer-To changed")
    a.reply(got, "202 Accepted", "Contact: <sip:user1@127.0.0.1:5080>\r\n")
    ok = answer_to(b, refer)
    check(first(ok).startswith("SIP/2.0 202"), f"REFER answered {first(ok)}")
    sent = a.send("NOTIFY", "Subject: trying\r\nEvent: refer\r\n"
                  "Subscription-State: active;expires=60\r\n",
                  "message/sipfrag;version=2.0", "SIP/2.0 100 Trying\r\n")
    got = request_at(u2, "user2", "NOTIFY", "trying")
    check(body_of(got) == "SIP/2.0 100 Trying\r\n", "the first NOTIFY's sipfrag changed")
    b.reply(got, "200 OK")
    check(first(answer_to(a, sent)).startswith("SIP/2.0 200"), "the first NOTIFY's 200 lost")
    c, d = call(u1, u3, "user1", "user3", 5080, 5084, "x", ring=True)
    sent = a.send("NOTIFY", "Subject: done\r\nEvent: refer\r\n"
                  "Subscription-State: terminated;reason=noresource\r\n",
                  "message/sipfrag;version=2.0", "SIP/2.0 200 OK\r\n")
    got = request_at(u2, "user2", "NOTIFY", "done")
    check(body_of(got) == "SIP/2.0 200 OK\r\n", "the final NOTIFY's sipfrag changed")
    b.reply(got, "200 OK")
    check(first(answer_to(a, sent)).startswith("SIP/2.0 200"), "the final NOTIFY's 200 lost")
    bye = b.send("BYE", "Subject: hang-up\r\n")
    got = request_at(u1, "user1", "BYE", "hang-up")
    a.reply(got, "200 OK")
    check(first(answer_to(b, bye)).startswith("SIP/2.0 200"), "user2's BYE unanswered")
    print("transfer: REFER 202, NOTIFY 100 Trying 200, user1 called user3 (180, 200), "
          "NOTIFY 200 OK 200, user2's BYE 200")
    bye = c.send("BYE", "Subject: end\r\n")
    got = request_at(u3, "user3", "BYE", "end")
    d.reply(got, "200 OK")
    answer_to(c, bye)

    # A REFER outside a dialog: relayed to its target, its 202 back to the referrer.
    cid = f"in-dialog-refer-{PID}@127.0.0.1"
    refer = originating("REFER", "user1", "user2", 5080, f"z9hG4bKrefer{PID}", f"r{PID}", cid, "",
                        "text/plain", extra="Refer-To: <sip:user3@home.test>\r\n")
    refer = refer.replace("Content-Type: text/plain\r\n", "")
    u1.send(refer, 5060)
    show("user1", "->", refer)
    got = u2.expect("the REFER at user2", lambda t: first(t).startswith("REFER ") and
                    header(t, "Call-ID") == cid)
    show("user2", "<-", got)
    check(header(got, "Refer-To") == "<sip:user3@home.test>", "REFER outside: Refer-To changed")
    # As a SUBSCRIBE of another package: not record-routed, the subscription's NOTIFYs go
    # between its ends.
    check(not headers(got, "Record-Route"), "REFER outside: record-routed")
    text = answer(got, "202 Accepted", f"r2{PID}", "Contact: <sip:user2@127.0.0.1:5082>\r\n")
    u2.send(text, via_addr(got)[1])
    show("user2", "->", text)
    ok = u1.expect("the answer to the REFER outside a dialog", response("REFER", cid))
    show("user1", "<-", ok)
    check(first(ok).startswith("SIP/2.0 202"), f"the REFER outside a dialog got {first(ok)}")
    print(f"REFER outside a dialog: reached user2, {first(ok)} at user1")
    if failed:
        sys.exit("FAILED: " + "; ".join(failed))
    print("in-dialog: every request relayed both ways and answered")


if __name__ == "__main__":
    main()
