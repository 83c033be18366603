#!/bin/sh
# Scenario 4: SUBSCRIBE to reg; the NOTIFY shows the registered contact active (the 200 and the
# NOTIFY may cross); on the user's de-registration the last NOTIFY ends the subscription with
# the registration terminated (sipp checks the bodies).
set -eu
. "$E2E/sipp.sh"
client as 40 -sf "$S/as-register.xml" -m 1 -p 5090 &
as=$!
sleep 0.5
register user1 5080
client subscribe-user1 30 -sf "$S/subscribe-reg.xml" -key user user1 -m 1 -p 5081 127.0.0.1:5070 &
subs=$!
for _ in $(seq 50); do
  grep -q "^NOTIFY" "$T/subscribe-user1.msg" 2>/dev/null && break
  sleep 0.1
done
deregister user1 5080
wait "$subs" || fail "subscription (sipp $?)"
wait "$as" || fail "the application server's REGISTERs"
echo "reg-event: active on subscription, terminated on de-registration"
