#!/bin/sh
# Malformed requests sent as single datagrams to QALM through the lab's distributor: each gets
# the answer RFC 3261 and RFC 4475 ask for (505, 400 naming the header, 420 with Unsupported,
# 416), back at the port its top Via names; then a user registers as usual.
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
# QALM goes on serving: user3 has no iFC, so no application server takes part.
register user3 5084
deregister user3 5084
echo "malformed: each answered, then a registration"
