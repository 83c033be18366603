# The table of forms in which a client sends a secret, each in a REGISTER of user3 sent as one
# datagram to QALM's terminating port: URI passwords with each character RFC 3261 allows in one
# (",", escaped octets included), an upper-case scheme, a password cut before its "@" and one at
# the end of the datagram; digest values quoted, unquoted, in any case, with blanks and header
# folding around "=", in Authorization, Proxy-Authorization, Authentication-Info and
# WWW-Authenticate; and forms QALM refuses as malformed. Then credentials by what they are (auts,
# Basic, Bearer, unknown schemes and parameters), values in <...>, parameters apart by a blank or
# ';', a shown value longer than the masker's scan before a secret, a lone token as credentials,
# SDP keys (after a blank, a tab or a fold too, ICE's password), passwords of digits, passwords
# and credentials in URI headers escaped whole or in part and in URIs no grammar reads, XML
# character references, on REGISTER, INVITE, SUBSCRIBE and MESSAGE; and URI passwords where QALM
# takes a URI apart.
#   python3 secrets-forms.py <mark> <lab-host:port> [--outage] [--record <file>]
# --record: every request of the client's own is also written to <file>, one a line in base64 (the
# operator-log lab mutates them and looks for them in QALM's log). Its answers and ACKs to QALM's
# requests are not: they echo QALM's own tags, Call-IDs and branches, which QALM's log may show.
# Every value holds the mark in each of its parts (between the characters a parser may cut at),
# so that a part of one shown is found by the mark too. Prints each form's name and the first line
# of its answer; writes nothing else (what it sent holds the secrets).
import base64
import socket
import sys
import time

mark = sys.argv[1]
host, port = sys.argv[2].rsplit(":", 1)  # --outage: see below
lab = (host, int(port))
record = open(sys.argv[sys.argv.index("--record") + 1], "a") if "--record" in sys.argv else None


# Each request reaches the code its form probes, not the overload control's 503: a user's
# REGISTERs stay below its share of the lab's REGISTER limit (an eighth of 30 a second) and the
# INVITEs below the limit of calls (10 a second).
gap = {b"REGISTER": 0.45, b"INVITE": 0.15}
sentAt = {}


class Sender(socket.socket):
    def sendto(self, data, addr):
        method = data.split(b" ", 1)[0]
        if method in gap:
            wait = sentAt.get(method, 0) + gap[method] - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            sentAt[method] = time.monotonic()
        if record:
            record.write(base64.b64encode(data).decode() + "\n")
            record.flush()
        return super().sendto(data, addr)

    def reply(self, data, addr):
        """An answer or ACK to what QALM sent: not recorded (it echoes QALM's own ids)."""
        return super().sendto(data, addr)


s = Sender(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
me = s.getsockname()[1]
n = 0


def v(tail=""):
    """A value of its own: the mark, a number, then what the form puts inside it."""
    global n
    n += 1
    return f"{mark}{n:03d}{tail}"


def register(n_, contact="", extra="", auth=None, expires=600, uri="sip:home.test"):
    if auth is None:
        auth = ('Authorization: Digest username="user3@home.test", realm="home.test", '
                'nonce="", uri="sip:home.test", response="", algorithm=MD5\r\n')
    return (f"REGISTER {uri} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{me};branch=z9hG4bKsec{n_}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <sip:user3@home.test>;tag=sec{n_}\r\n"
            "To: <sip:user3@home.test>\r\n"
            f"Call-ID: secrets-{n_}@127.0.0.1\r\n"
            "CSeq: 1 REGISTER\r\n"
            + (f"Contact: {contact}\r\n" if contact else
               f"Contact: <sip:user3@127.0.0.1:{me}>\r\n")
            + f"Expires: {expires}\r\n" + auth + extra
            + f"Path: <sip:term@127.0.0.1:{me};lr>\r\n"
            "P-Visited-Network-ID: home.test\r\n"
            f"P-Charging-Vector: icid-value=secrets-{n_};orig-ioi=home.test\r\n"
            "Content-Length: 0\r\n\r\n")


def authz(params, name="Authorization"):
    return (f'{name}: Digest username="user3@home.test", realm="home.test", uri="sip:home.test", '
            f"algorithm=AKAv1-MD5, {params}\r\n")


forms = []
last = [0]  # the number of the last value of each form's, forms' own first


def form(name, text):
    forms.append((name, text))
    last.append(n)


# ---- URI passwords: each character RFC 3261 allows in one, alone between two marked parts.
for c in "&=+$,-_.!~*'()":
    form(f"password with {c!r}",
         register(len(forms), f"<sip:user3:{v()}{c}{v()}@127.0.0.1:{me}>"))
form("password with escaped octets",
     register(len(forms), f"<sip:user3:{v()}%2C%40{v()}@127.0.0.1:{me}>"))
# The mark itself escaped: the octets of a secret in the form a URI may write them.
form("password wholly escaped",
     register(len(forms), "<sip:user3:" + "".join(f"%{ord(c):02X}" for c in mark) +
              f"@127.0.0.1:{me}>"))
form("password of every allowed character",
     register(len(forms), f"<sip:user3:{v()}&=+$,-_.!~*'()%41{v()}@127.0.0.1:{me}>"))
for scheme in ("SIP", "Sip", "sIp", "SIPS", "Sips"):
    form(f"scheme {scheme}", register(len(forms), f"<{scheme}:user3:{v()}@127.0.0.1:{me}>"))
form("unbracketed contact", register(len(forms), f"sip:user3:{v()}@127.0.0.1:{me};expires=600"))
form("unbracketed contact with a comma",
     register(len(forms), f"sip:user3:{v()},{v()}@127.0.0.1:{me}"))
form("upper-case scheme with a comma",
     register(len(forms), f"<SIP:user3:{v()},{v()}@127.0.0.1:{me}>"))
form("password and a port-like tail", register(len(forms), f"<sip:user3:{v()}5060@127.0.0.1>"))
form("password in a display-named contact",
     register(len(forms), f'"User Three" <sip:user3:{v()}@127.0.0.1:{me};transport=udp>;q=0.5'))
form("password in From and Route",
     register(len(forms), extra=f"Route: <sip:user3:{v()}@127.0.0.1:5070;lr>\r\n").replace(
         "From: <sip:user3@home.test>", f"From: <sip:user3:{v()}@home.test>"))
form("password in the Request-URI", register(len(forms), uri=f"sip:user3:{v()}@home.test"))
# Cut before its "@": the header ends, the URI ends, the datagram ends.
form("password cut by the line end", register(len(forms), f"<sip:user3:{v()}"))
form("password cut by the bracket", register(len(forms), f"<sip:user3:{v()}>"))
form("password cut by a blank", register(len(forms), f"<sip:user3:{v()} @127.0.0.1:{me}>"))
form("password at the datagram's end",
     register(len(forms)).split("Contact:")[0] + f"Contact: <sip:user3:{v()}")
form("password of an opaque URI", register(len(forms), f"<im:user3:{v()}@127.0.0.1>"))
form("password behind a scheme with an authority",
     register(len(forms), extra=f"Call-Info: <http://user3:{v()}@127.0.0.1/x>;purpose=icon\r\n"))

# ---- Digest values: every parameter, in each header a client may send them.
for hdr in ("Authorization", "Proxy-Authorization"):
    form(f"{hdr} quoted", register(
        len(forms), auth=authz(f'nonce="{v()}", response="{v()}", cnonce="{v()}", nc=00000001, '
                               f'qop=auth, ck="{v()}", ik="{v()}"', hdr)))
    form(f"{hdr} unquoted", register(
        len(forms), auth=authz(f"nonce={v()}, response={v()}, cnonce={v()}, nc=00000001, "
                               f"qop=auth, ck={v()}, ik={v()}", hdr)))
for name, params in [
        ("names in any case",
         lambda: f'NONCE="{v()}", Response="{v()}", CNonce={v()}, cK={v()}, Ik="{v()}"'),
        ("blanks and tabs around =",
         lambda: f'nonce = "{v()}", response\t=\t"{v()}", cnonce =\t{v()}, ck= {v()}'),
        ("folding after =",
         lambda: f'nonce=\r\n "{v()}", response=\r\n\t{v()}, cnonce="{v()}"'),
        ("folding before =",
         lambda: f'nonce\r\n ="{v()}", response\r\n\t= "{v()}", ik\r\n = {v()}'),
        ("folding on both sides",
         lambda: f'response \r\n = \r\n\t "{v()}", nonce\t\r\n =\r\n {v()}'),
        ("folding before the parameter",
         lambda: f'qop=auth,\r\n nonce="{v()}",\r\n\tresponse="{v()}"'),
        ("quoted values with an escaped quote and a comma",
         lambda: f'nonce="{v()}\\"{v()}", response="{v()},{v()}", cnonce="{v()};{v()}"'),
        ("token values with every token character",
         lambda: f"response={v()}-.!%*_+`'~{v()}, nonce={v()}-{v()}"),
]:
    form(name, register(len(forms), auth=authz(params())))
form("Authentication-Info", register(
    len(forms), extra=f'Authentication-Info: nextnonce="{v()}", rspauth={v()}, cnonce="{v()}", '
                      f"qop=auth, nc=00000001\r\n"))
form("Authentication-Info in any case, folded", register(
    len(forms), extra=f'Authentication-Info: NEXTNONCE\r\n = "{v()}",\r\n RspAuth =\r\n\t{v()}\r\n'))
form("WWW-Authenticate", register(
    len(forms), extra=f'WWW-Authenticate: Digest realm="home.test", nonce="{v()}", '
                      f'algorithm=AKAv1-MD5, ck="{v()}", ik={v()}, qop="auth"\r\n'))
form("Proxy-Authenticate", register(
    len(forms), extra=f'Proxy-Authenticate: Digest realm="home.test", NONCE = {v()}, '
                      f'CK=\r\n "{v()}"\r\n'))
# Refused as malformed: a quote not closed, a header not ended, a value cut at the datagram's end.
form("quote not closed", register(
    len(forms), auth=authz(f'nonce="{v()}, response="{v()}')))
form("value cut at the datagram's end",
     register(len(forms)).split("Authorization:")[0] +
     f'Authorization: Digest username="user3@home.test", nonce="{v()}", response="{v()}')
form("unquoted value cut at the datagram's end",
     register(len(forms)).split("Authorization:")[0] + f"Authorization: Digest response={v()}")

# ---- 151a: credentials by what they are, SDP keys, passwords the list split cut.
# outage: the forms also sent at the operator's level each as the first decode failure of an
# outage (secrets.sh sends them again, 11 s apart, with --outage).
outage = []


def request(method, n_, auth="", extra="", body="", ctype="application/sdp"):
    """A request of user3's to user1 with the headers given; an INVITE or SUBSCRIBE's own."""
    more = ""
    if method == "SUBSCRIBE":
        more = "Event: reg\r\nAccept: application/reginfo+xml\r\nExpires: 600\r\n"
    return (f"{method} sip:user1@home.test SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{me};branch=z9hG4bKsec{n_}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <sip:user3@home.test>;tag=sec{n_}\r\n"
            "To: <sip:user1@home.test>\r\n"
            f"Call-ID: secrets-{n_}@127.0.0.1\r\n"
            f"CSeq: 1 {method}\r\n"
            f"Contact: <sip:user3@127.0.0.1:{me}>\r\n" + more + auth + extra
            + (f"Content-Type: {ctype}\r\n" if body else "")
            + f"Content-Length: {len(body)}\r\n\r\n" + body)


def sent(method, n_, auth):
    return register(n_, auth=auth) if method == "REGISTER" else request(method, n_, auth)


for method in ("REGISTER", "INVITE", "SUBSCRIBE"):
    for hdr in ("Authorization", "Proxy-Authorization"):
        for name in ("auts", "AUTS", "Auts"):
            form(f"{method} {hdr} {name} quoted",
                 sent(method, len(forms), authz(f'nonce="{v()}", {name}="{v()}", '
                                                f'response="{v()}"', hdr)))
            form(f"{method} {hdr} {name} unquoted",
                 sent(method, len(forms), authz(f"{name}={v()}, nonce={v()}", hdr)))
        form(f"{method} {hdr} auts quote not closed",
             sent(method, len(forms), authz(f'auts="{v()}, nonce="{v()}", response="{v()}"',
                                            hdr)))
        form(f"{method} {hdr} auts without a scheme",
             sent(method, len(forms), f'{hdr}: username="user3@home.test", auts="{v()}", '
                                      f'nonce="{v()}"\r\n'))
        form(f"{method} {hdr} auts without a scheme, quote not closed",
             sent(method, len(forms), f'{hdr}: username="user3@home.test", auts="{v()}, '
                                      f'nonce="{v()}\r\n'))
        form(f"{method} {hdr} Basic",
             sent(method, len(forms), f"{hdr}: Basic {v()}==\r\n"))
        if (method, hdr) == ("REGISTER", "Authorization"):
            outage += [len(forms) - 4, len(forms) - 3, len(forms) - 2, len(forms) - 1]
        form(f"{method} {hdr} Bearer and an unknown scheme",
             sent(method, len(forms), f"{hdr}: Bearer {v('.')}{v()}\r\n"
                                      f"{hdr}: Xyz a={v()}, b=\"{v()}\"\r\n"))
        form(f"{method} {hdr} an unknown parameter",
             sent(method, len(forms), authz(f'nonce="{v()}", foo="{v()}", bar={v()}', hdr)))
# A password of digits before a comma, read as a port where a list is cut at the comma (the
# scan finds its digits: secrets.sh gives them as a part).
digits = "908172635"
form("password of digits before a comma",
     register(len(forms), f"<sip:user3:{digits}45,{digits}46@127.0.0.1:{me}>"))
outage.append(len(forms) - 1)
form("password of digits before a comma in a Route list",
     register(len(forms), extra=f"Route: <sip:user3:{digits}47,{digits}48@127.0.0.1:5070;lr>, "
                                f"<sip:127.0.0.1:5070;lr>\r\n"))
outage.append(len(forms) - 1)
form("password in an escaped URI header",
     register(len(forms), f"<sip:user3@127.0.0.1:{me}?Referred-By=sip%3Ax%3A{v()}%40h>"))
outage.append(len(forms) - 1)
form("password in an escaped URI header, upper case",
     register(len(forms), f"<sip:user3@127.0.0.1:{me}?Referred-By=SIP%3aX%3a{v()}%40h&a=b>"))
form("contact not closed", register(len(forms), f"<sip:user3:{v()},{v()}@127.0.0.1:{me}"))
outage.append(len(forms) - 1)
# ---- Forms a review found: a value in <...>, parameters apart by a blank or ';', a shown value
# longer than the masker's scan before a secret (each with a parameter QALM does not know), on
# every request and header a client sends credentials in; each is a decode failure.
for method in ("REGISTER", "INVITE", "SUBSCRIBE", "MESSAGE"):
    for hdr in ("Authorization", "Proxy-Authorization"):
        for name, params in [
                ("values in <...>", lambda: f'nonce="{v()}", response=<{v()}>, auts=<{v()}>'),
                ("parameters apart by a blank",
                 lambda: f'nonce="{v()}" x-tok="{v()}" response={v()}'),
                ("parameters apart by ';'", lambda: f'nonce="{v()}";x-tok={v()};auts="{v()}"'),
                ("a realm longer than the scan",
                 lambda: f'realm="{"r" * 1100}", x-key="{v()}", nonce="{v()}"'),
                ("an opaque longer than the scan",
                 lambda: f'opaque={"o" * 1100}, x-key={v()}, auts="{v()}"')]:
            form(f"{method} {hdr} {name}", sent(method, len(forms), authz(params(), hdr)))
            if (method, hdr) == ("REGISTER", "Authorization"):
                outage.append(len(forms) - 1)
# Digits no port holds in a URI without '<' (the list split cuts the first at its comma); digits
# of their own, which secrets.sh gives the scan as parts.
form("password of digits before a comma, unbracketed",
     register(len(forms), f"sip:user3:80716253449,80716253450@127.0.0.1:{me}"))
outage.append(len(forms) - 1)
form("password of digits alone, unbracketed", register(len(forms), "sip:user3:70615243351"))
outage.append(len(forms) - 1)
# A URI header's URI escaped in part.
for name, header in [("its colon unescaped", "sip%3Ax:{}%40h"),
                     ("its '<' escaped", "%3Csip%3Ax%3A{}%40h%3E")]:
    form(f"password in an escaped URI header, {name}",
         register(len(forms), f"<sip:user3@127.0.0.1:{me}?Referred-By={header.format(v())}>"))
# A URI no grammar reads.
form("password in a URI no grammar reads",
     register(len(forms), f"<sip:user3:{v()}>X@127.0.0.1:{me}>"))
outage.append(len(forms) - 1)
keyMgmt = ("v=0\r\no=user3 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           f"m=audio 4000 RTP/SAVP 0\r\na=key-mgmt:mikey\t{v()}\r\n")
form("SDP key-mgmt after a tab in an INVITE", request("INVITE", len(forms), body=keyMgmt))
form("SDP key-mgmt after a tab in a MESSAGE", request("MESSAGE", len(forms), body=keyMgmt))
# ---- More of the review's forms: a lone token as credentials, bare or in <...>, and a Basic
# token too short to hold the mark (Zb7Q00 up: secrets.sh gives them to the scan as parts, a
# form's name gives its number only, the forms' output being a file of the lab's); auts in single
# quotes around a blank; a nonce in <...> that reads as a URI; a URI header's URI with its scheme
# escaped.
short = []
for method in ("REGISTER", "INVITE", "SUBSCRIBE", "MESSAGE"):
    for hdr in ("Authorization", "Proxy-Authorization"):
        form(f"{method} {hdr} a lone token",
             sent(method, len(forms), f"{hdr}: dXNlcjp{v()}\r\n"))
        form(f"{method} {hdr} a lone token in <...>",
             sent(method, len(forms), f"{hdr}: <{v()}>\r\n"))
        short.append(f"Zb7Q{len(short):02d}")
        form(f"{method} {hdr} Basic with a short token (number {len(short) - 1})",
             sent(method, len(forms), f"{hdr}: Basic {short[-1]}\r\n"))
        if (method, hdr) == ("REGISTER", "Authorization"):
            outage += [len(forms) - 3, len(forms) - 2, len(forms) - 1]
form("REGISTER Authorization auts in single quotes around a blank",
     register(len(forms), auth=authz(f"nonce=\"{v()}\", auts='{v()} {v()}'")))
outage.append(len(forms) - 1)
form("REGISTER Proxy-Authorization auts in single quotes around a blank",
     register(len(forms), auth=authz(f"auts='{v()} {v()}', response={v()}",
                                     "Proxy-Authorization")))
form("nonce= <sips:u:a,SECRET@h>",
     register(len(forms), auth=authz(f"nonce= <sips:u:{v()},{v()}@h>, response={v()}")))
outage.append(len(forms) - 1)
form("password in an escaped URI header, its scheme escaped",
     register(len(forms), f"<sip:user3@127.0.0.1:{me}?Referred-By=%73ip%3Ax%3A{v()}%40h>"))
sdp = ("v=0\r\no=user3 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       f"k=clear:{v()}\r\n"
       f"m=audio 4000 RTP/SAVP 0\r\nk=base64:{v()}==\r\n"
       f"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:{v()}|2^20|1:32\r\n"
       f"a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:{v()};inline:{v()}|2:4 KDR=1\r\n"
       f"a=key-mgmt:mikey {v()}\r\n")
form("SDP keys in an INVITE", request("INVITE", len(forms), body=sdp))
form("SDP keys in a MESSAGE", request("MESSAGE", len(forms), body=sdp))
# Credentials escaped in a URI header (a Contact's, which does not decode, and a Refer-To's);
# SDP keys after a blank, a tab or a fold, and ICE's password; a resource list whose entries
# write the password's colon and at sign as XML character references, or credentials escaped.
form("digest credentials escaped in a Contact's URI header", register(
    len(forms), f"<sip:user5@home.test?Authorization=Digest%20username%3D%22u%22%2Cresponse%3D"
    f"%22{v()}%22%2Cnonce%3D{v()}>"))
outage.append(len(forms) - 1)
form("Basic credentials escaped in a Refer-To's URI header", request(
    "MESSAGE", len(forms), body="hi", ctype="text/plain",
    extra=f"Refer-To: <sip:user1@home.test?Proxy-Authorization=Basic%20{v()}>\r\n"))
sdpMore = ("v=0\r\no=user3 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           f" k=clear:{v()}\r\n"
           f"m=audio 4000 RTP/SAVP 0\r\n\tk=base64:{v()}==\r\n"
           f"a=crypto:1 AES_CM_128_HMAC_SHA1_80\r\n inline:{v()}|2^20\r\n"
           f"a=key-mgmt:mikey\r\n {v()}\r\n"
           f"a=ice-pwd:{v()}\r\na=ice-ufrag:F7gI\r\n")
form("SDP keys after a blank, a tab or a fold, ICE's password",
     request("INVITE", len(forms), body=sdpMore))
form("SDP keys after a blank, a tab or a fold, ICE's password, in a MESSAGE",
     request("MESSAGE", len(forms), body=sdpMore))
lists = ('<?xml version="1.0"?><resource-lists xmlns="urn:ietf:params:xml:ns:resource-lists">'
         f'<list><entry uri="sip:carol&#58;{v()}@home.test"/>'
         f'<entry uri="sip:dave&#x3A;{v()}&#x40;home.test"/>'
         f'<entry uri="sip:erin@home.test?Authorization=Digest%20response%3D%22{v()}%22"/>'
         "</list></resource-lists>")
form("resource list: character references and escaped credentials",
     request("MESSAGE", len(forms), body=lists, ctype="application/resource-lists+xml"))
# A URI header's name escaped and a raw blank left in its value; a resource list's second URI
# header after "&amp;"; SDP keys folded after "inline:" or around a line's "=".
form("digest credentials in a Contact's URI header, its name escaped, a raw blank in it",
     register(len(forms), f"<sip:user5@home.test?%41uthorization=Digest response%3D%22{v()}%22>"))
outage.append(len(forms) - 1)
form("resource list: credentials in a URI header after &amp;", request(
    "MESSAGE", len(forms), ctype="application/resource-lists+xml", body=(
        '<?xml version="1.0"?><resource-lists xmlns="urn:ietf:params:xml:ns:resource-lists">'
        f'<list><entry uri="sip:frank@home.test?X=1&amp;Authorization=Digest%20response%3D{v()}"/>'
        "</list></resource-lists>")))
form("SDP keys folded after inline: and around the line's =", request("INVITE", len(forms), body=(
    "v=0\r\no=user3 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    f"k\r\n =clear:{v()}\r\nm=audio 4000 RTP/SAVP 0\r\n"
    f"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:\r\n {v()}|2^20\r\n")))

for i, (name, text) in enumerate(forms):
    s.sendto(text.encode("latin-1"), lab)
    line = ""
    # The final answer of this form (by its Call-ID); one refused unread gets none.
    deadline = time.time() + 2
    while time.time() < deadline:
        s.settimeout(max(deadline - time.time(), 0.01))
        try:
            answer = s.recv(65535).decode("latin-1")
        except socket.timeout:
            break
        if f"secrets-{i}@" in answer and not answer.startswith("SIP/2.0 1"):
            line = answer.split("\r\n", 1)[0]
            break
    print(f"{name} [values {last[i] + 1}-{last[i + 1]}]: {line or 'no answer'}")
print(f"forms: {len(forms)} sent, {n} values")
print(f"short tokens: {len(short)}")
# Each of these once more as the first decode failure of an outage: an outage ends 10 s after its
# last failure.
if "--outage" in sys.argv:
    for i in outage:
        time.sleep(11.5)
        name, text = forms[i]
        s.sendto(text.replace(f"secrets-{i}@", f"secrets-o{i}@").encode("latin-1"), lab)
        print(f"{name}: sent as the first failure of an outage")

# ---- URI passwords where QALM takes a URI apart: the Request-URI, From, To (also f: and t:),
# Route and P-Asserted-Identity of INVITE, MESSAGE and SUBSCRIBE, on the originating side (the
# caller user3) and the terminating one (the callee user4, registered here without a password).
# Each form holds the one password; QALM's own requests that reach this socket are answered
# (INVITE 486, the others 200) and its final answers to an INVITE acknowledged.
uriForms = []
formsValues = n


def request(method, side, uri=None, frm=None, to=None, route=None, pai=None, compact=False,
            event="presence"):
    """A request of user3 to user4; each of the URIs given replaces its plain form."""
    i = len(uriForms)
    cid = f"secrets-uri-{i}@127.0.0.1"
    port = 5060 if side == "orig" else 5070
    uri = uri or "sip:user4@home.test"
    route = route or ("<sip:127.0.0.1:5060;lr;orig>" if side == "orig" else None)
    body = {"INVITE": ("application/sdp", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"
                       "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n"),
            "MESSAGE": ("text/plain", "hello\r\n"), "SUBSCRIBE": (None, "")}[method]
    f, t = ("f", "t") if compact else ("From", "To")
    text = (f"{method} {uri} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{me};branch=z9hG4bKsecuri{i}\r\n"
            "Max-Forwards: 70\r\n"
            f"{f}: <{frm or 'sip:user3@home.test'}>;tag=securi{i}\r\n"
            f"{t}: <{to or 'sip:user4@home.test'}>\r\n"
            f"Call-ID: {cid}\r\nCSeq: 1 {method}\r\n"
            f"Contact: <sip:user3@127.0.0.1:{me}>\r\n"
            + (f"Route: {route}\r\n" if route else "")
            + f"P-Asserted-Identity: <{pai or 'sip:user3@home.test'}>\r\n"
            + (f"Event: {event}\r\nAccept: application/"
               f"{'reginfo' if event == 'reg' else 'pidf'}+xml\r\nExpires: 0\r\n"
               if method == "SUBSCRIBE" else "")
            + (f"Content-Type: {body[0]}\r\n" if body[0] else "")
            + f"Content-Length: {len(body[1])}\r\n\r\n{body[1]}")
    return cid, port, text


def uriForm(name, *args, **kw):
    """A form; its values are those made since the last form's (the arguments made them)."""
    first = int(uriForms[-1][4].split("-")[1]) + 1 if uriForms else formsValues + 1
    cid, port, text = request(*args, **kw)
    uriForms.append((name, cid, port, text, f"{first:03d}-{n:03d}"))


def hdr(text, *names):
    names = [x.lower() for x in names]
    return [v.strip() for h in text.split("\r\n\r\n", 1)[0].split("\r\n")[1:]
            for k, _, v in [h.partition(":")] if k.strip().lower() in names]


def answer(text, code, reason, to_tag):
    vias = "".join(f"Via: {x}\r\n" for x in hdr(text, "Via", "v"))
    to = hdr(text, "To", "t")[0]
    return (f"SIP/2.0 {code} {reason}\r\n{vias}From: {hdr(text, 'From', 'f')[0]}\r\n"
            f"To: {to}{'' if 'tag=' in to else ';tag=' + to_tag}\r\n"
            f"Call-ID: {hdr(text, 'Call-ID', 'i')[0]}\r\nCSeq: {hdr(text, 'CSeq')[0]}\r\n"
            "Content-Length: 0\r\n\r\n")


def ack(text, uri):
    cseq = hdr(text, "CSeq")[0].split()[0]
    return (f"ACK {uri} SIP/2.0\r\nVia: {hdr(text, 'Via', 'v')[0]}\r\n"
            f"Max-Forwards: 70\r\nFrom: {hdr(text, 'From', 'f')[0]}\r\n"
            f"To: {hdr(text, 'To', 't')[0]}\r\nCall-ID: {hdr(text, 'Call-ID', 'i')[0]}\r\n"
            f"CSeq: {cseq} ACK\r\nContent-Length: 0\r\n\r\n")


# user4's contact: this socket, no password.
s.sendto(register("uri-user4", f"<sip:user4@127.0.0.1:{me}>").replace(
    "sip:user3@", "sip:user4@").replace('"user3@', '"user4@').encode("latin-1"), lab)


def pw(user="user4", host="home.test"):
    return f"sip:{user}:{v()}@{host}"


for side in ("orig", "term"):
    hop = 5060 if side == "orig" else 5070
    orig = ";orig" if side == "orig" else ""
    for method in ("INVITE", "MESSAGE", "SUBSCRIBE"):
        uriForm(f"{side} {method}: password in the Request-URI", method, side, uri=pw())
        uriForm(f"{side} {method}: password in From", method, side, frm=pw("user3"))
        uriForm(f"{side} {method}: password in To", method, side, to=pw())
        uriForm(f"{side} {method}: password in f: and t:", method, side, frm=pw("user3"),
                to=pw(), compact=True)
        uriForm(f"{side} {method}: password in the top Route", method, side,
                route=f"<{pw('as', f'127.0.0.1:{hop}')};lr{orig}>")
        uriForm(f"{side} {method}: password in a second Route", method, side,
                route=f"<sip:127.0.0.1:{hop};lr{orig}>, <{pw('hop', '127.0.0.1:5070')};lr>")
        uriForm(f"{side} {method}: password in P-Asserted-Identity", method, side,
                pai=pw("user3"))
# A reg-event SUBSCRIBE of user4 to its own registration, which QALM answers itself: the
# identity watched and the watcher.
for where in ("uri", "frm", "to", "pai"):
    uriForm(f"term SUBSCRIBE to reg: password in {where}", "SUBSCRIBE", "term", event="reg",
            **{"frm": "sip:user4@home.test", "pai": "sip:user4@home.test", where: pw()})

for name, cid, port, text in [(f[0], f[1], f[2], f[3]) for f in uriForms]:
    s.sendto(text.encode("latin-1"), (host, port))
    uri = text.split(" ", 2)[1]
    line = ""
    # Until its final answer, then a second for what QALM still sends (its ACK, a NOTIFY).
    deadline = time.time() + 3
    while time.time() < deadline:
        s.settimeout(max(deadline - time.time(), 0.01))
        try:
            got, peer = s.recvfrom(65535)
        except socket.timeout:
            break
        got = got.decode("latin-1")
        start = got.split("\r\n", 1)[0]
        if start.startswith("INVITE "):
            s.reply(answer(got, 486, "Busy Here", "secbusy").encode("latin-1"), peer)
        elif not start.startswith(("SIP/", "ACK ")):
            s.reply(answer(got, 200, "OK", "secok").encode("latin-1"), peer)
        elif start.startswith("SIP/2.0 ") and not start.startswith("SIP/2.0 1"):
            if hdr(got, "CSeq")[0].endswith(" INVITE"):
                s.reply(ack(got, uri).encode("latin-1"), peer)
            if hdr(got, "Call-ID", "i")[0] == cid and not line:
                line = start
                deadline = min(deadline, time.time() + 1)
    print(f"{name}: {line or 'no answer'} (values {[f[4] for f in uriForms if f[1] == cid][0]})")
print(f"URI forms: {len(uriForms)} sent, {n} values in all")
