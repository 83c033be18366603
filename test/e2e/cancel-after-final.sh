#!/bin/sh
# A CANCEL after a non-2xx final response, before its ACK: user1 calls user2, who answers 486;
# the caller cancels before it acknowledges the 486. The INVITE's transaction still stands, so
# the CANCEL gets 200 (RFC 3261 9.2) and changes nothing; then the caller's ACK (sipp checks
# each message).
set -eu
. "$E2E/sipp.sh"
# The application server answers every third-party REGISTER.
asServer
registerCall

client busy-callee 20 -sf "$S/call-uas-busy.xml" -m 1 -p 5082 &
callee=$!
sleep 0.5
must busy-cancel-caller 10 -sf "$S/call-uac-busy-cancel.xml" -m 1 -p 5080 127.0.0.1:5060
wait "$callee" || fail "busy: the callee got no ACK for its 486"
echo "cancel after 486: caller 200 to CANCEL, then ACK"
grep -E '^(INVITE|CANCEL|ACK|SIP/2.0) ' "$T/busy-cancel-caller.msg" | sed 's/^/  /' || true

deregister user2 5082
deregister user1 5080
