#!/bin/sh
# The lab as it ships, its overload control on: user3 sends INVITEs to user4 at twice the lab's
# INVITE limit ([overload] limits) for 30 s, and user4 lets every call ring (180, never 200). The
# overload control refuses the excess (503 with Retry-After and Q.850 cause 42, its fail code's
# row) before the call contexts or the SIP transaction table are full, so another user's REGISTER
# is answered 200 during the flood and one sent within 2 s after it ends too; every INVITE is
# answered, the admitted ones at the no-answer timer. CALL_FLOOD_RATE and CALL_FLOOD_SECONDS
# change the flood for measurements, CALL_FLOOD_NO_ACK=1 leaves the final answers
# unacknowledged (the checks stay the same).
set -eu
. "$E2E/sipp.sh"
log=$LAB_DIR/QALM_0.log
# The INVITE limit: the operator's when it is set, else the other.
invLimit=$(labValue overload limits | awk '{ print ($1 != 0 ? $1 : $2) }')
rate=${CALL_FLOOD_RATE:-$((2 * invLimit))}
seconds=${CALL_FLOOD_SECONDS:-30}
register user3 5086
register user4 5088
out=$T/call-flood.out
python3 "$E2E/call-flood.py" --rate "$rate" --seconds "$seconds" --after 45 ${CALL_FLOOD_NO_ACK:+--no-ack} > "$out" ||
  fail "the flood tool: $(cat "$out")"
sed 's/^/call-flood: /' "$out"
full=$(grep -a -c "transaction table full" "$log" || true)
ovld=$(grep -a -c "Overload control. result fail" "$log" || true)
pool=$(grep -a -c "call context pool of cluster [0-9]* full" "$log" || true)
echo "call-flood: $rate INVITEs a second for $seconds s (limit $invLimit); QALM's log: $ovld overload lines, $full transaction-table-full lines, $pool call-context-pool-full lines"
refused=$(awk '$1 == "invite-final" && $4 == "503" && / retry-after/ && /cause=42/ { n += $2 } END { print n + 0 }' "$out")
[ "$refused" -gt 0 ] || fail "no INVITE refused 503 with Retry-After by the overload control"
[ "$ovld" -gt 0 ] || fail "no overload control line in QALM's log"
[ "$full" -eq 0 ] || fail "the SIP transaction table filled"
[ "$pool" -eq 0 ] || fail "the call contexts filled"
grep -q '^invite .* no-answer 0$' "$out" || fail "INVITEs without a final answer: $(grep '^invite ' "$out")"
! grep '^register during' "$out" | grep -q ' 503' || fail "a REGISTER refused during the flood"
# The first REGISTER after the flood answered 200 must have been sent within 2 s of its end (its
# answer may take longer on a busy machine).
took=$(awk '$2 == "first-200-after-flood" { print $3 }' "$out")
sent=$(awk '$2 == "first-200-after-flood" { print $5 }' "$out")
[ -n "$took" ] || fail "no REGISTER answered 200 after the flood"
awk -v t="$sent" 'BEGIN { exit !(t <= 2.0) }' ||
  fail "the first REGISTER answered 200 after the flood was sent $sent s after its end"
deregister user4 5088
deregister user3 5086
echo "call-flood: $refused INVITEs refused by the overload control; a REGISTER answered 200 $took s after the flood"
