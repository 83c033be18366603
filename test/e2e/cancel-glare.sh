#!/bin/sh
# A CANCEL that crosses the callee's 200: user1 calls user2 through the originating and the
# terminating side of the S-CSCF and cancels on the ringing; user2's contact answers 200 as the
# CANCEL reaches it. The caller must get 200 to its CANCEL and the callee's 200 to its INVITE
# (RFC 3261 16.7: a 2xx is passed on whatever came before it), which it ACKs and ends with BYE;
# the callee gets that ACK and BYE for its answer (sipp checks each message).
set -eu
. "$E2E/sipp.sh"
# The application server answers every third-party REGISTER.
asServer
registerCall

client glare-callee 20 -sf "$S/call-uas-glare.xml" -m 1 -p 5082 &
callee=$!
sleep 0.5
# The 200 comes as the callee sends it, not when the CANCEL's wait runs out (10 s).
must glare-caller 8 -sf "$S/call-uac-glare.xml" -m 1 -p 5080 127.0.0.1:5060
wait "$callee" || fail "glare: the callee got no ACK and BYE for its 200"
echo "glare: caller 200 to CANCEL and the callee's 200 to INVITE, callee ACK and BYE"
# First lines of what each side saw, for the record.
for side in glare-caller glare-callee; do
  echo "$side:"
  grep -E '^(INVITE|CANCEL|ACK|BYE|SIP/2.0) ' "$T/$side.msg" | sed 's/^/  /' || true
done

deregister user2 5082
deregister user1 5080
