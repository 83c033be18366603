#!/usr/bin/env python3
"""Requests inside a call in the forms a careless or hostile client sends (in-dialog-edges.sh):

    in-dialog-edges.py <trace file> <charging records file>

With QALM's own Route entry on top, a dialog that is not there (a Call-ID no call has, a forged
context in the entry, a call already hung up) gets 481 and reaches no one. Inside a live call:
a MESSAGE the peer never answers ends with the sender's own timeout (or a 408) and the call goes
on; a CANCEL of a relayed MESSAGE is answered and the MESSAGE still is; a CSeq lower than the
last gets 500; requests crossing each way are both relayed; a re-INVITE, a SUBSCRIBE and a
PUBLISH are relayed, and a 2xx to a SUBSCRIBE without Contact comes back 502; a REFER's NOTIFYs
crossing the BYE get an answer; a MESSAGE in an early dialog gets one. Outside a call an OPTIONS
is answered by QALM itself, with or without To tag; a REFER outside a dialog is relayed whatever
its Refer-To and Event, refused 4xx for a user no one serves, and one with a To tag that matches
no dialog gets 481.
"""
import importlib.util
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
spec = importlib.util.spec_from_file_location("in_dialog", os.path.join(here, "in-dialog.py"))
d = importlib.util.module_from_spec(spec)
spec.loader.exec_module(d)
from sipmsg import answer, first, header, headers, originating, response, sdp, via_addr  # noqa

PID = d.PID
check, show, Side = d.check, d.show, d.Side


def clone(side, **changes):
    """A copy of side with some of what it sends changed (a forged dialog)."""
    c = Side(side.name, side.client, side.user, side.port, side.call_id, side.local,
             side.remote, side.target, list(side.routes))
    for k, v in changes.items():
        setattr(c, k, v)
    c.cseq = side.cseq + 100
    return c


def final(side, sent, wait=10):
    """The final answer to sent, provisional ones skipped."""
    num = header(sent, "CSeq").split()[0]
    method = header(sent, "CSeq").split()[1]
    got = side.client.expect(f"the final answer to {side.name}'s {method}",
                             lambda t: response(method, side.call_id)(t) and
                             header(t, "CSeq").split()[0] == num and
                             not first(t).startswith("SIP/2.0 1"), wait)
    show(side.name, "<-", got)
    return got


def none_at(client, who, method, subject, wait=1.5):
    got = client.expect(f"no {method} at {who}", lambda t: first(t).startswith(method + " ") and
                        header(t, "Subject") == subject, wait, must=False)
    check(got is None, f"{method} ({subject}) reached {who}")


def refused(side, peer, method, code, what, extra=""):
    """side sends method; it must be answered code by QALM and reach no one."""
    subject = f"{what} {side.name}"
    sent = side.send(method, f"Subject: {subject}\r\n" + extra)
    got = final(side, sent)
    check(first(got).startswith(f"SIP/2.0 {code}"), f"{what}: {method} answered {first(got)}")
    none_at(peer.client, peer.name, method, subject)
    print(f"{what}: {method} {first(got)}")


def forged_entry(route):
    """route (a Route entry of QALM's) with another context id in its user part."""
    user = route.split("sip:", 1)[1].split("@", 1)[0]
    other = user[:22] + ("0000" if user[22:26] != "0000" else "0001") + user[26:]
    return route.replace(user, other)


def outside(u1, u2, method, callee, tag, extra="", orig=True, to_tag=""):
    cid = f"edges-{tag}-{PID}@127.0.0.1"
    text = originating(method, "user1", callee, 5080, f"z9hG4bK{tag}{PID}", f"o{tag}{PID}", cid,
                       "", "text/plain", extra=extra, orig=orig)
    text = text.replace("Content-Type: text/plain\r\n", "")
    if to_tag:
        text = text.replace(f"To: <sip:{callee}@home.test>",
                            f"To: <sip:{callee}@home.test>;tag={to_tag}")
    u1.send(text, 5060)
    show("user1", "->", text)
    return text, cid


def main():
    u1, u2, u3 = d.Client(d.out, 5080), d.Client(d.out, 5082), d.Client(d.out, 5084)
    a, b = d.call(u1, u2, "user1", "user2", 5080, 5082, "e")

    # QALM's entry on top, no such dialog.
    refused(clone(a, call_id=f"no-call-{PID}@127.0.0.1"), b, "MESSAGE", 481, "unknown Call-ID")
    refused(clone(a, call_id=f"no-call-{PID}@127.0.0.1"), b, "OPTIONS", 481, "unknown Call-ID")
    refused(clone(a, call_id=f"no-call-{PID}@127.0.0.1"), b, "NOTIFY", 481, "unknown Call-ID",
            "Event: dialog\r\nSubscription-State: active\r\n")
    forged = [forged_entry(a.routes[0])] + a.routes[1:]
    refused(clone(a, call_id=f"forged-{PID}@127.0.0.1", routes=forged), b, "MESSAGE", 481,
            "forged context")
    # The forged entry on the live call's dialog: the route set is part of the dialog's key.
    refused(clone(a, routes=forged), b, "MESSAGE", 481, "forged entry, live call")

    # Crossing: both ends send at once; each is relayed and answered.
    s1 = a.send("MESSAGE", "Subject: cross user1\r\n")
    s2 = b.send("MESSAGE", "Subject: cross user2\r\n")
    g2 = d.request_at(u2, "user2", "MESSAGE", "cross user1")
    g1 = d.request_at(u1, "user1", "MESSAGE", "cross user2")
    b.reply(g2, "200 OK")
    a.reply(g1, "200 OK")
    check(first(d.answer_to(a, s1)).startswith("SIP/2.0 200"), "crossing MESSAGE of user1")
    check(first(d.answer_to(b, s2)).startswith("SIP/2.0 200"), "crossing MESSAGE of user2")
    print("crossing MESSAGEs: both relayed, both 200")

    # A CSeq lower than the last one of the dialog (RFC 3261 12.2.2).
    low = clone(a)
    low.cseq = 0
    refused(low, b, "MESSAGE", 500, "lower CSeq")

    # A CANCEL of a relayed MESSAGE: answered; the MESSAGE still is, by the peer.
    sent = a.send("MESSAGE", "Subject: cancelled user1\r\n")
    got = d.request_at(u2, "user2", "MESSAGE", "cancelled user1")
    cancel = sent.split("\r\n", 1)[0].replace("MESSAGE", "CANCEL", 1) + "\r\n" + "\r\n".join(
        f"{h}" for h in sent.split("\r\n\r\n", 1)[0].split("\r\n")[1:]
        if h.split(":")[0] in ("Via", "Route", "From", "To", "Call-ID", "Max-Forwards")) + \
        f"\r\nCSeq: {a.cseq} CANCEL\r\nContent-Length: 0\r\n\r\n"
    u1.send(cancel, 5060)
    show("user1", "->", cancel)
    ca = u1.expect("the answer to the CANCEL", response("CANCEL", a.call_id))
    show("user1", "<-", ca)
    check(first(ca).startswith("SIP/2.0 200") or first(ca).startswith("SIP/2.0 481"),
          f"CANCEL of a MESSAGE answered {first(ca)}")
    b.reply(got, "200 OK")
    check(first(d.answer_to(a, sent)).startswith("SIP/2.0 200"), "the cancelled MESSAGE's 200")
    print(f"CANCEL of a relayed MESSAGE: {first(ca)}, the MESSAGE 200")

    # Inside the call: SUBSCRIBE and PUBLISH relayed; a re-INVITE still is.
    sent = a.send("SUBSCRIBE", "Subject: subscribe user1\r\nEvent: dialog\r\nExpires: 60\r\n")
    got = d.request_at(u2, "user2", "SUBSCRIBE", "subscribe user1")
    b.reply(got, "200 OK", "Contact: <sip:user2@127.0.0.1:5082>\r\nExpires: 60\r\n")
    check(first(d.answer_to(a, sent)).startswith("SIP/2.0 200"), "SUBSCRIBE in the call: no 200")
    # A 2xx to a SUBSCRIBE without the Contact a target refresh's 2xx must carry: 502 back.
    sent = b.send("SUBSCRIBE", "Subject: subscribe user2\r\nEvent: dialog\r\nExpires: 60\r\n")
    got = d.request_at(u1, "user1", "SUBSCRIBE", "subscribe user1".replace("1", "2"))
    a.reply(got, "200 OK", "Expires: 60\r\n")
    r = d.answer_to(b, sent)
    check(first(r).startswith("SIP/2.0 502"), f"a 2xx without Contact relayed as {first(r)}")
    d.relay(b, a, "PUBLISH", "Event: presence\r\nExpires: 60\r\n", "application/pidf+xml",
            "<presence/>\r\n", step="publish")
    reinv = a.send("INVITE", "Subject: reinvite user1\r\n", "application/sdp", sdp("user1", 6004))
    got = d.request_at(u2, "user2", "INVITE", "reinvite user1")
    b.reply(got, "200 OK", f"Contact: <sip:user2@127.0.0.1:5082>\r\n"
            "Content-Type: application/sdp\r\n", sdp("user2", 6006))
    ok = final(a, reinv)
    check(first(ok).startswith("SIP/2.0 200"), f"re-INVITE answered {first(ok)}")
    a.send("ACK", cseq=a.cseq)
    got = u2.expect("the re-INVITE's ACK", lambda t: first(t).startswith("ACK "))
    show("user2", "<-", got)
    print("SUBSCRIBE, PUBLISH in the call relayed; re-INVITE 200, ACK")

    # A MESSAGE the peer never answers: 408 to the sender, and the call goes on.
    sent = a.send("MESSAGE", "Subject: unanswered user1\r\n")
    d.request_at(u2, "user2", "MESSAGE", "unanswered user1")
    # Both of QALM's transactions end at 32 s, as the sender's own does: a 408 then would come
    # too late to matter (RFC 4320), but one before the sender's end is no fault either.
    num = header(sent, "CSeq").split()[0]
    got = u1.expect("an answer to the unanswered MESSAGE",
                    lambda t: response("MESSAGE", a.call_id)(t) and
                    header(t, "CSeq").split()[0] == num, 36, must=False)
    check(got is None or first(got).startswith("SIP/2.0 408"),
          f"unanswered MESSAGE: {first(got) if got else ''}")
    d.relay(a, b, "INFO", step="after-timeout")
    d.relay(b, a, "MESSAGE", step="after-timeout")
    print(f"unanswered MESSAGE: {first(got) if got else 'no answer'}; an INFO and a MESSAGE "
          "after it relayed")

    # A transfer whose NOTIFYs cross the BYE.
    refer = b.send("REFER", "Subject: xfer\r\nRefer-To: <sip:user3@home.test>\r\n")
    got = d.request_at(u1, "user1", "REFER", "xfer")
    a.reply(got, "202 Accepted", "Contact: <sip:user1@127.0.0.1:5080>\r\n")
    d.answer_to(b, refer)
    n1 = a.send("NOTIFY", "Subject: n1\r\nEvent: refer\r\nSubscription-State: active\r\n",
                "message/sipfrag;version=2.0", "SIP/2.0 100 Trying\r\n")
    bye = b.send("BYE", "Subject: bye-cross\r\n")
    g = d.request_at(u1, "user1", "BYE", "bye-cross")
    a.reply(g, "200 OK")
    g = u2.expect("the NOTIFY n1 or its absence", lambda t: first(t).startswith("NOTIFY ") and
                  header(t, "Subject") == "n1", 3, must=False)
    if g is not None:
        show("user2", "<-", g)
        b.reply(g, "200 OK")
    r = final(a, n1)
    check(first(r)[8:11] in ("200", "481", "408"), f"NOTIFY crossing the BYE: {first(r)}")
    check(first(final(b, bye)).startswith("SIP/2.0 200"), "BYE crossing the NOTIFY")
    n2 = a.send("NOTIFY", "Subject: n2\r\nEvent: refer\r\n"
                "Subscription-State: terminated;reason=noresource\r\n",
                "message/sipfrag;version=2.0", "SIP/2.0 200 OK\r\n")
    g = u2.expect("the NOTIFY n2 or its absence", lambda t: first(t).startswith("NOTIFY ") and
                  header(t, "Subject") == "n2", 3, must=False)
    if g is not None:
        show("user2", "<-", g)
        b.reply(g, "200 OK")
    r2 = final(a, n2)
    check(first(r2)[8:11] in ("200", "481"), f"final NOTIFY after the BYE: {first(r2)}")
    print(f"NOTIFYs crossing the BYE: {first(r)}, after it {first(r2)}")

    # The call hung up: its dialog is gone.
    refused(a, b, "MESSAGE", 481, "after the BYE")
    refused(a, b, "OPTIONS", 481, "after the BYE")

    # An early dialog: a MESSAGE from the caller after the 180.
    cid = f"edges-early-{PID}@127.0.0.1"
    inv = originating("INVITE", "user1", "user2", 5080, f"z9hG4bKearly{PID}", f"fe{PID}", cid,
                      sdp("user1"), "application/sdp")
    u1.send(inv, 5060)
    got = u2.expect("the early INVITE", lambda t: first(t).startswith("INVITE ") and
                    header(t, "Call-ID") == cid)
    ring = answer(got, "180 Ringing", f"te{PID}", "Contact: <sip:user2@127.0.0.1:5082>\r\n")
    u2.send(ring, via_addr(got)[1])
    r = u1.expect("the 180", lambda t: first(t).startswith("SIP/2.0 180") and
                  header(t, "Call-ID") == cid)
    show("user1", "<-", r)
    early = Side("user1", u1, "user1", 5080, cid, header(inv, "From"), header(r, "To"),
                 "sip:user2@127.0.0.1:5082", list(reversed(headers(r, "Record-Route"))))
    sent = early.send("MESSAGE", "Subject: early user1\r\n")
    g = u2.expect("the early MESSAGE", lambda t: first(t).startswith("MESSAGE ") and
                  header(t, "Call-ID") == cid, 3, must=False)
    if g is not None:
        show("user2", "<-", g)
        u2.send(answer(g, "200 OK"), via_addr(g)[1])
    em = final(early, sent)
    check(first(em)[8:9] in ("2", "4", "5"), f"MESSAGE in an early dialog: {first(em)}")
    from sipmsg import hop_request
    cancel = hop_request("CANCEL", inv)
    u1.send(cancel, 5060)
    show("user1", "->", cancel)
    g = u2.expect("the CANCEL", lambda t: first(t).startswith("CANCEL "))
    u2.send(answer(g, "200 OK"), via_addr(g)[1])
    u2.send(answer(got, "487 Request Terminated", f"te{PID}"), via_addr(got)[1])
    r = u1.expect("the 487", lambda t: first(t).startswith("SIP/2.0 487"))
    u1.send(hop_request("ACK", inv, header(r, "To")), 5060)
    print(f"MESSAGE in an early dialog: {first(em)}; the call cancelled")

    # Outside a call: the domain status answers OPTIONS itself.
    for tag, to_tag, orig in (("opt1", "", True), ("opt2", "x1", True), ("opt3", "", False)):
        _, cid = outside(u1, u2, "OPTIONS", "user2", tag, orig=orig, to_tag=to_tag)
        got = u1.expect(f"the answer to {tag}", response("OPTIONS", cid))
        show("user1", "<-", got)
        check(first(got).startswith("SIP/2.0 200"), f"OPTIONS outside a call ({tag}): {first(got)}")
    print("OPTIONS outside a call: 200 with and without To tag")

    # REFER outside a dialog.
    for tag, extra in (("ref-unknown", "Refer-To: <sip:nobody@home.test>\r\n"),
                       ("ref-event", "Refer-To: <sip:user3@home.test>\r\nEvent: refer\r\n"),
                       ("ref-id", "Refer-To: <sip:user3@home.test>\r\nEvent: refer;id=7\r\n")):
        sent, cid = outside(u1, u2, "REFER", "user2", tag, extra)
        got = u2.expect(f"the REFER {tag}", lambda t: first(t).startswith("REFER ") and
                        header(t, "Call-ID") == cid)
        show("user2", "<-", got)
        u2.send(answer(got, "202 Accepted", f"r{tag}",
                       "Contact: <sip:user2@127.0.0.1:5082>\r\n"), via_addr(got)[1])
        ok = u1.expect(f"the 202 of {tag}", response("REFER", cid))
        show("user1", "<-", ok)
        check(first(ok).startswith("SIP/2.0 202"), f"REFER {tag}: {first(ok)}")
    _, cid = outside(u1, u2, "REFER", "nobody", "ref-nobody", "Refer-To: <sip:user3@home.test>\r\n")
    got = u1.expect("the answer to a REFER to no one", lambda t: response("REFER", cid)(t) and
                    not first(t).startswith("SIP/2.0 1"))
    show("user1", "<-", got)
    check(first(got)[8:9] == "4", f"REFER to a user no one serves: {first(got)}")
    _, cid = outside(u1, u2, "REFER", "user2", "ref-totag", "Refer-To: <sip:user3@home.test>\r\n",
                     to_tag="zz9")
    got = u1.expect("the answer to a REFER with To tag, no dialog",
                    lambda t: response("REFER", cid)(t) and not first(t).startswith("SIP/2.0 1"))
    show("user1", "<-", got)
    check(first(got).startswith("SIP/2.0 481"), f"REFER with To tag and no dialog: {first(got)}")
    none_at(u2, "user2", "REFER", "")
    print("REFER outside a dialog: relayed whatever its Refer-To and Event; 4xx otherwise")

    if d.failed:
        sys.exit("FAILED: " + "; ".join(d.failed))
    print("in-dialog-edges: every form answered")


main()
