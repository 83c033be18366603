#!/bin/sh
# Malformed requests sent as single datagrams to QALM through the lab's distributor: each gets
# the answer RFC 3261 and RFC 4475 ask for (505, 400 naming the header, 420 with Unsupported,
# 416), back at the port its top Via names; REGISTERs and reg-event SUBSCRIBEs the registrar
# must refuse get 400, 403 or 404, never 5xx, and those requiring an unknown extension 420; then
# a user registers as usual.
set -eu
. "$E2E/sipp.sh"
python3 - "$T" <<'PY' || fail "malformed requests"
import socket, sys
out = open(sys.argv[1] + "/malformed.msg", "w")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.settimeout(5)

def request(n, method="OPTIONS", uri="sip:user1@home.test", version="SIP/2.0",
            cseq=None, extra="", body=""):
    return (f"{method} {uri} {version}\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bKmal{n}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <sip:user9@home.test>;tag=mal{n}\r\n"
            "To: <sip:user1@home.test>\r\n"
            f"Call-ID: malformed-{n}@127.0.0.1\r\n"
            f"CSeq: {n} {cseq or method}\r\n" + extra +
            (f"Content-Length: {len(body)}\r\n" if "Content-Length" not in extra else "") +
            "\r\n" + body)

cases = [
    ("version 7.0", request(1, version="SIP/7.0"), "505", None),
    ("CSeq of another method", request(2, cseq="INVITE"), "400 Bad CSeq", None),
    ("Content-Length past the datagram", request(3, extra="Content-Length: 99\r\n"),
     "400 Bad Content-Length", None),
    ("Call-ID given twice", request(4, extra="i: other@127.0.0.1\r\n"), "400 Bad Call-ID", None),
    ("REGISTER requiring an unknown extension",
     request(5, method="REGISTER", uri="sip:home.test", extra="Require: nothingSupportsThis\r\n"),
     "420", "nothingSupportsThis"),
    ("unknown Request-URI scheme", request(6, uri="soap.beep://192.0.2.103:3002"), "416", None),
    # QALM answers an OPTIONS addressed to it: an unknown Require is refused (RFC 3261 8.2.2.3).
    ("OPTIONS requiring an unknown extension",
     request(7, uri="sip:scscf.home.test", extra="Require: nosuchext\r\n"), "420", "nosuchext"),
    # A scheme in any case is the known one (RFC 3261 25.1, 19.1.4).
    ("OPTIONS to an upper-case Request-URI scheme", request(8, uri="SIP:scscf.home.test"),
     "200", None),
]
failed = 0
for name, text, want, unsupported in cases:
    s.sendto(text.encode(), ("127.0.0.1", 5070))
    try:
        answer = s.recv(65535).decode(errors="replace")
    except socket.timeout:
        answer = ""
    out.write(f"== {name}\n{text}\n-- answer\n{answer}\n")
    line = answer.split("\r\n", 1)[0]
    ok = line.startswith("SIP/2.0 " + want)
    headers = answer.split("\r\n\r\n", 1)[0].split("\r\n")
    to = [h for h in headers if h.lower().startswith("to:")]
    ok = ok and len(to) == 1 and ";tag=" in to[0]
    if unsupported is not None:
        ok = ok and any(h.lower().startswith("unsupported:") and unsupported in h for h in headers)
    print(f"{name}: {'passed' if ok else 'FAILED'} ({line or 'no answer'})")
    failed += not ok
sys.exit(1 if failed else 0)
PY
# ---- Registrar and reg-event refusals. REGISTERs breaking RFC 3261 10.3 get 400; an identity
# the HSS does not know 403, one without Authorization 403, one of a foreign domain 404; a
# reg-event SUBSCRIBE names the identity watched in its Request-URI and is taken only from
# someone who may watch it (RFC 3680 5.1): user1 watching user4 gets 403, user4 watching its
# second identity user4b gets 200 and a NOTIFY of user4b.
register user4 5086
python3 - "$T" <<'PY' || fail "registrar and reg-event refusals"
import re, socket, sys, time
out = open(sys.argv[1] + "/malformed-reg.msg", "w")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
lab = ("127.0.0.1", 5070)

def head(method, uri, n, user, to, cseq=1, totag=""):
    return (f"{method} {uri} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bKreg{n}-{cseq}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <sip:{user}@home.test>;tag=reg{n}\r\n"
            f"To: <{to}>{totag}\r\n"
            f"Call-ID: malformed-reg-{n}@127.0.0.1\r\n"
            f"CSeq: {cseq} {method}\r\n")

def register(n, user, contact, extra, domain="home.test", auth=True, path=True, pcv=True,
             scheme="sip", cseq=1):
    return (head("REGISTER", f"{scheme}:{domain}", n, user, f"{scheme}:{user}@{domain}", cseq) +
            f"Contact: {contact}\r\n" + extra +
            (f'Authorization: Digest username="{user}@{domain}", realm="{domain}", nonce="", '
             f'uri="sip:{domain}", response="", algorithm=MD5\r\n' if auth else "") +
            (f"Path: <sip:term@127.0.0.1:{port};lr>\r\n" if path else "") +
            "P-Visited-Network-ID: home.test\r\n" +
            (f"P-Charging-Vector: icid-value=malformed-reg-{n};orig-ioi=home.test\r\n"
             if pcv else "") +
            "Content-Length: 0\r\n\r\n")

def subscribe(n, uri, watcher, cseq=1, totag="", expires=600, extra=""):
    return (head("SUBSCRIBE", uri, n, watcher, uri, cseq, totag) +
            f"Contact: <sip:{watcher}@127.0.0.1:{port}>\r\n"
            f"P-Asserted-Identity: <sip:{watcher}@home.test>\r\n"
            "Event: reg\r\nAccept: application/reginfo+xml\r\n" + extra +
            f"Expires: {expires}\r\nContent-Length: 0\r\n\r\n")

def hdr(text, name):
    m = re.search(r"^" + name + r":\s*(.*?)\r$", text, re.M | re.I)
    return m.group(1) if m else ""

# NOTIFYs received, each answered 200.
notifies = []
def receive(deadline):
    s.settimeout(max(deadline - time.time(), 0.01))
    try:
        text = s.recv(65535).decode(errors="replace")
    except socket.timeout:
        return None
    out.write(f"-- received\n{text}\n")
    if text.startswith("NOTIFY "):
        notifies.append(text)
        ok = "SIP/2.0 200 OK\r\n" + "".join(
            f"{h}: {hdr(text, h)}\r\n" for h in ("Via", "From", "To", "Call-ID", "CSeq"))
        s.sendto((ok + "Content-Length: 0\r\n\r\n").encode(), lab)
    return text

# Sends a request; its final answer ("" when none within 5 s).
def ask(name, text):
    out.write(f"== {name}\n{text}\n")
    s.sendto(text.encode(), lab)
    callid, deadline = hdr(text, "Call-ID"), time.time() + 5
    while time.time() < deadline:
        a = receive(deadline)
        if a and a.startswith("SIP/2.0 ") and hdr(a, "Call-ID") == callid and \
                not a.startswith("SIP/2.0 1"):
            return a
    return ""

# A NOTIFY of the Call-ID holding text, waited for up to 5 s.
def notify(callid, text):
    deadline = time.time() + 5
    while time.time() < deadline:
        for t in notifies:
            if hdr(t, "Call-ID") == callid and text in t:
                return t
        receive(deadline)
    return ""

failed = 0
def check(name, answer, want, ok=True):
    global failed
    line = answer.split("\r\n", 1)[0]
    good = ok and line.startswith("SIP/2.0 " + want)
    print(f"{name}: {'passed' if good else 'FAILED'} ({line or 'no answer'})")
    failed += not good

me = f"<sip:user4@127.0.0.1:{port}>"
check("REGISTER Contact * with Expires 60",
      ask("star 60", register(1, "user4", "*", "Expires: 60\r\n")), "400")
check("REGISTER Contact * beside another Contact, Expires 0",
      ask("star and more", register(2, "user4", "*, " + me, "Expires: 0\r\n")), "400")
check("REGISTER Expires -1", ask("expires -1", register(3, "user4", me, "Expires: -1\r\n")), "400")
check("REGISTER of an identity the HSS does not know",
      ask("unknown", register(4, "nobody9", f"<sip:nobody9@127.0.0.1:{port}>",
                              "Expires: 600\r\n")), "403")
# A client's mistake is answered 4xx naming it, never 5xx (which a client retries for ever); a
# header the registrar needs, left out by the client, is named in a 400 (RFC 3261 21.4.1).
for n, name, user, kw, want in [
        (7, "without Authorization", "user2", {"auth": False}, "403 Missing Authorization"),
        (8, "for a domain not served here", "user", {"domain": "example.com"},
         "404 Domain Not Served"),
        (9, "without P-Charging-Vector", "user2", {"pcv": False}, "400 Missing P-Charging-Vector"),
        (10, "without Path", "user2", {"path": False}, "400 Missing Path")]:
    check("REGISTER " + name, ask(name, register(n, user, f"<sip:{user}@127.0.0.1:{port}>",
                                                 "Expires: 600\r\n", **kw)), want)
# The scheme in any case (RFC 3261 25.1): registered, its Contact listed as sent, and removed by
# the same contact in lower case (RFC 3261 19.1.4).
up = f"<SIP:user2@127.0.0.1:{port}>"
a = ask("upper-case Contact", register(11, "user2", up, "Expires: 600\r\n"))
check("REGISTER with an upper-case Contact scheme", a, "200", up in hdr(a, "Contact"))
a = ask("upper-case schemes", register(11, "user2", up, "Expires: 600\r\n", scheme="SIP", cseq=2))
check("REGISTER with upper-case schemes", a, "200", up in hdr(a, "Contact"))
a = ask("lower-case removal", register(12, "user2", f"<sip:user2@127.0.0.1:{port}>",
                                       "Expires: 0\r\n"))
check("its removal by the contact in lower case", a, "200", hdr(a, "Contact") == "")
# QALM answers a reg-event SUBSCRIBE itself: an unknown Require is refused (RFC 3261 8.2.2.3).
a = ask("require", subscribe(13, "sip:user4@home.test", "user4", extra="Require: nosuchext\r\n"))
check("reg-event SUBSCRIBE requiring an unknown extension", a, "420",
      hdr(a, "Unsupported") == "nosuchext")
check("reg-event SUBSCRIBE to another user",
      ask("another user", subscribe(5, "sip:user4@home.test", "user1")), "403")
alt = "sip:user4b@home.test"
a = ask("own identity", subscribe(6, alt, "user4"))
n = notify("malformed-reg-6@127.0.0.1", "<registration ") if a.startswith("SIP/2.0 200") else ""
check("reg-event SUBSCRIBE to one of the user's own identities", a, "200",
      f'aor="{alt}"' in n and 'state="active"' in n)
if a.startswith("SIP/2.0 200"):
    # Ended by the watcher: Expires 0 in the dialog, the final NOTIFY answered.
    totag = ";tag=" + hdr(a, "To").split(";tag=", 1)[1]
    target = re.search(r"<([^>]*)>", hdr(a, "Contact")).group(1)
    end = ask("unsubscribe", subscribe(6, alt, "user4", 2, totag, 0).replace(
        f"SUBSCRIBE {alt} ", f"SUBSCRIBE {target} ", 1))
    check("its unsubscription", end, "200",
          bool(notify("malformed-reg-6@127.0.0.1", "terminated")))
sys.exit(1 if failed else 0)
PY
deregister user4 5086
echo "malformed: registrar and reg-event refusals answered"

# QALM goes on serving: user3 has no iFC, so no application server takes part.
register user3 5084

# ---- INVITEs and the RFC 4475 requests QALM must answer or serve: registered user3 calls
# through the originating port; each case names the status line it must get first.
python3 - "$T" "$E2E/../data/sip/rfc4475" <<'PY' || fail "INVITEs and RFC 4475 requests"
import socket, sys
out = open(sys.argv[1] + "/malformed-invite.msg", "w")
data = sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.settimeout(6)
me = f"127.0.0.1:{port}"
sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio 4000 RTP/AVP 0\r\n")

def invite(n, callee, body=sdp):
    return (f"INVITE sip:{callee}@home.test SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP {me};branch=z9hG4bKinv{n}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <sip:user3@home.test>;tag=inv{n}\r\n"
            f"To: <sip:{callee}@home.test>\r\n"
            f"Call-ID: malformed-invite-{n}@127.0.0.1\r\n"
            "CSeq: 1 INVITE\r\n"
            f"Contact: <sip:user3@{me}>\r\n"
            "Route: <sip:127.0.0.1:5060;lr;orig>\r\n"
            "P-Asserted-Identity: <sip:user3@home.test>\r\n"
            f"Content-Type: application/sdp\r\nContent-Length: {len(body)}\r\n\r\n" + body)

def torture(name, via, new):
    text = open(f"{data}/{name}", "rb").read().decode("latin-1")
    return text.replace(via, new, 1)

# The SDP of the large INVITE: 19,934 octets in all, as a client sent it.
large = invite(1, "user4", sdp + "a=x:" + "y" * 19000 + "\r\n")
large = invite(1, "user4", sdp + "a=x:" + "y" * (19000 + 19934 - len(large)) + "\r\n")
cases = [
    # (name, text, port, status line wanted first, status lines refused)
    ("INVITE of 19,934 octets", large, 5060, "513 Message Too Large", ()),
    ("INVITE to a provisioned user not registered", invite(2, "user2"), 5060,
     "480 Temporarily Unavailable", ()),
    # RFC 4475, each sent to the terminating port with its top Via naming this socket.
    ("badinv01: empty Via parameters",
     torture("badinv01.dat", "SIP/2.0/UDP 192.0.2.15;;", f"SIP/2.0/UDP {me};;"), 5070,
     "400 Bad Via", ()),
    ("insuf: no Call-ID, From or To",
     torture("insuf.dat", "SIP/2.0/UDP 192.0.2.95;", f"SIP/2.0/UDP {me};"), 5070, "400", ()),
    # An RFC 2543 INVITE (no branch, no From tag, no Contact) as filed: its callee is an
    # identity the HSS does not know.
    ("inv2543: served as an initial INVITE to an unknown identity",
     torture("inv2543.dat", "SIP/2.0/UDP iftgw.example.com", f"SIP/2.0/UDP {me}"), 5070,
     "404", ("481",)),
    # Valid, 34 Vias and long values; the records hold 127 octets of Call-ID and this one has
    # 141: refused at once, the answer naming the header and the limit.
    ("longreq: long values",
     torture("longreq.dat", "SIP/2.0/TCP sip33.example.com", f"SIP/2.0/UDP {me}"), 5070,
     "400 Call-ID Too Long (127 octets at most)", ("500", "100")),
]
failed = 0
for name, text, to, want, refused in cases:
    s.sendto(text.encode("latin-1"), ("127.0.0.1", to))
    lines = []
    try:
        while True:
            answer = s.recv(65535).decode("latin-1")
            out.write(f"== {name}\n-- answer\n{answer}\n")
            lines.append(answer.split("\r\n", 1)[0])
            if not answer.startswith("SIP/2.0 100"):
                break
    except socket.timeout:
        pass
    final = lines[-1] if lines else ""
    ok = final.startswith("SIP/2.0 " + want) and not any(
        l.startswith("SIP/2.0 " + r) for l in lines for r in refused)
    print(f"{name}: {'passed' if ok else 'FAILED'} ({', '.join(lines) or 'no answer'})")
    failed += not ok
    if final.startswith("SIP/2.0 ") and not final.startswith("SIP/2.0 1"):
        # The final answer acknowledged, as the client's transaction would.
        to_ = [h for h in answer.split("\r\n") if h.lower().startswith("to:")][0]
        head = text.split("\r\n\r\n", 1)[0].split("\r\n")
        keep = [h for h in head[1:]
                if h.split(":", 1)[0].lower() in ("via", "from", "call-id", "route")]
        ack = (head[0].replace("INVITE", "ACK", 1) + "\r\nMax-Forwards: 70\r\n" + to_ + "\r\n" +
               "\r\n".join(keep) + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n")
        s.sendto(ack.encode("latin-1"), ("127.0.0.1", to))
sys.exit(1 if failed else 0)
PY
deregister user3 5084
echo "malformed: each answered, then a registration"
