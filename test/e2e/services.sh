#!/bin/sh
# The services of the lab as it ships (its system information announced as the loader does):
# user2 registers three contacts, each with an instance of its own, the last one with video
# (registered last, so that an order by registration or by q alone does not put it first); each
# REGISTER's 200 carries the charging functions (P-Charging-Function-Addresses: a P-CSCF of the
# home network). user1 calls user2 three ways, each contact answering 480 (the last one 486):
#  - Accept-Contact *;video;require;explicit: the video contact alone is offered the call
#    (RFC 3841: the others do not match a required feature);
#  - Accept-Contact *;video;explicit with Request-Disposition sequential: the video contact is
#    tried first, then the other two;
#  - a Request-URI with the gr parameter of the first contact's instance: that contact alone
#    (RFC 5627 8.4.1).
set -eu
. "$E2E/sipp.sh"
python3 - "$T" <<'PY' || fail "services of the lab"
import os, select, sys
sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.environ["E2E"])
from sipmsg import Client, first, header, headers, response
out = open(sys.argv[1] + "/services.msg", "w")

# QALM's INVITEs taken so far, by their top Via (the forks of a call share its Call-ID).
taken = set()

def new_invite(t):
    return first(t).startswith("INVITE ") and header(t, "Via") not in taken

failed = 0

def check(label, ok, got):
    global failed
    print(f"{label}: {'passed' if ok else 'FAILED'} ({got})")
    failed += not ok

inst = {"audio": "urn:uuid:4b6e9c1a-0d2f-4c3e-9a51-7f0e2d9b1a01",
        "audio2": "urn:uuid:4b6e9c1a-0d2f-4c3e-9a51-7f0e2d9b1a03",
        "video": "urn:uuid:4b6e9c1a-0d2f-4c3e-9a51-7f0e2d9b1a02"}
caller = Client(out)
socks = {name: Client(out) for name in ("audio", "audio2", "video")}  # user2's contacts
p1 = caller.port

def register(user, prid, c, contact):
    cid = f"services-reg-{prid}"
    port = c.port
    c.send(f"REGISTER sip:home.test SIP/2.0\r\n"
           f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bKsvcreg{port}\r\n"
           "Max-Forwards: 70\r\n"
           f"From: <sip:{user}@home.test>;tag=svc{port}\r\n"
           f"To: <sip:{user}@home.test>\r\n"
           f"Call-ID: {cid}\r\nCSeq: 1 REGISTER\r\n"
           f"Contact: {contact}\r\nExpires: 600\r\n"
           f"Authorization: Digest username=\"{prid}\", realm=\"home.test\", nonce=\"\", "
           "uri=\"sip:home.test\", response=\"\"\r\n"
           f"Path: <sip:term@127.0.0.1:{port};lr>\r\n"
           "Supported: path, gruu\r\n"
           "P-Visited-Network-ID: home.test\r\n"
           f"P-Charging-Vector: icid-value=svc-{port};orig-ioi=home.test\r\n"
           "Content-Length: 0\r\n\r\n", 5070)
    answer = c.expect(f"{prid}'s REGISTER answer", response("REGISTER", cid))
    if not answer.startswith("SIP/2.0 200"):
        sys.exit(f"FAILED: {prid}'s REGISTER: {first(answer)}")
    pcfa = header(answer, "P-Charging-Function-Addresses")
    check(f"{prid}'s REGISTER: 200 with P-Charging-Function-Addresses",
          "ccf=ccf1.home.test" in pcfa and "ecf=ecf1.home.test" in pcfa, pcfa or "none")

register("user1", "user1@home.test", caller, f"<sip:user1@127.0.0.1:{p1}>")
# The contacts without video register first.
for name, prid in (("audio", "user2@home.test"), ("audio2", "user2-c@home.test"),
                   ("video", "user2-b@home.test")):
    tags = ";video" if name == "video" else ""
    register("user2", prid, socks[name],
             f"<sip:user2@127.0.0.1:{socks[name].port}>{tags};+sip.instance=\"<{inst[name]}>\"")

def next_invite(names):
    """The next INVITE of QALM's at one of the contacts named: (name, text)."""
    for name in names:
        for i, text in enumerate(socks[name].kept):
            if new_invite(text):
                return name, socks[name].kept.pop(i)
    while True:
        ready, _, _ = select.select([socks[n] for n in names], [], [], 10)
        if not ready:
            sys.exit(f"FAILED: no INVITE at the {' or '.join(sorted(names))} contact")
        for name in names:
            if socks[name] in ready:
                text = socks[name].receive(f"at the {name} contact")
                if new_invite(text):
                    return name, text
                socks[name].kept.append(text)

calls = 0

def call(label, ruri, extra, ringing):
    """user1 calls ruri; the contacts must be offered the call in the order ringing gives, each
    step a set of names any one of which may come (each contact once), and no other contact."""
    global calls
    calls += 1
    cid = f"services-call-{calls}@127.0.0.1"
    via = f"SIP/2.0/UDP 127.0.0.1:{p1};branch=z9hG4bKsvccall{calls}"
    dialog = (f"From: <sip:user1@home.test>;tag=svc{calls}\r\nTo: <sip:user2@home.test>\r\n"
              f"Call-ID: {cid}\r\n")
    route = "Route: <sip:127.0.0.1:5060;lr;orig>\r\n"
    sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 96\r\n")
    caller.send(f"INVITE {ruri} SIP/2.0\r\nVia: {via}\r\nMax-Forwards: 70\r\n{dialog}"
                f"CSeq: 1 INVITE\r\nContact: <sip:user1@127.0.0.1:{p1}>\r\n{route}"
                f"P-Asserted-Identity: <sip:user1@home.test>\r\n{extra}"
                "Content-Type: application/sdp\r\n"
                f"Content-Length: {len(sdp)}\r\n\r\n{sdp}", 5060)
    got = []
    ok = True
    for i, step in enumerate(ringing):
        name, inv = next_invite(set(socks) - set(got))
        ok = ok and name in step
        taken.add(header(inv, "Via"))
        got.append(name)
        hop = int(headers(inv, "Via", "v")[0].split()[1].split(";")[0].split(":")[1])
        code, reason = ((486, "Busy Here") if i == len(ringing) - 1
                        else (480, "Temporarily Unavailable"))
        socks[name].send(f"SIP/2.0 {code} {reason}\r\n" +
                         "".join(f"Via: {v}\r\n" for v in headers(inv, "Via", "v")) +
                         f"From: {header(inv, 'From')}\r\n"
                         f"To: {header(inv, 'To')};tag=svc{name}{calls}\r\n"
                         f"Call-ID: {header(inv, 'Call-ID')}\r\nCSeq: {header(inv, 'CSeq')}\r\n"
                         "Content-Length: 0\r\n\r\n", hop)
        branch = header(inv, "Via")
        socks[name].expect(f"ACK at the {name} contact",
                           lambda t: first(t).startswith("ACK ") and header(t, "Via") == branch)
    final = caller.expect("the caller's final answer", response("INVITE", cid))
    caller.send(f"ACK {ruri} SIP/2.0\r\nVia: {via}\r\nMax-Forwards: 70\r\n"
                f"From: <sip:user1@home.test>;tag=svc{calls}\r\nTo: {header(final, 'To')}\r\n"
                f"Call-ID: {cid}\r\nCSeq: 1 ACK\r\n{route}Content-Length: 0\r\n\r\n", 5060)
    # Nothing more for any contact: no contact beyond those named was offered the call.
    for name, c in socks.items():
        more = c.expect(f"anything more at the {name} contact", new_invite, wait=1, must=False)
        if more is not None:
            taken.add(header(more, "Via"))
            got.append(name)
            ok = False
    want = " then ".join("|".join(sorted(step)) for step in ringing)
    check(f"{label}: offered to {want}, caller answered {first(final)[8:]}",
          ok and first(final).startswith("SIP/2.0 4"), " then ".join(got))

call("Accept-Contact *;video;require;explicit", "sip:user2@home.test",
     "Accept-Contact: *;video;require;explicit\r\n", [{"video"}])
call("Accept-Contact *;video;explicit, sequential", "sip:user2@home.test",
     "Accept-Contact: *;video;explicit\r\nRequest-Disposition: sequential\r\n",
     [{"video"}, {"audio", "audio2"}, {"audio", "audio2"}])
call("gr of the first contact's instance", f"sip:user2@home.test;gr={inst['audio']}", "",
     [{"audio"}])
sys.exit(1 if failed else 0)
PY
echo "services: caller preferences, GRUU targeting and charging functions as a deployment has them"
