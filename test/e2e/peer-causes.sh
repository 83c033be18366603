#!/bin/sh
# At the operator's level, every kind of message a peer can send that QALM logs as a failure
# (peer-causes.py: a callee's status without a row in the status table, a reliable ringing
# without RSeq, an INVITE whose From does not fit its record, a REGISTER past its user's
# bindings), each at 100 a second for 20 s, all at once: each kind writes at most its outage's
# lines (the first, a summary every 10 s, the end), and the whole flood a few lines a kind. The
# overload control is raised (LAB_OVERLOAD) so that every message reaches the code that logs.
set -eu
. "$E2E/sipp.sh"
register user3 5086
register user4 5088
log=$LAB_DIR/QALM_0.log
rate=${PEER_CAUSES_RATE:-100}
seconds=${PEER_CAUSES_SECONDS:-20}
# The operator's lines (WARN, MAJ, CRIT) of the log from line $1 on.
lines() { tail -n +"$1" "$log" | grep -aE '^(\[[0-9]+\] )?[0-9 ]*[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]+ +-?[0-9]+ \([^,]*, *[0-9]+\) (WAR|MAJ|CRI) ' || true; }
from=$(($(wc -l < "$log") + 1))
out=$T/peer-causes.out
python3 "$E2E/peer-causes.py" --rate "$rate" --seconds "$seconds" > "$out" ||
  fail "the tool: $(cat "$out")"
sed 's/^/peer-causes: /' "$out"
[ "$(awk '$1 == "bindings" && $2 == "held" { print $3 }' "$out")" = 5 ] ||
  fail "load5 does not hold 5 bindings"
# The outages end 10 s after their last failure.
sleep 12
all=$(lines "$from")
total=$(printf '%s\n' "$all" | grep -c . || true)
# kind <name> <pattern> <bound>: the kind's lines, at most its outage's.
bad=0
kind() {
  n=$(printf '%s\n' "$all" | grep -ac -- "$2" || true)
  echo "peer-causes: $1: $n lines"
  [ "$n" -le "$3" ] || { echo "peer-causes: $1: $n lines, more than $3" >&2; bad=1; }
}
kind status "SIP status" 4
kind rseq "RSeq" 4
kind encode "EncodePDU\|DecodePDU\|mRefuseOversize" 4
kind bindings "Too Many Bindings" 4
# The node's own tables growing under the flood (the transactions', the timers' pool) write a
# line a step, up to their maximum: bounded by the table, not by the messages.
grown=$(printf '%s\n' "$all" | grep -ac 'sipTrsUIDGrowNotiFn\|@@@@ SIZE(' || true)
echo "peer-causes: $grown lines of tables growing"
[ "$grown" -le 16 ] || fail "$grown lines of tables growing"
total=$((total - grown))
echo "peer-causes: $total lines at the operator's levels in all, the growing tables' apart"
printf '%s\n' "$all" | cut -c1-200 | sed 's/^/peer-causes:   /' | head -40
# A few outages a kind (the INVITE kinds may share a call-release outage).
[ "$total" -le 24 ] || fail "$total lines at the operator's levels for $rate a second of each kind"
[ "$bad" -eq 0 ] || fail "a kind wrote more than its outage's lines"
# Each kind got its answer: the callee's status relayed, the REGISTER its named limit, the From
# past its record its named limit.
grep -q '^kind-status encode [0-9]* 400 From User Info Too Long (128 octets at most)$' "$out" ||
  fail "no INVITE whose From is past its record refused 400 naming it"
grep -q '^kind-status bindings [0-9]* 403 Too Many Bindings (5 per user)$' "$out" ||
  fail "no REGISTER past the limit refused 403 naming it"
deregister user4 5088
deregister user3 5086
