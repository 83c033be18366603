#!/bin/sh
# Host B's part of the switch-over scenario (run inside B's lab by switchover.sh): says it is up;
# when told that B is active, as clients would after the virtual address moved: each registered
# identity's reg-event subscription accepted with its contact active, an unregistered one's
# refused 404, and user1's call answered at user2's contact; then waits for the end.
set -eu
. "$E2E/sipp.sh"
top=$LAB_DIR/..
touch "$top/B.up"
while [ ! -e "$top/active" ]; do
  [ -e "$top/done" ] && exit 0
  sleep 0.1
done
port=5081
for u in user1 user2 user3; do
  must "subscribe-$u" 30 -sf "$S/subscribe-unsub.xml" -key user "$u" -m 1 -p "$port" 127.0.0.1:5070
  port=$((port + 2))
done
must subscribe-load0 15 -sf "$S/subscribe-none.xml" -key user load0 -m 1 -p "$port" 127.0.0.1:5070
client call-uas 30 -sf "$S/call-uas-prack.xml" -m 1 -p 5082 &
uas=$!
sleep 0.5
must call-uac 30 -sf "$S/call-uac-prack.xml" -m 1 -p 5080 127.0.0.1:5060
wait "$uas" || fail "call: user2's contact (sipp $?)"
touch "$top/B.checked"
while [ ! -e "$top/done" ]; do sleep 0.2; done
