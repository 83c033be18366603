#!/bin/sh
# At the operator's level, every kind of message a peer can send that QALM logs as a failure
# (peer-causes.py: a callee's status without a row in the status table, a reliable ringing
# without RSeq, an INVITE whose From does not fit its record, a REGISTER past its user's
# bindings), all at once for 20 s, each kind paced so that the transaction table holds them all
# (PEER_CAUSES_RATES: a relayed INVITE keeps four transactions, two of them 32 s, in a table of
# 4,224; a refusal of QALM's own keeps none; 1,000 REGISTERs past the bindings): every message
# of a kind gets the one answer the code it probes gives (the callee's status relayed, the
# REGISTER and the From past their limits refused naming them), none refused 503 before it; each
# kind writes at most its outage's lines (the first, a summary every 10 s, the end), and the
# whole flood a few lines a kind. The overload control is raised (LAB_OVERLOAD) so that every
# message reaches the code that logs.
set -eu
. "$E2E/sipp.sh"
registerFloodCall
rates=${PEER_CAUSES_RATES:-status=15 rseq=15 encode=50 bindings=50}
seconds=${PEER_CAUSES_SECONDS:-20}
from=$(($(wc -l < "$log") + 1))
full0=$(tableFull)
out=$T/peer-causes.out
# shellcheck disable=SC2046 # one --rate a kind
python3 "$E2E/peer-causes.py" $(printf -- '--rate %s ' $rates) --seconds "$seconds" > "$out" ||
  fail "the tool: $(cat "$out")"
sed 's/^/peer-causes: /' "$out"
[ "$(awk '$1 == "bindings" && $2 == "held" { print $3 }' "$out")" = 5 ] ||
  fail "load5 does not hold 5 bindings"
[ "$(($(tableFull) - full0))" -eq 0 ] || fail "the transaction table filled"
# The outages end 10 s after their last failure.
sleep 12
all=$(operatorLines "$from")
total=$(printf '%s\n' "$all" | grep -c . || true)
bad=0
# kind <name> <answer> <pattern> <bound>: every message of the kind got that one answer, and the
# kind wrote at most its outage's lines.
kind() {
  sent=$(awk -v k="$1" '$1 == "kind" && $2 == k { print $4 }' "$out")
  got=$(awk -v k="$1" '$1 == "kind-status" && $2 == k { $1 = $2 = $3 = ""; sub(/^ */, ""); print }' "$out")
  n=$(awk -v k="$1" -v a="$2" '$1 == "kind-status" && $2 == k {
    s = $0; sub(/^kind-status [^ ]* [0-9]* /, "", s); if (s == a) print $3 }' "$out")
  [ "${sent:-0}" -gt 0 ] && [ "$got" = "$2" ] && [ "${n:-0}" -eq "$sent" ] || {
    echo "peer-causes: $1: $sent sent, answered: $(printf '%s' "$got" | tr '\n' ';')" >&2
    bad=1
  }
  lines=$(printf '%s\n' "$all" | grep -ac -- "$3" || true)
  echo "peer-causes: $1: $sent sent, ${n:-0} answered $2; $lines lines"
  [ "$lines" -le "$4" ] || { echo "peer-causes: $1: $lines lines, more than $4" >&2; bad=1; }
}
kind status "493 Undecipherable" "SIP status" 4
kind rseq "486 Busy Here" "RSeq" 4
kind encode "400 From User Info Too Long (128 octets at most)" "EncodePDU\|DecodePDU\|mRefuseOversize" 4
kind bindings "403 Too Many Bindings (5 per user)" "Too Many Bindings" 4
# The node's own tables growing under the flood (the transactions', the timers' pool) write a
# line a step, up to their maximum: bounded by the table, not by the messages.
grown=$(printf '%s\n' "$all" | grep -ac 'sipTrsUIDGrowNotiFn\|@@@@ SIZE(' || true)
echo "peer-causes: $grown lines of tables growing"
[ "$grown" -le 16 ] || fail "$grown lines of tables growing"
total=$((total - grown))
echo "peer-causes: $total lines at the operator's levels in all, the growing tables' apart"
printf '%s\n' "$all" | cut -c1-200 | sed 's/^/peer-causes:   /' | head -40
# A few outages a kind (the INVITE kinds may share a call-release outage).
[ "$total" -le 24 ] || fail "$total lines at the operator's levels for the flood"
[ "$bad" -eq 0 ] || fail "a kind got another answer than its one, or wrote more than its outage's lines"
deregister user4 5088
deregister user3 5086
