# A marker in every field of every message, each field sent as it is and under each mutation a
# client's text may carry (a fold, a control octet, an unbalanced quote, an escape, a cut right
# after the marker): the table FIELDS x MUTATIONS, one datagram a cell, each with a marker of its
# own. A field is secret (its marker must never show below the operator's level) or shown (its
# marker must never be masked there); at the operator's level every datagram is checked as the
# mutated ones are (operator-log-check.py). Each datagram carries "X-Olf: <sender>-<n>" as its
# first header, by which a listing of it is found.
# The same table for what a callee sends: every field of a 18x, a 2xx and a 4xx to an INVITE
# (RTABLE), and of a PRACK and an UPDATE the caller sends in the early dialog of a reliable 183
# (ETABLE): under every mutation in the 18x, as it is in the others. The callee is
# the lab's user of the 63-octet name (no iFC), its contact a socket of this script's; the caller
# user3. Every call is ended: a 2xx taken is acknowledged and ended with BYE, any other with the
# callee's 486. A cell whose INVITE does not reach the callee, or whose caller gets no final
# answer, fails the script.
#   python3 operator-log-fields.py <record> <markers> <lab-host>
# <record>: each datagram as sent, as operator-log-mutate.py records them; <markers>: a line
# "<marker> secret|shown <field> <mutation> <X-Olf value or -> <sender's port> <line>" for each
# marker that stands whole in what was sent, <line> (base64) the line of the datagram that holds
# it up to the marker's end, control octets as a log shows them.
# REGISTERs go to QALM's terminating port, the other requests to its originating port, paced below
# the lab's limits; QALM's requests to this socket are answered as a client would (sipmsg).
import base64
import datetime
import os
import socket
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sipmsg import (answer, answer_all, first, header, headers, hop_request,  # noqa: E402
                    originating, register, uri_addr, via_addr)

recordPath, markersPath, host = sys.argv[1:4]
PID = os.getpid() % 100000
SECRET, SHOWN = "Zs9q", "Nv4w"  # the markers' heads: a secret's, a shown field's
MLEN = 12  # a marker: its head, the sender's number, the datagram's

SDP = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" \
      "m=audio 6000 RTP/AVP 0\r\n"
AUTH = 'Authorization: Digest username="user3@home.test", realm="home.test", uri="sip:home.test", '
PART = "multipart/mixed;boundary=b1\n--b1\r\nContent-Type: "
# Each field: its name, whether it is secret or shown, the method, and the text that holds the
# marker {m}: a header line, a request line ("R ..."), or a body after "B <content type>" and a
# line end; {sdp} and {auth} stand for the lines above, "\r\n" for a line end. A route's URI
# has no port: a URI that a cut leaves open after '<' shows no digits after a colon.
TABLE = r"""
ruri-user           shown  INVITE   R sip:{m}@home.test
ruri-password       secret INVITE   R sip:user4:{m}@home.test
from-user           shown  INVITE   From: <sip:{m}@home.test>;tag=f1
from-password       secret INVITE   From: "Ann" <sip:user3:{m}@home.test>;tag=f1
to-display          shown  MESSAGE  To: "Bob {m}" <sip:user4@home.test>
contact-password    secret REGISTER Contact: "A B" <sip:user3:{m}@127.0.0.1:5086>;+sip.instance="<urn:uuid:1>"
contact-display     shown  REGISTER Contact: "A {m}" <sip:user3@127.0.0.1:5086>;+sip.instance="<urn:uuid:1>"
contact-param       shown  REGISTER Contact: <sip:user3@127.0.0.1:5086>;x-p={m}
route-param         shown  INVITE   Route: <sip:127.0.0.1;x-q={m};lr>
pai-password        secret INVITE   P-Asserted-Identity: <sips:user3:{m}@home.test>
auth-nonce          secret REGISTER {auth}nonce="{m}", response="00"
auth-response       secret REGISTER {auth}nonce="00", response="{m}"
auth-unknown        secret REGISTER {auth}nonce="00", x-other={m}
auth-username       shown  REGISTER Authorization: Digest username="{m}@home.test", realm="home.test", nonce="0"
proxy-basic         secret MESSAGE  Proxy-Authorization: Basic {m}==
challenge-nonce     secret MESSAGE  WWW-Authenticate: Digest realm="home.test", nonce="{m}"
subject             shown  MESSAGE  Subject: {m}
user-agent          shown  MESSAGE  User-Agent: Ph {m}
unknown-name        shown  MESSAGE  X-{m}: v
unknown-value       shown  MESSAGE  X-Note: {m}
uri-header-auth     secret MESSAGE  Refer-To: <sip:user4@home.test?Authorization=Digest%20response%3D%22{m}%22>
uri-header-password secret MESSAGE  Refer-To: <sip:user4@home.test?Referred-By=sip%3Au%3A{m}%40h>
sdp-k               secret INVITE   B application/sdp\n{sdp}k=clear:{m}\r\n
sdp-crypto          secret INVITE   B application/sdp\n{sdp}a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:{m}|2^20\r\n
sdp-ice-pwd         secret INVITE   B application/sdp\n{sdp}a=ice-pwd:{m}\r\n
sdp-cname           shown  INVITE   B application/sdp\n{sdp}a=cname:{m}\r\n
xml-password        secret MESSAGE  B application/resource-lists+xml\n<list><entry uri="sip:u:{m}@h"/></list>\r\n
xml-text            shown  MESSAGE  B application/resource-lists+xml\n<list><display-name>{m}</display-name></list>\r\n
part-sdp-key        secret MESSAGE  B {part}application/sdp\r\n\r\n{sdp}k=clear:{m}\r\n--b1--\r\n
part-base64         secret MESSAGE  B {part}application/sdp\r\nContent-Transfer-Encoding: base64\r\n\r\n{m}QUFB\r\n--b1--\r\n
part-text           shown  MESSAGE  B {part}text/plain\r\n\r\n{m}\r\n--b1--\r\n
"""
FIELDS = []
for row in TABLE.strip().split("\n"):
    name, kind, method, text = row.split(None, 3)
    text = text.replace("\\r\\n", "\r\n").replace("\\n", "\n")
    text = text.replace("{sdp}", SDP).replace("{auth}", AUTH).replace("{part}", PART)
    FIELDS.append((name, kind == "secret", method, text))


def line_of(d, at):
    """The line of d that holds d[at]: (start, end), the end before its CR LF."""
    s = d.rfind("\n", 0, at) + 1
    e = d.find("\r\n", at)
    return s, (len(d) if e < 0 else e)


def fold(d, at):
    """A fold before the marker: its line's last blank turned into CR LF TAB, or CR LF and a
    blank after its colon."""
    s, _ = line_of(d, at)
    b = d.rfind(" ", s, at)
    if b >= 0:
        return d[:b] + "\r\n\t" + d[b + 1:]
    c = d.find(":", s, at)
    return None if c < 0 else d[:c + 1] + "\r\n " + d[c + 1:]


def control(d, at):
    """A control octet in the marker's line before it, before the last quote or blank there."""
    s, _ = line_of(d, at)
    k = max(d.rfind('"', s, at), d.rfind(" ", s, at))
    return None if k < 0 else d[:k] + "\x0b" + d[k:]


def unbalanced(d, at):
    """A quote of the marker's line left without its pair: the last one before the marker taken
    away, or, with none, one put in after its colon."""
    s, e = line_of(d, at)
    q = d.rfind('"', s, at)
    if q >= 0:
        return d[:q] + d[q + 1:]
    q = d.find('"', at, e)
    if q >= 0:
        return d[:q] + d[q + 1:]
    c = d.find(": ", s, at)
    return None if c < 0 else d[:c + 2] + '"' + d[c + 2:]


def escape(d, at):
    """An escape before the marker: a backslash before the last quote before it in its line (a
    line without one has none that keeps the marker where it stood: "sip:u%3Apw@h" holds a user
    and no password)."""
    s, _ = line_of(d, at)
    q = d.rfind('"', s, at)
    return None if q < 0 else d[:q] + "\\" + d[q:]


def cut(d, at):
    """The datagram cut right after the marker."""
    return d[:at + MLEN]


MUTATIONS = [("as-is", lambda d, at: d), ("fold", fold), ("control", control),
             ("unbalanced", unbalanced), ("escape", escape), ("cut", cut)]


def message(method, field, m, n):
    """The request of that method with the field holding the marker m (the n-th datagram)."""
    ruri = "sip:home.test" if method == "REGISTER" else "sip:user4@home.test"
    head = {"From": "<sip:user3@home.test>;tag=olf%d" % n, "To": "<sip:user4@home.test>",
            "Contact": "<sip:user3@127.0.0.1:5086>"}
    extra, body, ctype = [], "", None
    text = field.replace("{m}", m)
    if text.startswith("R "):
        ruri = text[2:]
    elif text.startswith("B "):
        ctype, body = text[2:].split("\n", 1)
    else:
        name = text.split(":", 1)[0]
        if name in head:
            head[name] = text.split(":", 1)[1].strip()
        else:
            extra.append(text)
    if method == "REGISTER":
        head["To"] = head["From"].split(";")[0]
    lines = [f"{method} {ruri} SIP/2.0", f"X-Olf: {PID}-{n}",
             f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bK-olf-{PID}-{n}",
             "Max-Forwards: 70", f"From: {head['From']}", f"To: {head['To']}",
             f"Call-ID: olf-{PID}-{n}@127.0.0.1", f"CSeq: 1 {method}",
             f"Contact: {head['Contact']}"] + extra
    if ctype:
        lines.append(f"Content-Type: {ctype}")
    lines.append(f"Content-Length: {len(body)}")
    return "\r\n".join(lines) + "\r\n\r\n" + body


s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.setblocking(False)
record, markers = open(recordPath, "a"), open(markersPath, "a")


def shown_line(d, at):
    """The line of d that holds the marker at d[at], from the last line end before it to the
    marker's end, as a log shows it (another secret of the line may stand after the marker)."""
    s_ = max(d.rfind("\n", 0, at), d.rfind("\r", 0, at)) + 1
    return "".join("." if (ord(c) < 0x20 and c != "\t") or c == "\x7f" else c
                   for c in d[s_:at + MLEN])


def mark(secret):
    """The next cell's marker, and its number."""
    global n
    m = "%s%05d%03d" % (SECRET if secret else SHOWN, PID, n)
    n += 1
    return m, n - 1


def cell(d, m, k, secret, name, mname, sender):
    """The datagram d of cell k holding the marker m, recorded (with its line) before it is sent."""
    global sent
    at = datetime.datetime.now().strftime("%Y%m%d %H:%M:%S.%f")[:-2]
    raw = d.encode("latin-1")
    record.write(f"{base64.b64encode(raw).decode()} {at}\n")
    if m in d:
        olf = f"{PID}-{k}" if f"\r\nX-Olf: {PID}-{k}\r\n" in d else "-"
        line = base64.b64encode(shown_line(d, d.index(m)).encode("latin-1")).decode()
        markers.write(f"{m} {'secret' if secret else 'shown'} {name} {mname} {olf} {sender} "
                      f"{line}\n")
    sent += 1
    return raw


# Below the lab's limits: INVITEs 10 a second, REGISTERs 30 (a user's share 3).
# A call between two home users counts twice (both sides).
GAP = {"INVITE": 0.2, "REGISTER": 0.4}
n = sent = 0
for name, secret, method, field in FIELDS:
    for mname, mutate in MUTATIONS:
        m, k = mark(secret)
        d = message(method, field, m, k)
        d = mutate(d, d.index(m))
        if d is None:
            continue
        s.sendto(cell(d, m, k, secret, name, mname, port),
                 (host, 5070 if method == "REGISTER" else 5060))
        time.sleep(GAP.get(method, 0.1))
        answer_all(s)
time.sleep(1)
answer_all(s)
requests = sent

# ---- What a callee sends, and the caller's requests in an early dialog.
LONG = "long" + "u" * 59  # the lab's plain user of the longest name: the callee
OFFER = SDP.replace("o=- 1 1", "o=- 2 2")
# A response's field: "S <reason>" is its status line's reason, "B <line>" a line after the
# session description of its body; {long} the callee, {me} its port.
RTABLE = r"""
reason-phrase       shown  S Ring {m}
to-display          shown  To: "Cal {m}" <sip:{long}@home.test>
contact-password    secret Contact: <sip:{long}:{m}@127.0.0.1:{me}>
contact-display     shown  Contact: "K {m}" <sip:{long}@127.0.0.1:{me}>
contact-param       shown  Contact: <sip:{long}@127.0.0.1:{me}>;x-p={m}
contact-uri-header  secret Contact: <sip:{long}@127.0.0.1:{me}?Referred-By=sip%3Au%3A{m}%40h>
pai-password        secret P-Asserted-Identity: <sip:{long}:{m}@home.test>
server              shown  Server: Ph {m}
unknown-name        shown  X-{m}: v
unknown-value       shown  X-Note: {m}
challenge-nonce     secret WWW-Authenticate: Digest realm="home.test", nonce="{m}"
info-nextnonce      secret Authentication-Info: qop=auth, nextnonce="{m}"
sdp-k               secret B k=clear:{m}
sdp-crypto          secret B a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:{m}|2^20
sdp-cname           shown  B a=cname:{m}
"""
# A field of the caller's PRACK and UPDATE; "F <display name>" the From's display name.
ETABLE = r"""
from-display        shown  F Ann {m}
subject             shown  Subject: {m}
unknown-name        shown  X-{m}: v
unknown-value       shown  X-Note: {m}
contact-password    secret Contact: <sip:user3:{m}@127.0.0.1:{me}>
proxy-basic         secret Proxy-Authorization: Basic {m}==
sdp-k               secret B k=clear:{m}
sdp-cname           shown  B a=cname:{m}
"""


def table(text):
    return [(r.split(None, 2)[0], r.split(None, 2)[1] == "secret", r.split(None, 2)[2])
            for r in text.strip().split("\n")]


caller, callee = (socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2))
for sock in (caller, callee):
    sock.bind(("127.0.0.1", 0))
cport, kport = caller.getsockname()[1], callee.getsockname()[1]
seen = set()  # the Call-IDs of the INVITEs the callee got


def recv(sock, want, wait=2.0):
    """The first datagram on sock for which want(text) holds within wait seconds; a request
    that is not (a CANCEL, a BYE QALM sends) is answered 200, an INVITE 486."""
    end = time.time() + wait
    while time.time() < end:
        sock.settimeout(max(end - time.time(), 0.01))
        try:
            data, peer = sock.recvfrom(65535)
        except socket.timeout:
            return None
        t = data.decode("latin-1")
        if want(t):
            return t
        if not t.startswith(("SIP/", "ACK ")):
            code = "486 Busy Here" if t.startswith("INVITE ") else "200 OK"
            sock.sendto(answer(t, code, "kx").encode("latin-1"), peer)
    return None


def final_to(cid, method="INVITE"):
    return lambda t: (first(t).startswith("SIP/2.0 ") and not first(t).startswith("SIP/2.0 1")
                      and header(t, "Call-ID") == cid and header(t, "CSeq").endswith(method))


def call(k, extra=""):
    """The caller's INVITE of call k; the INVITE the callee got, or None."""
    cid = f"olr-{PID}-{k}@127.0.0.1"
    inv = originating("INVITE", "user3", LONG, cport, f"z9hG4bK-olr-{PID}-{k}", f"olr{k}", cid,
                      OFFER, "application/sdp", extra=extra)
    for _ in range(2):
        caller.sendto(inv.encode("latin-1"), (host, 5060))
        got = recv(callee, lambda t: first(t).startswith("INVITE ") and
                   header(t, "Call-ID") not in seen, 5)
        if got is not None:
            seen.add(header(got, "Call-ID"))
            return cid, inv, got
        # Refused (the call limit, on a busy machine): its answer acknowledged, tried again.
        rsp = recv(caller, final_to(cid), 2)
        if rsp is not None:
            caller.sendto(hop_request("ACK", inv, header(rsp, "To"), route_after="Max-Forwards")
                          .encode("latin-1"), (host, 5060))
        time.sleep(1)
    return cid, inv, None


def response(inv, status, k, field="", extra=""):
    """The callee's answer status to inv, its field (a row's text, its marker in) and extra."""
    to = header(inv, "To") + f";tag=olr{k}"
    head = {"To": to, "Contact": f"<sip:{LONG}@127.0.0.1:{kport}>"}
    reason = status.split(" ", 1)[1]
    body_line, lines = "", []
    if field.startswith("S "):
        reason = field[2:]
    elif field.startswith("B "):
        body_line = field[2:] + "\r\n"
    elif field:
        name, value = field.split(":", 1)
        if name in head:
            head[name] = value.strip() + (";tag=olr%d" % k if name == "To" else "")
        else:
            lines.append(field)
    body = SDP + body_line if status[0] in "12" or body_line else ""
    # Only a cell's datagram carries the cell's X-Olf: the answers that set up or end its call
    # are no listing of it.
    out = [f"SIP/2.0 {status.split(' ', 1)[0]} {reason}"]
    out += [f"X-Olf: {PID}-{k}"] if field else []
    out += [f"Via: {v}" for v in headers(inv, "Via", "v")]
    out += [f"Record-Route: {v}" for v in headers(inv, "Record-Route")]
    out += [f"From: {header(inv, 'From')}", f"To: {head['To']}",
            f"Call-ID: {header(inv, 'Call-ID')}", f"CSeq: {header(inv, 'CSeq')}",
            f"Contact: {head['Contact']}"] + lines
    if body:
        out.append("Content-Type: application/sdp")
    return "\r\n".join(out) + "\r\n" + extra + f"Content-Length: {len(body)}\r\n\r\n" + body


def dialog_of(rsp):
    """The caller's route set and remote target from a response that makes a dialog."""
    routes = list(reversed(headers(rsp, "Record-Route")))
    contact = header(rsp, "Contact")
    if "<" in contact and ">" in contact:
        return routes, contact[contact.index("<") + 1:contact.index(">")]
    return routes, contact.split(";")[0]


def in_dialog(method, rsp, inv, cseq, k, extra="", body="", display="", olf=False):
    """The caller's request method in the dialog of rsp (a cell's: X-Olf first), extra after
    its CSeq."""
    routes, target = dialog_of(rsp)
    frm = header(inv, "From")
    if display:
        frm = f'"{display}" {frm}'
    lines = [f"{method} {target} SIP/2.0"] + ([f"X-Olf: {PID}-{k}"] if olf else []) + [
             f"Via: SIP/2.0/UDP 127.0.0.1:{cport};branch=z9hG4bK-ole-{PID}-{k}-{method}",
             "Max-Forwards: 70"] + [f"Route: {r}" for r in routes]
    lines += [f"From: {frm}", f"To: {header(rsp, 'To')}", f"Call-ID: {header(inv, 'Call-ID')}",
              f"CSeq: {cseq} {method}"]
    text = "\r\n".join(lines) + "\r\n" + extra
    if body:
        text += "Content-Type: application/sdp\r\n"
    return text + f"Content-Length: {len(body)}\r\n\r\n" + body, (
        uri_addr(routes[0]) if routes else (host, 5060))


def end_call(cid, inv, got, k, wait=0.5):
    """Ends the call: the callee's 486 unless a final answer reached the caller within wait
    seconds (a 2xx: the caller's ACK and BYE)."""
    rsp = recv(caller, final_to(cid), wait) if wait else None
    if rsp is None:
        callee.sendto(response(got, "486 Busy Here", k).encode("latin-1"), via_addr(got))
        rsp = recv(caller, final_to(cid), 3)
    if rsp is None:
        return False
    if first(rsp).startswith("SIP/2.0 2"):
        for method, cseq in (("ACK", 1), ("BYE", 2)):
            text, to = in_dialog(method, rsp, inv, cseq, k)
            caller.sendto(text.encode("latin-1"), to)
        bye = recv(callee, lambda t: first(t).startswith("BYE "), 2)
        if bye is not None:
            callee.sendto(answer(bye, "200 OK").encode("latin-1"), via_addr(bye))
        recv(caller, final_to(cid, "BYE"), 2)
    else:
        caller.sendto(hop_request("ACK", inv, header(rsp, "To"),
                                  route_after="Max-Forwards").encode("latin-1"), (host, 5060))
    return True


# The callee's contact: the callee socket.
reg = register(LONG, kport, f"z9hG4bK-olreg-{PID}", f"olreg{PID}", f"olreg-{PID}@127.0.0.1",
               f"olreg-{PID}")
callee.sendto(reg.encode("latin-1"), (host, 5070))
ok = recv(callee, lambda t: first(t).startswith("SIP/2.0 ") and not first(t).startswith(
    "SIP/2.0 1"), 10)
if ok is None or not first(ok).startswith("SIP/2.0 2"):
    sys.exit(f"FAILED: the callee's REGISTER: {first(ok) if ok else 'no answer'}")

# Each field under every mutation in a 18x, as it is in a 2xx, a 4xx, a PRACK and an UPDATE (the
# masker reads a message's text alike whatever its status or method, and the requests' table
# above has every mutation of a request's fields): a call each.
lost = []  # the calls whose INVITE did not reach the callee, or that got no final answer
for status, mutations in (("183 Session Progress", MUTATIONS), ("200 OK", MUTATIONS[:1]),
                          ("486 Busy Here", MUTATIONS[:1])):
    for name, secret, field in table(RTABLE):
        for mname, mutate in mutations:
            m, k = mark(secret)
            cid, inv, got = call(k)
            if got is None:
                lost.append(f"{status[:3]}-{name} {mname}: no INVITE at the callee")
                continue
            d = response(got, status, k, field.replace("{long}", LONG).replace(
                "{me}", str(kport)).replace("{m}", m))
            d = mutate(d, d.index(m))
            if d is not None:
                callee.sendto(cell(d, m, k, secret, f"{status[:3]}-{name}", mname, kport),
                              via_addr(got))
            if not end_call(cid, inv, got, k, 0 if status[0] == "1" else 0.5):
                lost.append(f"{status[:3]}-{name} {mname}: no final answer")
            time.sleep(GAP["INVITE"])

for method, mutations in (("PRACK", MUTATIONS[:1]), ("UPDATE", MUTATIONS[:1])):
    for name, secret, field in table(ETABLE):
        for mname, mutate in mutations:
            m, k = mark(secret)
            cid, inv, got = call(k, "Supported: 100rel\r\n")
            if got is None:
                lost.append(f"{method.lower()}-{name} {mname}: no INVITE at the callee")
                continue
            callee.sendto(response(got, "183 Session Progress", k,
                                   extra="Require: 100rel\r\nRSeq: 1\r\n").encode("latin-1"),
                          via_addr(got))
            early = recv(caller, lambda t: first(t).startswith("SIP/2.0 183") and
                         header(t, "Call-ID") == cid)
            if early is not None:
                rack = f"RAck: {header(early, 'RSeq')} 1 INVITE\r\n"
                if method == "UPDATE":
                    text, to = in_dialog("PRACK", early, inv, 2, k, rack)
                    caller.sendto(text.encode("latin-1"), to)
                    req = recv(callee, lambda t: first(t).startswith("PRACK "))
                    if req is not None:
                        callee.sendto(answer(req, "200 OK").encode("latin-1"), via_addr(req))
                    recv(caller, final_to(cid, "PRACK"), 2)
                f = field.replace("{me}", str(cport)).replace("{m}", m)
                extra, body, display = (rack if method == "PRACK" else ""), "", ""
                if f.startswith("B "):
                    body = OFFER + f[2:] + "\r\n"
                elif f.startswith("F "):
                    display = f[2:]
                else:
                    extra += f + "\r\n"
                text, to = in_dialog(method, early, inv, 2 if method == "PRACK" else 3, k, extra,
                                     body, display, olf=True)
                d = mutate(text, text.index(m))
                if d is not None:
                    caller.sendto(cell(d, m, k, secret, f"{method.lower()}-{name}", mname, cport),
                                  to)
                    req = recv(callee, lambda t: first(t).startswith(method + " "), 1)
                    if req is not None:
                        callee.sendto(answer(req, "200 OK").encode("latin-1"), via_addr(req))
                    recv(caller, final_to(cid, method), 1)
            if not end_call(cid, inv, got, k, 0):
                lost.append(f"{method.lower()}-{name} {mname}: no final answer")
            time.sleep(GAP["INVITE"])
record.close()
markers.close()
print(f"fields: {requests} requests, {len(FIELDS)} fields x {len(MUTATIONS)} mutations; "
      f"{sent - requests} answers and early-dialog requests ({len(table(RTABLE))} fields of "
      f"answers, {len(table(ETABLE))} of PRACK and UPDATE)")
for x in lost:
    print(f"lost call: {x}")
# Whatever the callee sent before it, the caller gets the final answer of its INVITE.
if lost:
    sys.exit(f"FAILED: {len(lost)} calls lost (no INVITE at the callee, or no final answer)")
