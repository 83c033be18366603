#!/bin/sh
# Contacts reached as registered: user3 registers a contact woken by push (RFC 8599: pn-provider,
# pn-prid, pn-param; about 300 characters), user4 one reached through an outbound flow
# (RFC 5626: transport=udp;ob, +sip.instance, reg-id). Each calls the other; the INVITE must
# reach the contact with the Request-URI exactly as registered. The called contact answers 486,
# so the caller's 486 and the ACKs end each call.
set -eu
. "$E2E/sipp.sh"
python3 - "$T" <<'PY' || fail "contacts reached as registered"
import socket, sys, time
out = open(sys.argv[1] + "/push-contact.msg", "w")

def sock():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(10)
    return s, s.getsockname()[1]

def send(s, text, to):
    out.write(f"-> {to}\n{text}\n")
    s.sendto(text.encode(), ("127.0.0.1", to))

def recv(s, what):
    while True:
        try:
            data, _ = s.recvfrom(65535)
        except socket.timeout:
            sys.exit(f"FAILED: no {what}")
        text = data.decode(errors="replace")
        out.write(f"<- {what}\n{text}\n")
        line = text.split("\r\n", 1)[0]
        if not line.startswith("SIP/2.0 1"):  # provisional answers pass by
            return text

def header(text, name):
    for h in text.split("\r\n\r\n", 1)[0].split("\r\n")[1:]:
        n, _, v = h.partition(":")
        if n.strip().lower() == name.lower():
            return v.strip()
    return ""

def register(user, s, port, contact, cseq, expires):
    send(s, f"REGISTER sip:home.test SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bKpush{user}{cseq}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <sip:{user}@home.test>;tag=push{user}\r\n"
            f"To: <sip:{user}@home.test>\r\n"
            f"Call-ID: push-contact-{user}@127.0.0.1\r\n"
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
    answer = recv(s, f"{user}'s REGISTER answer")
    if not answer.startswith("SIP/2.0 200"):
        sys.exit(f"FAILED: {user}'s REGISTER: {answer.splitlines()[0]}")

s3, p3 = sock()
s4, p4 = sock()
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
    register(user, s, port, contact, 1, 600)

failed = 0
for caller, callee in (("user4", "user3"), ("user3", "user4")):
    sc, pc, _, _ = contacts[caller]
    st, pt, want, _ = contacts[callee]
    cid = f"push-call-{caller}-{callee}@127.0.0.1"
    sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 4000 RTP/AVP 0\r\n")
    via = f"SIP/2.0/UDP 127.0.0.1:{pc};branch=z9hG4bKpushcall{caller}"
    send(sc, f"INVITE sip:{callee}@home.test SIP/2.0\r\n"
             f"Via: {via}\r\n"
             "Max-Forwards: 70\r\n"
             f"From: <sip:{caller}@home.test>;tag=push{caller}\r\n"
             f"To: <sip:{callee}@home.test>\r\n"
             f"Call-ID: {cid}\r\n"
             "CSeq: 1 INVITE\r\n"
             f"Contact: <sip:{caller}@127.0.0.1:{pc}>\r\n"
             "Route: <sip:127.0.0.1:5060;lr;orig>\r\n"
             f"P-Asserted-Identity: <sip:{caller}@home.test>\r\n"
             "Content-Type: application/sdp\r\n"
             f"Content-Length: {len(sdp)}\r\n\r\n{sdp}", 5060)
    invite = recv(st, f"INVITE at {callee}'s contact")
    got = invite.split("\r\n", 1)[0]
    ok = got == f"INVITE {want} SIP/2.0"
    print(f"{caller} calls {callee}: {'passed' if ok else 'FAILED'} ({got})")
    failed += not ok
    # 486 back along the INVITE's Vias; QALM's ACK for it ends the contact's part.
    vias = [v.strip() for h in invite.split("\r\n\r\n", 1)[0].split("\r\n")
            for n, _, v in [h.partition(":")] if n.strip().lower() in ("via", "v")]
    hop = int(vias[0].split()[1].split(";")[0].split(":")[1])
    send(st, "SIP/2.0 486 Busy Here\r\n" + "".join(f"Via: {v}\r\n" for v in vias) +
             f"From: {header(invite, 'From')}\r\nTo: {header(invite, 'To')};tag=busy{callee}\r\n"
             f"Call-ID: {header(invite, 'Call-ID')}\r\nCSeq: {header(invite, 'CSeq')}\r\n"
             "Content-Length: 0\r\n\r\n", hop)
    answer = recv(sc, f"{caller}'s final answer")
    line = answer.split("\r\n", 1)[0]
    if not line.startswith("SIP/2.0 486"):
        print(f"{caller} calls {callee}: FAILED, the caller got {line}")
        failed += 1
    send(sc, f"ACK sip:{callee}@home.test SIP/2.0\r\nVia: {via}\r\nMax-Forwards: 70\r\n"
             f"From: <sip:{caller}@home.test>;tag=push{caller}\r\nTo: {header(answer, 'To')}\r\n"
             f"Call-ID: {cid}\r\nCSeq: 1 ACK\r\nRoute: <sip:127.0.0.1:5060;lr;orig>\r\n"
             "Content-Length: 0\r\n\r\n", 5060)
    recv(st, f"ACK at {callee}'s contact")

for user, (s, port, _, contact) in contacts.items():
    register(user, s, port, contact, 2, 0)
sys.exit(1 if failed else 0)
PY
echo "push-contact: each contact reached with its Request-URI as registered"
