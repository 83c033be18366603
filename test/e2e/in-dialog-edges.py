#!/usr/bin/env python3
"""Requests inside a call in the forms a careless or hostile client sends (in-dialog-edges.sh):

    in-dialog-edges.py <trace file> <charging records file>

With QALM's own Route entry on top, a dialog that is not there (a Call-ID no call has, a forged
context in the entry, a call already hung up) gets 481 and reaches no one. Inside a live call:
a MESSAGE the peer never answers gets no answer from QALM (RFC 4320: no 408 for a non-INVITE)
and the call goes on; a CSeq lower than the last gets 500; requests crossing each way are both
relayed; a re-INVITE, a SUBSCRIBE and a PUBLISH are relayed, and a 2xx to a SUBSCRIBE without
Contact comes back 502; a REFER's final NOTIFY after the BYE is relayed (the refer subscription
outlives the call, RFC 6665 4.5). Outside a call an OPTIONS to a user
reaches the user, with or without To tag (480 unregistered, 404 unknown), one to QALM is answered
by QALM; a SUBSCRIBE for message-summary reaches the user, one for reg;id=1 is served by QALM; a
REFER outside a dialog is relayed whatever its Refer-To and Event, refused 404 for a user no one
serves (as a MESSAGE or OPTIONS is), and one with a To tag that matches no dialog gets 481. (A
CANCEL of a relayed MESSAGE, INFO or re-INVITE, a MESSAGE in an early dialog and a NOTIFY or
re-INVITE pending when the call ends are cells of the dialog table, dialog-table.py.)
"""
import importlib.util
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
spec = importlib.util.spec_from_file_location("in_dialog", os.path.join(here, "in-dialog.py"))
d = importlib.util.module_from_spec(spec)
spec.loader.exec_module(d)
from sipmsg import answer, first, header, originating, response, sdp, via_addr  # noqa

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


def outside(u1, u2, method, callee, tag, extra="", orig=True, to_tag="", uri=""):
    cid = f"edges-{tag}-{PID}@127.0.0.1"
    text = originating(method, "user1", callee, 5080, f"z9hG4bK{tag}{PID}", f"o{tag}{PID}", cid,
                       "", "text/plain", extra=extra, orig=orig)
    if uri:
        text = text.replace(f"{method} sip:{callee}@home.test ", f"{method} {uri} ", 1)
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

    # A MESSAGE the peer never answers: no answer from QALM, and the call goes on.
    sent = a.send("MESSAGE", "Subject: unanswered user1\r\n")
    d.request_at(u2, "user2", "MESSAGE", "unanswered user1")
    # Both of QALM's transactions end at 32 s, as the sender's own does: a 408 then would come
    # too late to matter, and RFC 4320 has a proxy send none.
    num = header(sent, "CSeq").split()[0]
    got = u1.expect("an answer to the unanswered MESSAGE",
                    lambda t: response("MESSAGE", a.call_id)(t) and
                    header(t, "CSeq").split()[0] == num, 36, must=False)
    check(got is None, f"unanswered MESSAGE: {first(got) if got else ''}")
    d.relay(a, b, "INFO", step="after-timeout")
    d.relay(b, a, "MESSAGE", step="after-timeout")
    print(f"unanswered MESSAGE: {first(got) if got else 'no answer'}; an INFO and a MESSAGE "
          "after it relayed")

    # A transfer ended by the BYE before its final NOTIFY: the refer subscription outlives the
    # call, so that NOTIFY is relayed and its 200 comes back.
    refer = b.send("REFER", "Subject: xfer\r\nRefer-To: <sip:user3@home.test>\r\n")
    got = d.request_at(u1, "user1", "REFER", "xfer")
    a.reply(got, "202 Accepted", "Contact: <sip:user1@127.0.0.1:5080>\r\n")
    d.answer_to(b, refer)
    bye = b.send("BYE", "Subject: bye-xfer\r\n")
    g = d.request_at(u1, "user1", "BYE", "bye-xfer")
    a.reply(g, "200 OK")
    check(first(final(b, bye)).startswith("SIP/2.0 200"), "BYE during the transfer")
    n2 = a.send("NOTIFY", "Subject: n2\r\nEvent: refer\r\n"
                "Subscription-State: terminated;reason=noresource\r\n",
                "message/sipfrag;version=2.0", "SIP/2.0 200 OK\r\n")
    g = u2.expect("the final NOTIFY after the BYE", lambda t: first(t).startswith("NOTIFY ") and
                  header(t, "Subject") == "n2", 5, must=False)
    if g is not None:
        show("user2", "<-", g)
        b.reply(g, "200 OK")
    r2 = final(a, n2)
    check(g is not None and first(r2).startswith("SIP/2.0 200"),
          f"final NOTIFY after the BYE: {first(r2)}{'' if g else ', never reached user2'}")
    print(f"the transfer's final NOTIFY after the BYE: {first(r2)}")

    # The call hung up: its dialog is gone.
    refused(a, b, "MESSAGE", 481, "after the BYE")
    refused(a, b, "OPTIONS", 481, "after the BYE")

    # Outside a call: an OPTIONS to a user reaches the user (with or without To tag, on either
    # side of QALM) and its answer comes back; QALM answers one to a user it cannot reach, and
    # the domain status one addressed to QALM itself.
    for tag, to_tag, orig in (("opt1", "", True), ("opt2", "x1", True), ("opt3", "", False)):
        _, cid = outside(u1, u2, "OPTIONS", "user2", tag, orig=orig, to_tag=to_tag)
        got = u2.expect(f"the OPTIONS {tag}", lambda t: first(t).startswith("OPTIONS ") and
                        header(t, "Call-ID") == cid)
        show("user2", "<-", got)
        u2.send(answer(got, "200 OK", f"o{tag}", "Accept: application/sdp\r\n"), via_addr(got)[1])
        ok = u1.expect(f"the 200 of {tag}", lambda t: response("OPTIONS", cid)(t) and
                       not first(t).startswith("SIP/2.0 1"))
        show("user1", "<-", ok)
        check(first(ok).startswith("SIP/2.0 200") and
              header(ok, "To").endswith(f"tag={to_tag or 'o' + tag}"),
              f"OPTIONS to user2 ({tag}): {first(ok)}")
    for callee, want in (("user3", "480"), ("nobody", "404")):
        _, cid = outside(u1, u2, "OPTIONS", callee, f"opt-{callee}")
        got = u1.expect(f"the answer to an OPTIONS to {callee}",
                        lambda t: response("OPTIONS", cid)(t) and not first(t).startswith("SIP/2.0 1"))
        show("user1", "<-", got)
        check(first(got).startswith(f"SIP/2.0 {want}"), f"OPTIONS to {callee}: {first(got)}")
    _, cid = outside(u1, u2, "OPTIONS", "user2", "opt-node", uri="sip:scscf.home.test")
    got = u1.expect("the answer to an OPTIONS to QALM",
                    lambda t: response("OPTIONS", cid)(t) and not first(t).startswith("SIP/2.0 1"))
    show("user1", "<-", got)
    check(first(got).startswith("SIP/2.0 200"), f"OPTIONS to QALM: {first(got)}")
    print("OPTIONS outside a call: a user's reaches the user, QALM's is answered by QALM")

    # Outside a call: a SUBSCRIBE of another package than reg reaches the user; reg, with
    # parameters too, is served by QALM (user1 may not watch user2: 403) and reaches no one.
    _, cid = outside(u1, u2, "SUBSCRIBE", "user2", "mwi", "Event: message-summary\r\nExpires: 600\r\n")
    got = u2.expect("the message-summary SUBSCRIBE", lambda t: first(t).startswith("SUBSCRIBE ") and
                    header(t, "Call-ID") == cid)
    show("user2", "<-", got)
    u2.send(answer(got, "200 OK", "mwi", "Contact: <sip:user2@127.0.0.1:5082>\r\nExpires: 600\r\n"),
            via_addr(got)[1])
    ok = u1.expect("the 200 of the message-summary SUBSCRIBE",
                   lambda t: response("SUBSCRIBE", cid)(t) and not first(t).startswith("SIP/2.0 1"))
    show("user1", "<-", ok)
    check(first(ok).startswith("SIP/2.0 200"), f"message-summary SUBSCRIBE: {first(ok)}")
    _, cid = outside(u1, u2, "SUBSCRIBE", "user2", "regid", "Event: reg;id=1\r\nExpires: 600\r\n")
    got = u1.expect("the answer to a reg;id=1 SUBSCRIBE",
                    lambda t: response("SUBSCRIBE", cid)(t) and not first(t).startswith("SIP/2.0 1"))
    show("user1", "<-", got)
    check(first(got).startswith("SIP/2.0 403"), f"reg;id=1 SUBSCRIBE of another user: {first(got)}")
    g = u2.expect("no reg SUBSCRIBE at user2", lambda t: first(t).startswith("SUBSCRIBE ") and
                  header(t, "Call-ID") == cid, 1.5, must=False)
    check(g is None, "a reg;id=1 SUBSCRIBE reached user2")
    print("SUBSCRIBE outside a call: message-summary reaches the user, reg;id=1 is served")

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
    check(first(got).startswith("SIP/2.0 404"), f"REFER to a user no one serves: {first(got)}")
    _, cid = outside(u1, u2, "REFER", "user2", "ref-totag", "Refer-To: <sip:user3@home.test>\r\n",
                     to_tag="zz9")
    got = u1.expect("the answer to a REFER with To tag, no dialog",
                    lambda t: response("REFER", cid)(t) and not first(t).startswith("SIP/2.0 1"))
    show("user1", "<-", got)
    check(first(got).startswith("SIP/2.0 481"), f"REFER with To tag and no dialog: {first(got)}")
    none_at(u2, "user2", "REFER", "")
    print("REFER outside a dialog: relayed whatever its Refer-To and Event; 404 to no one")

    if d.failed:
        sys.exit("FAILED: " + "; ".join(d.failed))
    print("in-dialog-edges: every form answered")


main()
