#!/bin/sh
# 300 REGISTERs whose Contact cannot be read, one datagram each: its '<' is never closed, so the
# comma its password holds (RFC 3261 allows one) cuts the URI before its "@". Each is answered
# 4xx; QALM's log at the operator's level gains a handful of lines however many come (the
# decoder's failure line for the first, then a count), and none of them holds a part of the
# password.
set -eu
. "$E2E/sipp.sh"
log=$LAB_DIR/QALM_0.log
mark=Qx7S3cr3t
count=300
lines() { wc -l <"$log"; }
before=$(lines)
python3 - "$mark" "$count" <<'PY' || fail "the REGISTERs with unreadable contacts"
import socket, sys
mark, count = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.settimeout(5)
answers = {}
for n in range(count):
    text = (f"REGISTER sip:home.test SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bKflood{n}\r\n"
            "Max-Forwards: 70\r\n"
            f"From: <sip:user1@home.test>;tag=flood{n}\r\n"
            "To: <sip:user1@home.test>\r\n"
            f"Call-ID: malformed-flood-{n}@127.0.0.1\r\n"
            "CSeq: 1 REGISTER\r\n"
            f"Contact: <sip:user1:Pw{mark}{n:03d}a,Pw{mark}{n:03d}b@127.0.0.1:{port}\r\n"
            "Expires: 600\r\n"
            'Authorization: Digest username="user1@home.test", realm="home.test", nonce="", '
            'uri="sip:home.test", response="", algorithm=MD5\r\n'
            f"Path: <sip:term@127.0.0.1:{port};lr>\r\n"
            "P-Visited-Network-ID: home.test\r\n"
            f"P-Charging-Vector: icid-value=malformed-flood-{n};orig-ioi=home.test\r\n"
            "Content-Length: 0\r\n\r\n")
    s.sendto(text.encode(), ("127.0.0.1", 5070))
    line = ""
    try:
        while True:
            answer = s.recv(65535).decode(errors="replace")
            if f"malformed-flood-{n}@" in answer and not answer.startswith("SIP/2.0 1"):
                line = answer.split("\r\n", 1)[0]
                break
    except socket.timeout:
        pass
    code = line[8:11] if line.startswith("SIP/2.0 ") else "none"
    answers[code] = answers.get(code, 0) + 1
print("answers: " + ", ".join(f"{c} x{k}" for c, k in sorted(answers.items())))
sys.exit(0 if all(c.startswith("4") for c in answers) else 1)
PY
gained=$(($(lines) - before))
tail -n "$gained" "$log" | sed 's/^/qalm: /' | head -20
# A handful: the decoder's line for the first (its text on two more lines), a summary should the
# flood outlast 10 s, whatever else one refusal writes once.
[ "$gained" -le 8 ] || fail "QALM's log gained $gained lines for $count REGISTERs"
tail -n "$gained" "$log" | grep -a -q "ERROR:DecodePDU(" || fail "no decode failure line"
if tail -n "$gained" "$log" | grep -a -q -e Qx7S3 -e S3cr3t; then
  fail "the password in QALM's log"
fi
echo "malformed-flood: $count REGISTERs answered 4xx, QALM's log gained $gained lines, no password"
