# The table of forms in which a client sends a secret, each in a REGISTER of user3 sent as one
# datagram to QALM's terminating port: URI passwords with each character RFC 3261 allows in one
# (",", escaped octets included), an upper-case scheme, a password cut before its "@" and one at
# the end of the datagram; digest values quoted, unquoted, in any case, with blanks and header
# folding around "=", in Authorization, Proxy-Authorization, Authentication-Info and
# WWW-Authenticate; and forms QALM refuses as malformed.
#   python3 secrets-forms.py <mark> <lab-host:port>
# Every value holds the mark in each of its parts (between the characters a parser may cut at),
# so that a part of one shown is found by the mark too. Prints each form's name and the first line
# of its answer; writes nothing else (what it sent holds the secrets).
import socket
import sys
import time

mark = sys.argv[1]
host, port = sys.argv[2].rsplit(":", 1)
lab = (host, int(port))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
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


def form(name, text):
    forms.append((name, text))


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
         f'NONCE="{v()}", Response="{v()}", CNonce={v()}, cK={v()}, Ik="{v()}"'),
        ("blanks and tabs around =",
         f'nonce = "{v()}", response\t=\t"{v()}", cnonce =\t{v()}, ck= {v()}'),
        ("folding after =", f'nonce=\r\n "{v()}", response=\r\n\t{v()}, cnonce="{v()}"'),
        ("folding before =", f'nonce\r\n ="{v()}", response\r\n\t= "{v()}", ik\r\n = {v()}'),
        ("folding on both sides", f'response \r\n = \r\n\t "{v()}", nonce\t\r\n =\r\n {v()}'),
        ("folding before the parameter", f'qop=auth,\r\n nonce="{v()}",\r\n\tresponse="{v()}"'),
        ("quoted values with an escaped quote and a comma",
         f'nonce="{v()}\\"{v()}", response="{v()},{v()}", cnonce="{v()};{v()}"'),
        ("token values with every token character",
         f"response={v()}-.!%*_+`'~{v()}, nonce={v()}-{v()}"),
]:
    form(name, register(len(forms), auth=authz(params)))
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
    print(f"{name}: {line or 'no answer'}")
print(f"forms: {len(forms)} sent, {n} values")
