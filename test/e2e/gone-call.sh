#!/bin/sh
# INVITEs that leave call contexts behind them, as a careless caller or a misbehaving callee
# sends them (test/e2e/gone-call.py). GONE_CALL names the flood:
#   invites: 300 INVITEs from an unknown caller, then 300 to user2 with a body of an unknown
#            type, each sent after the answer to the one before, no answer ever ACKed;
#   callee-none, callee-487, callee-late487: user3 calls user4 at 15 INVITEs a second for 60 s;
#            user4 answers 180, then 200 to the CANCEL that QALM sends at its no-answer timer, and
#            to the INVITE nothing (none), 487, or 487 3 s later, when QALM has ended the call.
# Whatever of these calls still arrives after its context is gone (an answer, a timer, a
# retransmission) is dropped and counted: QALM's log at the operator's level gains the outage's
# lines, not a line for each call.
set -eu
. "$E2E/sipp.sh"
log=$LAB_DIR/QALM_0.log
flood=${GONE_CALL:-invites}
lines() { wc -l <"$log"; }
crit() { grep -a -c ' CRI ' "$log" || true; }
before=$(lines)
critBefore=$(crit)
case $flood in
  invites)
    python3 "$E2E/gone-call.py" unknown --count 300 || fail "300 INVITEs of an unknown caller"
    python3 "$E2E/gone-call.py" body --count 300 || fail "300 INVITEs with a body of an unknown type"
    ;;
  callee-none | callee-487 | callee-late487)
    register user3 5084
    register user4 5086
    python3 "$E2E/gone-call.py" callee --final "${flood#callee-}" --rate 15 --seconds 60 \
      --callee-port 5086 || fail "the INVITEs to a callee that does not answer them"
    ;;
  *) fail "GONE_CALL=$flood: invites, callee-none, callee-487 or callee-late487" ;;
esac
# What comes late (a timer, the last retransmissions) comes within the INVITE's 32 s.
sleep "${GONE_CALL_SETTLE:-40}"
gained=$(($(lines) - before))
critGained=$(($(crit) - critBefore))
new=$LAB_DIR/gone-call.log
tail -n "$gained" "$log" >"$new"
sed 's/^/qalm: /' "$new" | head -40
gone=$(grep -a -c 'qalmCallFindCTX' "$new" || true)
echo "gone-call $flood: QALM's log gained $gained lines, $critGained of them CRI, $gone on calls whose context is gone"
# A full call-context pool has its own report, an outage of its own (not a line a call); the
# rest is bounded: the outage's first line, a summary every 10 s, its end, a line or two of the first
# traffic.
other=$(grep -a -v -c -e 'call context pool of cluster' "$new" || true)
if grep -a ' CRI ' "$new" | grep -a -q 'qalmCallFindCTX'; then
  fail "a critical line for an event of a call whose context is gone"
fi
[ "$gone" -le 12 ] || fail "$gone lines on events of calls whose context is gone"
[ "$other" -le 20 ] || fail "QALM's log gained $other lines besides the pool's report"
