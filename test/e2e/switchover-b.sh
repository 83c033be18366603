#!/bin/sh
# Host B's part of the switch-over scenario (run inside B's lab by switchover.sh): says it is up;
# when told that B is active, as clients would after the virtual address moved: each registered
# identity's reg-event subscription accepted with its contact active, an unregistered one's
# refused 404 once B's take-over window has ended (503 before; a subscription that got no answer
# in time asked again, see mustCheck), and user1's
# call answered at user2's contact; in the ringing mode instead, the call that rang on A answered
# by its callee (ACK and BYE wanted) and cancelled by its caller; when told again, user3
# de-registers; then waits for the end.
set -eu
. "$E2E/sipp.sh"
top=$LAB_DIR/..
touch "$top/B.up"
while [ ! -e "$top/active" ]; do
  [ -e "$top/done" ] && exit 0
  sleep 0.1
done
# Process ids restart in each host's namespace: B's Call-IDs are marked so that none is one of
# A's (a de-registration on a registration's Call-ID and CSeq would be refused as out of order).
cid="%u-%p-b@%s"
if [ "${SWITCHOVER:-}" = abandoned ]; then
  # The call A left abandoned is B's to end: switchover.sh reads its records.
  :
elif [ "${SWITCHOVER:-}" = ringing ]; then
  ring=$LAB_DIR/../ringing
  python3 "$E2E/ringing.py" callee-answer --dir "$ring" --port 5082 > "$T/callee-answer.out" 2>&1 ||
    { cat "$T/callee-answer.out"; fail "the callee's 200 OK"; }
  python3 "$E2E/ringing.py" caller-cancel --dir "$ring" --port 5080 --to 127.0.0.1:5060 \
    > "$T/caller-cancel.out" 2>&1 || { cat "$T/caller-cancel.out"; fail "the caller's CANCEL"; }
  cat "$T/callee-answer.out" "$T/caller-cancel.out"
else
  port=5081
  for u in user1 user2 user3; do
    mustCheck "subscribe-$u" 30 -cid_str "$cid" -sf "$S/subscribe-unsub.xml" -key user "$u" -m 1 -p "$port" 127.0.0.1:5070
    port=$((port + 2))
  done
  # While B's take-over window is open, a user it holds no binding of may be among the rows
  # still to come: 503 with Retry-After, asked again as a UE does (60 s at most), then 404. A
  # try that got no answer in time is asked again too.
  try=1
  until client "subscribe-load0-$try" 15 -cid_str "$cid" -sf "$S/subscribe-none.xml" -key user load0 \
    -m 1 -p "$port" 127.0.0.1:5070; do
    st=$?
    [ "$st" -eq 124 ] || grep -q "503 Service Unavailable\|timeout" "$T/subscribe-load0-$try.err" 2>/dev/null ||
      fail "subscribe-load0-$try (sipp $st)"
    [ "$try" -lt 30 ] || fail "subscribe-load0: no 404 within 60 s"
    rm -f "$T/subscribe-load0-$try.err"
    sleep 2
    try=$((try + 1))
  done
  echo "subscribe-load0: passed, asked $try times"
  client call-uas 30 -cid_str "$cid" -sf "$S/call-uas-prack.xml" -m 1 -p 5082 &
  uas=$!
  sleep 0.5
  must call-uac 30 -cid_str "$cid" -sf "$S/call-uac-prack.xml" -m 1 -p 5080 127.0.0.1:5060
  wait "$uas" || fail "call: user2's contact (sipp $?)"
fi
touch "$top/B.checked"
while [ ! -e "$top/dereg" ]; do
  [ -e "$top/done" ] && exit 0
  sleep 0.1
done
must deregister-user3-5084 15 -cid_str "$cid" -sf "$S/deregister.xml" -key user user3 -m 1 -p 5084 \
  127.0.0.1:5070
touch "$top/B.deregistered"
while [ ! -e "$top/done" ]; do sleep 0.2; done
