# A marker in every field of every message, each field sent as it is and under each mutation a
# client's text may carry (a fold, a control octet, an unbalanced quote, an escape, a cut right
# after the marker): the table FIELDS x MUTATIONS, one datagram a cell, each with a marker of its
# own. A field is secret (its marker must never show below the operator's level) or shown (its
# marker must never be masked there); at the operator's level every datagram is checked as the
# mutated ones are (operator-log-check.py). Each request carries "X-Olf: <sender>-<n>", which only
# a listing of the request itself shows (no answer carries it).
#   python3 operator-log-fields.py <record> <markers> <lab-host>
# <record>: each datagram as sent, as operator-log-mutate.py records them; <markers>: a line
# "<marker> secret|shown <field> <mutation>" for each marker that stands whole in what was sent.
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
from sipmsg import answer_all  # noqa: E402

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
    lines = [f"{method} {ruri} SIP/2.0",
             f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bK-olf-{PID}-{n}",
             "Max-Forwards: 70", f"From: {head['From']}", f"To: {head['To']}",
             f"Call-ID: olf-{PID}-{n}@127.0.0.1", f"CSeq: 1 {method}",
             f"Contact: {head['Contact']}", f"X-Olf: {PID}-{n}"] + extra
    if ctype:
        lines.append(f"Content-Type: {ctype}")
    lines.append(f"Content-Length: {len(body)}")
    return "\r\n".join(lines) + "\r\n\r\n" + body


s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.setblocking(False)
record, markers = open(recordPath, "a"), open(markersPath, "a")


# Below the lab's limits: INVITEs 10 a second, REGISTERs 30 (a user's share 3).
GAP = {"INVITE": 0.15, "REGISTER": 0.4}
n = sent = 0
for name, secret, method, field in FIELDS:
    for mname, mutate in MUTATIONS:
        m = "%s%05d%03d" % (SECRET if secret else SHOWN, PID, n)
        d = message(method, field, m, n)
        d = mutate(d, d.index(m))
        n += 1
        if d is None:
            continue
        at = datetime.datetime.now().strftime("%Y%m%d %H:%M:%S.%f")[:-2]
        raw = d.encode("latin-1")
        record.write(f"{base64.b64encode(raw).decode()} {at}\n")
        if m in d:
            markers.write(f"{m} {'secret' if secret else 'shown'} {name} {mname}\n")
        s.sendto(raw, (host, 5070 if method == "REGISTER" else 5060))
        sent += 1
        time.sleep(GAP.get(method, 0.1))
        answer_all(s)
time.sleep(1)
answer_all(s)
record.close()
markers.close()
print(f"fields: {sent} datagrams, {len(FIELDS)} fields x {len(MUTATIONS)} mutations")
