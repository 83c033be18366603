#!/bin/sh
# A session interval below the minimum (RFC 4028 5): user1 calls user2 with Session-Expires 60;
# QALM answers 422 with its Min-SE (sipp checks it) and takes the ACK, and finds the 422's fail
# code among its provisioned rows.
set -eu
. "$E2E/sipp.sh"
register user1 5080
register user2 5082
must session-interval 15 -sf "$E2E/session-interval.xml" -m 1 -p 5080 127.0.0.1:5060
! grep -a "cscfDHGetFailCode(" "$LAB_DIR/QALM_0.log" || fail "a fail code without its row"
deregister user2 5082
deregister user1 5080
echo "session-interval: 422 with Min-SE, ACKed"
