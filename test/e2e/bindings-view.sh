#!/bin/sh
# The lab's binding views show a kept binding as QALM's lines show each value: credentials
# escaped in the contact URI's headers show nowhere in `labpeers ctl bindings`, nor the password
# of a URI in a contact's parameter or of a private identity written "user:password@realm"; a
# User-Agent's control octets show as '.', its text else whole (a User-Agent holds no secret).
set -eu
. "$E2E/sipp.sh"
resp=RsQx7S3cr3tRespTail
pridPw=PrQx7S3cr3tPw
paramPw=PmQx7S3cr3tPw
python3 - "$resp" "$pridPw" "$paramPw" <<'PY' >"$T/register" || fail "register (python3 $?)"
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(5)
me = s.getsockname()[1]
contact = (f"<sip:user3@127.0.0.1:{me}?Authorization=Digest%20username%3D%22u%22%2Cresponse%3D"
           f"%22{sys.argv[1]}%22>;x=\"sip:a:{sys.argv[3]}@b\"")
msg = (f"REGISTER sip:home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:{me};branch=z9hG4bKbv1\r\n"
       "Max-Forwards: 70\r\nFrom: <sip:user3@home.test>;tag=bv1\r\nTo: <sip:user3@home.test>\r\n"
       "Call-ID: bindings-view-1@127.0.0.1\r\nCSeq: 1 REGISTER\r\n"
       f"Contact: {contact}\r\nExpires: 600\r\n"
       "User-Agent: Lab\x01UA\x1b[31m sip:ua:Kept7@x\r\n"
       f'Authorization: Digest username="user3:{sys.argv[2]}@home.test", realm="home.test", '
       'nonce="", '
       'uri="sip:home.test", response="", algorithm=MD5\r\n'
       f"Path: <sip:term@127.0.0.1:{me};lr>\r\nP-Visited-Network-ID: home.test\r\n"
       "P-Charging-Vector: icid-value=bv-1;orig-ioi=home.test\r\nContent-Length: 0\r\n\r\n")
s.sendto(msg.encode(), ("127.0.0.1", 5070))
while True:
    got = s.recv(65535).decode("latin-1")
    if not got.startswith("SIP/2.0 1"):
        print(got.split("\r\n")[0])
        break
PY
cat "$T/register"
grep -q "^SIP/2.0 200" "$T/register" || fail "not registered: $(cat "$T/register")"
rows=$(ctl bindings)
echo "$rows"
if echo "$rows" | grep -q "$resp"; then fail "labpeers bindings shows the escaped response"; fi
if echo "$rows" | grep -q "$pridPw"; then fail "labpeers bindings shows the private identity's password"; fi
if echo "$rows" | grep -q "$paramPw"; then fail "labpeers bindings shows a password in a contact's parameter"; fi
echo "$rows" | grep -qi " prid=user3:\*\*\*@home.test " || fail "the private identity not shown as user3:***@home.test"
echo "$rows" | grep -qi " uaInfo=Lab\.UA\.\[31m sip:ua:Kept7@x " || fail "the User-Agent not shown with '.' for its control octets"
echo "bindings-view: passed"
