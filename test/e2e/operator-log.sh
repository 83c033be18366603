#!/bin/sh
# At the operator's level QALM's log holds no text from outside but its safe fields: the forms of
# secrets-forms.py are sent, then (at the operator's level only) 1,000 datagrams mutated from them
# and from the SIP test messages (test/data/sip) with a fixed seed (OPLOG_SEED, OPLOG_COUNT to try
# others), then a marker in every field of every message under each mutation
# (operator-log-fields.py). Every WARN, MAJ and CRIT line written since the first datagram is then
# searched for 8-octet runs of what was sent (operator-log-check.py says which fields are safe).
# Below the operator's level (LAB_LOG=debug, or a QEL_LOG_LEVEL file that is not there: QALM's
# built-in level) no secret field's marker is in any file of the lab and no shown field's marker
# is masked (operator-log-markers.py). QALM goes on serving: a REGISTER after them gets 200.
set -eu
. "$E2E/sipp.sh"
sent=$T/sent
: >"$sent"
since=$(date '+%Y%m%d %H:%M:%S')
python3 "$E2E/secrets-forms.py" Qx7S3cr3t 127.0.0.1:5070 --record "$sent" >"$T/forms" ||
  fail "the forms (python3 $?)"
tail -2 "$T/forms"
# The mutated datagrams at the operator's level: below it a splice may put any text into a
# credentials' header, whose values are masked by what that header says they are (a Via's
# "branch=" spliced into an Authorization is masked there), and the fields' mutations are the
# property there.
operator=""
[ "$(basename "${QEL_LOG_LEVEL:-}")" != log-level.ini ] || operator=1
data=$E2E/../data/sip
if [ -n "$operator" ]; then
  python3 "$E2E/operator-log-mutate.py" "${OPLOG_SEED:-159}" "${OPLOG_COUNT:-1000}" "$sent" 127.0.0.1 \
    "$data"/flows/*.sip "$data"/rfc4475/*.dat || fail "the mutated datagrams (python3 $?)"
fi
# After the mutated ones, so that none of them carries a marker into another field: a marker in
# every field of every message, as it is and under each mutation.
python3 "$E2E/operator-log-fields.py" "$sent" "$T/markers" 127.0.0.1 || fail "the fields (python3 $?)"
mustCheck after-register 10 -sf "$S/register.xml" -key user user2 -key alg MD5 -key prid user2@home.test \
  -key expires 600 -m 1 -p 5081 127.0.0.1:5070
log=$LAB_DIR/QALM_0.log
python3 "$E2E/operator-log-check.py" --since "$since" "$sent" "$log".old* "$log" || fail "outside text in QALM's log"
# Below the operator's level (-D, QALM's built-in level) no secret field's marker in any file of
# the lab, no shown field's marker masked in the log.
if [ -z "$operator" ]; then
  # QALM's standard output too: at its built-in level it logs there as well, and it is not cut.
  python3 "$E2E/operator-log-markers.py" "$T/markers" "$LAB_DIR" "$T" "$log".old* "$log" \
    "$LAB_DIR/qalm.log" ||
    fail "a secret field's marker shown, or a shown field's masked"
fi
