#!/bin/sh
# At the operator's level QALM's log holds no text from outside but its safe fields: the forms of
# secrets-forms.py are sent, then 1,000 datagrams mutated from them and from the SIP test messages
# (test/data/sip) with a fixed seed (OPLOG_SEED, OPLOG_COUNT to try others). Every WARN, MAJ and
# CRIT line written since the first datagram is then searched for 8-octet runs of what was sent
# (operator-log-check.py says which fields are safe). QALM goes on serving: a REGISTER after them
# gets 200.
set -eu
. "$E2E/sipp.sh"
sent=$T/sent
: >"$sent"
since=$(date '+%Y%m%d %H:%M:%S')
python3 "$E2E/secrets-forms.py" Qx7S3cr3t 127.0.0.1:5070 --record "$sent" >"$T/forms" ||
  fail "the forms (python3 $?)"
tail -2 "$T/forms"
data=$E2E/../data/sip
python3 "$E2E/operator-log-mutate.py" "${OPLOG_SEED:-159}" "${OPLOG_COUNT:-1000}" "$sent" 127.0.0.1 \
  "$data"/flows/*.sip "$data"/rfc4475/*.dat || fail "the mutated datagrams (python3 $?)"
mustCheck after-register 10 -sf "$S/register.xml" -key user user2 -key alg MD5 -key prid user2@home.test \
  -key expires 600 -m 1 -p 5081 127.0.0.1:5070
log=$LAB_DIR/QALM_0.log
python3 "$E2E/operator-log-check.py" --since "$since" "$sent" "$log".old* "$log" || fail "outside text in QALM's log"
