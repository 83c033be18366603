#!/bin/sh
# The lab as it ships, overload control on: user3 sends INVITEs to user4 at INVITE_FLOOD_RATE a
# second (200) for INVITE_FLOOD_SECONDS (30), every one refused - by the overload control (503,
# Q.850 cause 42) or, admitted, by user4 (486 at once) - and never acknowledged; with
# INVITE_FLOOD_ACK=1 every refusal is acknowledged. Meanwhile load1 calls load2 every half second
# (answered, acknowledged, hung up) and 5 s after the flood, and load0 registers once a second. A
# refused INVITE holds no call context past its answer, so no call of load1 is refused for want of
# one (no "call context pool ... full" line). The overload control's 503 keeps no transaction
# record for an ACK, and the callee's 486s are few (what the limit lets through): acknowledged or
# not, the SIP transaction table never fills, every REGISTER is answered 200, and each call of
# load1 is answered or refused by the overload control (cause 42) when the flood has spent its
# limit. Acknowledged, the table's last growth ("sipTrsUIDGrowNotiFn] old --> new") stays below
# its maximum.
set -eu
. "$E2E/sipp.sh"
log=$LAB_DIR/QALM_0.log
rate=${INVITE_FLOOD_RATE:-200}
seconds=${INVITE_FLOOD_SECONDS:-30}
register user3 5086
register user4 5088
out=$T/invite-flood.out
noack=--no-ack
[ -z "${INVITE_FLOOD_ACK:-}" ] || noack=
python3 "$E2E/call-flood.py" --rate "$rate" --seconds "$seconds" --after 60 --refuse 486 \
  --other 5 $noack > "$out" || fail "the flood tool: $(cat "$out")"
sed 's/^/invite-flood: /' "$out"
pool=$(grep -a -c "call context pool of cluster [0-9]* full" "$log" || true)
full=$(grep -a -c "transaction table full" "$log" || true)
# The table's size after its last growth (its size at start when it never grew).
grown=$(grep -a "sipTrsUIDGrowNotiFn\] " "$log" | awk '{ n = $NF } END { print n + 0 }')
ovld=$(grep -a -c "Overload control. result fail" "$log" || true)
echo "invite-flood: $rate INVITEs a second for $seconds s${INVITE_FLOOD_ACK:+, acknowledged}; QALM's log: $ovld overload lines, $pool call-context-pool-full lines, $full transaction-table-full lines, the transaction table grown to $grown"
[ "$pool" -eq 0 ] || fail "the call contexts filled: $pool lines"
# Each call of load1 answered 200 or refused by the overload control (cause 42): another 503
# would be the stack's for a full transaction table. A datagram lost on a busy machine is not
# sent again: unanswered calls and REGISTERs are counted, not failed.
other=$(awk '$1 == "other-final" && $5 !~ /^2/ && !/cause=42/ { n += $3 } END { print n + 0 }' "$out")
answered=$(awk '$1 == "other" { print $5 }' "$out")
regs=$(awk '$1 == "register" && $2 == "during" { for (i = 3; i <= NF; i++) if ($i != "after" && $i != "-" && $i != "200") n++ } END { print n + 0 }' "$out")
[ "$answered" -gt 0 ] || fail "no call of load1 answered"
[ "$full" -eq 0 ] || fail "the SIP transaction table reached its maximum ($full lines)"
[ "$regs" -eq 0 ] || fail "$regs REGISTERs not answered 200: $(grep '^register during' "$out")"
[ "$other" -eq 0 ] || fail "$other calls of load1 refused otherwise than by the overload control"
# The table's maximum: CSCF_SIP_TRS_MAX, 0 in the lab: twice the size it starts with.
start=$(grep -a -o 'mInitTrsNum\[[0-9]*\]' "$log" | head -1 | tr -dc 0-9)
if [ -n "${INVITE_FLOOD_ACK:-}" ] && [ -n "$start" ]; then
  [ "$grown" -lt $((2 * start)) ] || fail "the transaction table grew to its maximum ($grown)"
fi
deregister user4 5088
deregister user3 5086
echo "invite-flood: load1's calls: $answered answered, $other refused otherwise than by the overload control"
