#!/bin/sh
# Contacts reached as registered: user3 registers a contact woken by push (RFC 8599: pn-provider,
# pn-prid, pn-param; about 300 characters), user4 one reached through an outbound flow
# (RFC 5626: transport=udp;ob, +sip.instance, reg-id). Each calls the other; the INVITE must
# reach the contact with the Request-URI exactly as registered. Each is called twice: the called
# contact answers 486 (QALM's ACK to it), then 180 and the caller cancels (QALM's CANCEL to it,
# the contact's 487 and QALM's ACK to that). The ACKs and the CANCEL must repeat the INVITE's
# Request-URI byte for byte (RFC 3261 17.1.1.3, 9.1). Then user3 registers, one after the other,
# a shorter push contact with transport=udp and ob, and one with push parameters and ob alone,
# and user4 calls each the same two ways.
set -eu
. "$E2E/sipp.sh"
python3 - "$T" <<'PY' || fail "contacts reached as registered"
import os, sys, time
sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.environ["E2E"])
from sipmsg import Client, first, header, headers, response
out = open(sys.argv[1] + "/push-contact.msg", "w")

def request(method, cid):
    return lambda t: first(t).startswith(method + " ") and header(t, "Call-ID") == cid

cseqs = {}

def register(user, s, port, contact, expires):
    cseq = cseqs[user] = cseqs.get(user, 0) + 1
    cid = f"push-contact-{user}@127.0.0.1"
    s.send(f"REGISTER sip:home.test SIP/2.0\r\n"
           f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bKpush{user}{cseq}\r\n"
           "Max-Forwards: 70\r\n"
           f"From: <sip:{user}@home.test>;tag=push{user}\r\n"
           f"To: <sip:{user}@home.test>\r\n"
           f"Call-ID: {cid}\r\n"
           f"CSeq: {cseq} REGISTER\r\n"
           f"Contact: {contact}\r\n"
           f"Expires: {expires}\r\n"
           f"Authorization: Digest username=\"{user}@home.test\", realm=\"home.test\", "
           "nonce=\"\", uri=\"sip:home.test\", response=\"\"\r\n"
           f"Path: <sip:term@127.0.0.1:{port};lr>\r\n"
           "Supported: path, outbound, gruu\r\n"
           "P-Visited-Network-ID: home.test\r\n"
           f"P-Charging-Vector: icid-value=push-{user}-{cseq};orig-ioi=home.test\r\n"
           "Content-Length: 0\r\n\r\n", 5070)
    answer = s.expect(f"{user}'s REGISTER answer", response("REGISTER", cid))
    if not answer.startswith("SIP/2.0 200"):
        sys.exit(f"FAILED: {user}'s REGISTER: {first(answer)}")

s3 = Client(out)
s4 = Client(out)
p3, p4 = s3.port, s4.port
token = "".join("0123456789abcdef"[(i * 7) % 16] for i in range(64))
uri3 = (f"sip:user3@127.0.0.1:{p3};pn-provider=fcm;"
        f"pn-prid=eH2Vvq0CRkaY7Qm3cDfF0p:APA91bF{token}{token}{token[:45]};"
        "pn-param=lab-project-1234567890.push.example")
uri4 = f"sip:user4@127.0.0.1:{p4};transport=udp;ob"
# RFC 8599 and an FCM-like registration token: the contact about 300 characters in all.
contacts = {
    "user3": (s3, p3, uri3, f"<{uri3}>"),
    "user4": (s4, p4, uri4,
              f"<{uri4}>;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000a95a0e128>\""
              ";reg-id=1"),
}
print(f"user3's contact: {len(contacts['user3'][3])} characters")
for user, (s, port, _, contact) in contacts.items():
    register(user, s, port, contact, 600)

failed = 0
calls = 0
taken = set()

def check(label, got, want):
    global failed
    ok = got == want
    print(f"{label}: {'passed' if ok else 'FAILED'} ({got})")
    failed += not ok

def call(caller, callee, want, cancel):
    """caller calls callee's contact want; the contact answers 486, or 180 and the caller
    cancels. Checks the INVITE's Request-URI and that QALM's ACK and CANCEL repeat it."""
    global calls, failed
    # The lab's overload control admits 10 INVITEs a second, two a call (both sides): a quarter
    # of a second between calls keeps these below it.
    time.sleep(0.25)
    calls += 1
    sc, pc, _, _ = contacts[caller]
    st, _, _, _ = contacts[callee]
    how = "cancelled" if cancel else "busy"
    label = f"{caller} calls {callee} ({how})"
    cid = f"push-call-{calls}-{caller}-{callee}@127.0.0.1"
    sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 4000 RTP/AVP 0\r\n")
    via = f"SIP/2.0/UDP 127.0.0.1:{pc};branch=z9hG4bKpushcall{calls}{caller}"
    dialog = (f"From: <sip:{caller}@home.test>;tag=push{caller}\r\n"
              f"To: <sip:{callee}@home.test>\r\n"
              f"Call-ID: {cid}\r\n")
    route = "Route: <sip:127.0.0.1:5060;lr;orig>\r\n"
    sc.send(f"INVITE sip:{callee}@home.test SIP/2.0\r\n"
            f"Via: {via}\r\nMax-Forwards: 70\r\n{dialog}CSeq: 1 INVITE\r\n"
            f"Contact: <sip:{caller}@127.0.0.1:{pc}>\r\n{route}"
            f"P-Asserted-Identity: <sip:{caller}@home.test>\r\n"
            "Content-Type: application/sdp\r\n"
            f"Content-Length: {len(sdp)}\r\n\r\n{sdp}", 5060)
    # QALM's leg to the contact has a Call-ID of its own: the INVITE of no call taken before.
    invite = st.expect(f"INVITE at {callee}'s contact", lambda t: first(t).startswith("INVITE ")
                       and header(t, "Call-ID") not in taken)
    line = first(invite)
    check(f"{label}: INVITE", line, f"INVITE {want} SIP/2.0")
    sent = line[len("INVITE "):-len(" SIP/2.0")]
    vias = headers(invite, "Via", "v")
    hop = int(vias[0].split()[1].split(";")[0].split(":")[1])
    tag = f"t{calls}{callee}"

    def answer(req, code, reason, to_tag=tag):
        st.send(f"SIP/2.0 {code} {reason}\r\n" +
                "".join(f"Via: {v}\r\n" for v in headers(req, "Via", "v")) +
                f"From: {header(req, 'From')}\r\nTo: {header(req, 'To')};tag={to_tag}\r\n"
                f"Call-ID: {header(req, 'Call-ID')}\r\nCSeq: {header(req, 'CSeq')}\r\n"
                # a dialog-making answer copies the Record-Route (RFC 3261 12.1.1)
                + ("".join(f"Record-Route: {r}\r\n" for r in headers(req, "Record-Route"))
                   + f"Contact: <{want}>\r\n" if 100 < code < 300 and req is invite else "") +
                "Content-Length: 0\r\n\r\n", hop)

    qcid = header(invite, "Call-ID")
    taken.add(qcid)
    if cancel:
        answer(invite, 180, "Ringing")
        sc.expect(f"{caller}'s 180", lambda t: first(t).startswith("SIP/2.0 180")
                  and header(t, "Call-ID") == cid)
        sc.send(f"CANCEL sip:{callee}@home.test SIP/2.0\r\nVia: {via}\r\nMax-Forwards: 70\r\n"
                f"{dialog}CSeq: 1 CANCEL\r\n{route}Content-Length: 0\r\n\r\n", 5060)
        got = sc.expect(f"{caller}'s answer to its CANCEL", response("CANCEL", cid))
        if not got.startswith("SIP/2.0 200"):
            print(f"{label}: FAILED, the caller's CANCEL got {first(got)}")
            failed += 1
        qcancel = st.expect(f"CANCEL at {callee}'s contact", request("CANCEL", qcid))
        check(f"{label}: CANCEL", first(qcancel), f"CANCEL {sent} SIP/2.0")
        answer(qcancel, 200, "OK")
        answer(invite, 487, "Request Terminated")
        final = 487
    else:
        answer(invite, 486, "Busy Here")
        final = 486
    ack = st.expect(f"ACK at {callee}'s contact", request("ACK", qcid))
    check(f"{label}: ACK to its {final}", first(ack), f"ACK {sent} SIP/2.0")
    got = sc.expect(f"{caller}'s final answer", response("INVITE", cid))
    if not first(got).startswith(f"SIP/2.0 {final}"):
        print(f"{label}: FAILED, the caller got {first(got)}")
        failed += 1
    sc.send(f"ACK sip:{callee}@home.test SIP/2.0\r\nVia: {via}\r\nMax-Forwards: 70\r\n"
            f"From: <sip:{caller}@home.test>;tag=push{caller}\r\nTo: {header(got, 'To')}\r\n"
            f"Call-ID: {cid}\r\nCSeq: 1 ACK\r\n{route}Content-Length: 0\r\n\r\n", 5060)

for caller, callee in (("user4", "user3"), ("user3", "user4")):
    for cancel in (False, True):
        call(caller, callee, contacts[callee][2], cancel)

# The two contacts of the report, in turn for user3: push with transport=udp and ob, push and
# ob alone.
register("user3", s3, p3, contacts["user3"][3], 0)
for uri in (f"sip:user3@127.0.0.1:{p3};transport=udp;pn-provider=apns;pn-prid=00fc13adff78512;"
            "pn-param=ABCD1234.com.example.voip;ob",
            f"sip:user3@127.0.0.1:{p3};pn-provider=fcm;pn-prid=tok;ob"):
    contacts["user3"] = (s3, p3, uri, f"<{uri}>")
    register("user3", s3, p3, f"<{uri}>", 600)
    for cancel in (False, True):
        call("user4", "user3", uri, cancel)
    register("user3", s3, p3, f"<{uri}>", 0)
register("user4", s4, p4, contacts["user4"][3], 0)
sys.exit(1 if failed else 0)
PY
echo "push-contact: each contact reached with its Request-URI as registered, ACK and CANCEL repeating it"
