#!/bin/sh
# The lab's binding views show a kept contact as QALM's operator lines show a key: credentials
# escaped in the contact URI's headers show nowhere in `labpeers ctl bindings`.
set -eu
. "$E2E/sipp.sh"
resp=RsQx7S3cr3tRespTail
python3 - "$resp" <<'PY' >"$T/register" || fail "register (python3 $?)"
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(5)
me = s.getsockname()[1]
contact = (f"<sip:user3@127.0.0.1:{me}?Authorization=Digest%20username%3D%22u%22%2Cresponse%3D"
           f"%22{sys.argv[1]}%22>")
msg = (f"REGISTER sip:home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:{me};branch=z9hG4bKbv1\r\n"
       "Max-Forwards: 70\r\nFrom: <sip:user3@home.test>;tag=bv1\r\nTo: <sip:user3@home.test>\r\n"
       "Call-ID: bindings-view-1@127.0.0.1\r\nCSeq: 1 REGISTER\r\n"
       f"Contact: {contact}\r\nExpires: 600\r\n"
       'Authorization: Digest username="user3@home.test", realm="home.test", nonce="", '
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
echo "bindings-view: passed"
