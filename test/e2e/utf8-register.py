#!/usr/bin/env python3
"""REGISTERs whose stored values hold octets that are not UTF-8, and their well-formed peers.

    utf8-register.py register --to 127.0.0.1:5070 --out FILE
    utf8-register.py check --to 127.0.0.1:5070 --users FILE [--contacts FILE]

register: one REGISTER of each case below, of its own user (load<n>), each sent once as a
datagram of its own octets; prints "<user> <case> <status line>" for each, and writes the users
answered 200 into --out, one a line. A case of ill-formed UTF-8 must be answered 400 with a
reason naming its header ("Bad Contact: not UTF-8"), a well-formed one 200; otherwise the script
fails. Then the removals: a user of its own registers (200) and de-registers with a Latin-1
User-Agent (Expires 0, then Contact *), which a removal does not store: 200 (its row must go). check: each user of --users subscribes to its own registration state; prints
"<user> <status line>" for each and fails unless every one is answered 200 (its binding held).
With --contacts (the register step's "<user> <contact>" lines, its Contact of 1,023 octets
among them): an INVITE of the first user to each one, sent to QALM's originating side (port
5060), must reach the contact's address (its Path's too) with the contact's URI, octet for
octet, as Request-URI; the callee answers 486.
"""
import argparse
import os
import socket
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import answer, first, header, originating, sdp, udp  # noqa: E402

E9 = b"\xe9"  # Latin-1's e acute alone: a lead octet with nothing after it
FFFE = b"\xff\xfe"  # never in UTF-8
C0AF = b"\xc0\xaf"  # an overlong '/'
CAFE = "café".encode()  # well-formed (C3 A9)
# case name, header named in the refusal (None: answered 200), what to change: contact user,
# Call-ID suffix, User-Agent, To display name or user suffix, From display name, Path user,
# Authorization user suffix.
CASES = [
    ("contact-e9", "Contact", {"contact": b"caf" + E9}),
    ("contact-fffe", "Contact", {"contact": b"x" + FFFE}),
    ("contact-c0af", "Contact", {"contact": b"x" + C0AF}),
    ("callid-e9", "Call-ID", {"callid": E9}),
    ("callid-fffe", "Call-ID", {"callid": FFFE}),
    ("callid-c0af", "Call-ID", {"callid": C0AF}),
    ("ua-e9", "User-Agent", {"ua": b"Phone " + E9}),
    ("ua-fffe", "User-Agent", {"ua": b"Phone " + FFFE}),
    ("ua-c0afff", "User-Agent", {"ua": b"Phone " + C0AF + b"\xff"}),
    ("to-e9", "To", {"touser": E9}),
    ("from-e9", "From", {"from": b"Jos" + E9}),
    ("path-e9", "Path", {"path": b"term" + E9}),
    ("auth-e9", "Authorization", {"auth": E9}),
    # Well-formed: UTF-8 in the Contact's user (which the grammar would have escaped), the same
    # escaped, UTF-8 in the User-Agent, and a User-Agent longer than its column (63 octets) whose
    # cut falls inside a character.
    ("contact-utf8", None, {"contact": CAFE}),
    ("contact-escaped", None, {"contact": b"caf%E9"}),
    ("ua-utf8", None, {"ua": "Téléphone €".encode()}),
    ("ua-long-utf8", None, {"ua": "é".encode() * 40}),
    # Not stored: the To's display name (the row keeps its address of record alone).
    ("to-name-e9", None, {"to": b"Jos" + E9}),
    # The binding's Contact: 1,023 octets held whole in its row, 1,024 refused
    # naming the limit, no row made.
    ("contact-1023", None, {"cparam": 1023}),
    ("contact-1024", "400 Contact Too Long (1023 octets at most)", {"cparam": 1024}),
]


def shown(name):
    """A display name and its blank, or nothing."""
    return b'"%s" ' % name if name else b""


def contact_of(user, me, name, length=0):
    """The Contact value of user: length octets long when given, a URI parameter filling it."""
    if not length:
        return b"<sip:%s@127.0.0.1:%d>" % (name, me)
    head = b"<sip:%s@127.0.0.1:%d;x=" % (name, me)
    return head + b"c" * (length - len(head) - 1) + b">"


def register(user, me, n, change, cseq=1, expires=600):
    c = {"contact": user.encode(), "callid": b"", "ua": None, "to": b"", "touser": b"",
         "from": b"", "path": b"term", "auth": b"", "star": False, "cparam": 0}
    c.update(change)
    if c["contact"] != user.encode():
        c["contact"] = user.encode() + b"-" + c["contact"]
    contact = contact_of(user, me, c["contact"], c["cparam"])
    lines = [
        b"REGISTER sip:home.test SIP/2.0",
        b"Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKutf8%d-%d" % (me, n, cseq),
        b"Max-Forwards: 70",
        b"From: %s<sip:%s@home.test>;tag=utf8%d" % (shown(c["from"]), user.encode(), n),
        b"To: %s<sip:%s%s@home.test>" % (shown(c["to"]), user.encode(), c["touser"]),
        b"Call-ID: utf8-%d-%d" % (os.getpid(), n) + c["callid"] + b"@127.0.0.1",
        b"CSeq: %d REGISTER" % cseq,
        b"Contact: *" if c["star"] else b"Contact: " + contact,
        b"Expires: %d" % expires,
        b'Authorization: Digest username="%s%s@home.test", realm="home.test", nonce="", '
        b'uri="sip:home.test", response=""' % (user.encode(), c["auth"]),
        b"Path: <sip:%s@127.0.0.1:%d;lr>" % (c["path"], me),
        b"P-Visited-Network-ID: home.test",
        b"P-Charging-Vector: icid-value=utf8-%d-%d;orig-ioi=home.test" % (os.getpid(), n),
    ]
    if c["ua"] is not None:
        lines.append(b"User-Agent: " + c["ua"])
    return b"\r\n".join(lines) + b"\r\nContent-Length: 0\r\n\r\n"


class Link:
    def __init__(self, to):
        host, port = to.rsplit(":", 1)
        self.dest = (host, int(port))
        self.s = udp(0)
        self.me = self.s.getsockname()[1]
        self.finals = {}

    def send(self, data):
        self.s.sendto(data if isinstance(data, bytes) else data.encode(), self.dest)

    def wait(self, cid, what, wait=10):
        until = time.monotonic() + wait
        while cid not in self.finals:
            left = until - time.monotonic()
            if left <= 0:
                sys.exit(f"FAILED: no answer to {what}")
            self.s.settimeout(left)
            try:
                data, _ = self.s.recvfrom(65535)
            except socket.timeout:
                continue
            text = data.decode(errors="replace")
            line = first(text)
            if line.startswith("NOTIFY "):
                self.send(answer(text, "200 OK"))
            elif line.startswith("SIP/2.0 ") and not line.startswith("SIP/2.0 1"):
                self.finals.setdefault(header(text, "Call-ID"), text)
        return self.finals[cid]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["register", "check"])
    ap.add_argument("--to", required=True)
    ap.add_argument("--out")
    ap.add_argument("--users")
    ap.add_argument("--contacts")
    a = ap.parse_args()
    link = Link(a.to)
    bad = []
    if a.mode == "register":
        answered, held = [], []
        for n, (name, hdr, change) in enumerate(CASES):
            user = f"load{n}"
            data = register(user, link.me, n, change)
            cid = [ln for ln in data.split(b"\r\n") if ln.startswith(b"Call-ID: ")][0]
            cid = cid[9:].decode(errors="replace")
            link.send(data)
            line = first(link.wait(cid, f"the REGISTER of {name}"))
            print(f"{user} {name} {line}", flush=True)
            want = ("SIP/2.0 200 " if hdr is None else f"SIP/2.0 {hdr}" if hdr[0].isdigit()
                    else f"SIP/2.0 400 Bad {hdr}: not UTF-8")
            if not line.startswith(want):
                bad.append(f"{name}: {line}, not {want.strip()}")
            if line.startswith("SIP/2.0 200"):
                answered.append(user)
                if change.get("cparam"):
                    c = contact_of(user, link.me, user.encode(), change["cparam"])
                    held.append(f"{user} {c.decode()}")
        # Removals: registered, then removed with a User-Agent a row could not hold.
        for k, star in enumerate([False, True]):
            n = len(CASES) + k
            user = f"load{n}"
            how = "contact-star" if star else "expires-0"
            for cseq, expires, change in [(1, 600, {}),
                                          (2, 0, {"ua": b"Phone " + E9, "star": star})]:
                data = register(user, link.me, n, change, cseq, expires)
                cid = b"utf8-%d-%d@127.0.0.1" % (os.getpid(), n)
                link.finals.pop(cid.decode(), None)
                link.send(data)
                line = first(link.wait(cid.decode(), f"the REGISTER {cseq} of {how}"))
                print(f"{user} dereg-{how} CSeq {cseq}: {line}", flush=True)
                if not line.startswith("SIP/2.0 200 "):
                    bad.append(f"dereg-{how} CSeq {cseq}: {line}, not SIP/2.0 200")
        with open(a.out, "w") as f:
            f.write("".join(u + "\n" for u in answered))
        # The long Contacts answered 200, "<user> <contact>": their rows hold them.
        with open(a.out + ".contacts", "w") as f:
            f.write("".join(h + "\n" for h in held))
    else:
        with open(a.users) as f:
            users = f.read().split()
        pid = os.getpid()
        for user in users:
            aor = f"sip:{user}@home.test"
            cid = f"utf8-check-{user}-{pid}"
            link.send(f"SUBSCRIBE {aor} SIP/2.0\r\n"
                      f"Via: SIP/2.0/UDP 127.0.0.1:{link.me};branch=z9hG4bK{cid}\r\n"
                      "Max-Forwards: 70\r\n"
                      f"From: <{aor}>;tag=c{pid}\r\nTo: <{aor}>\r\n"
                      f"Call-ID: {cid}\r\nCSeq: 1 SUBSCRIBE\r\n"
                      f"Contact: <sip:{user}@127.0.0.1:{link.me}>\r\n"
                      f"P-Asserted-Identity: <{aor}>\r\n"
                      "Event: reg\r\nAccept: application/reginfo+xml\r\n"
                      "Expires: 600\r\nContent-Length: 0\r\n\r\n")
            line = first(link.wait(cid, f"the SUBSCRIBE of {user}"))
            print(f"{user} {line}", flush=True)
            if not line.startswith("SIP/2.0 200"):
                bad.append(f"{user}: {line}")
        # Each long Contact as its row gave it back: an INVITE reaches its URI whole.
        held = []
        if a.contacts:
            with open(a.contacts) as f:
                held = [ln.split(" ", 1) for ln in f.read().splitlines() if ln]
        for k, (user, contact) in enumerate(held):
            uri = contact[1:contact.index(">")]
            # The register step's address, its Path's as well: nobody holds it since.
            callee = udp(int(uri.split(";", 1)[0].rsplit(":", 1)[1]))
            cid = f"utf8-call-{user}-{pid}"
            caller = next(u for u in users if u != user)
            link.send(originating("INVITE", caller, user, link.me, f"z9hG4bKutf8c{k}-{pid}",
                                  f"c{k}", cid, sdp(caller), "application/sdp"))
            callee.settimeout(10)
            got = None
            try:
                while got is None:
                    data, src = callee.recvfrom(65535)
                    text = data.decode(errors="replace")
                    if first(text).startswith("INVITE ") and header(text, "Call-ID") == cid:
                        got = text
            except socket.timeout:
                pass
            if got is None:
                bad.append(f"{user}: no INVITE at its contact")
                continue
            line = first(got)
            print(f"{user} INVITE's Request-URI of {len(line.split(' ')[1])} octets", flush=True)
            if line != f"INVITE {uri} SIP/2.0":
                bad.append(f"{user}: the INVITE's Request-URI {line.split(' ')[1]!r}, "
                           f"not its contact's {uri!r}")
            callee.sendto(answer(got, "486 Busy Here", "busy").encode(), src)
            final = first(link.wait(cid, f"the answer to the INVITE of {user}"))
            print(f"{user} caller got {final}", flush=True)
            if not final.startswith("SIP/2.0 486"):
                bad.append(f"{user}: the caller got {final}, not 486")
            callee.close()
    for b in bad:
        print(f"FAILED: {b}", flush=True)
    sys.exit(1 if bad else 0)


main()
