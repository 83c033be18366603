#!/bin/sh
# Scenario 5: user1 calls user2 through the originating and the terminating side of the
# S-CSCF. With one contact: the reliable ringing PRACKed, the session timer, BYE, and the
# ATTEMPT, START and STOP records; a busy contact's 486 reaching the caller with its CANCEL
# record. With user2 registered from two contacts: the call forked to both at once, the
# answering contact's 200 reaching the caller and the ringing one cancelled (sipp checks each
# message).
set -eu
. "$E2E/sipp.sh"
# The application server answers every third-party REGISTER (scenario 3 checks them).
asServer
registerCall

# The records VARA logged since line $1 of its records.
records() { grep '^cdr ' "$LAB_DIR/peers.log" | tail -n +"$(($1 + 1))" || true; }
seen() { grep -c '^cdr ' "$LAB_DIR/peers.log" || true; }
# call <name> <caller scenario> <callee scenario>:<port>...: the callees wait in the
# background, the caller must pass, then each callee.
call() {
  name=$1 uac=$2
  shift 2
  callees=""
  for c in "$@"; do
    client "$name-${c%%:*}" 30 -sf "$S/${c%%:*}.xml" -m 1 -p "${c#*:}" &
    callees="$callees $!:${c%%:*}"
  done
  sleep 0.5
  # Call-IDs with a colon (RFC 3261 allows it): a debug log shows them whole (test/e2e/run).
  must "$name" 30 -sf "$S/$uac.xml" -m 1 -p 5080 -cid_str 'lab:%u-%p@%s' 127.0.0.1:5060
  for c in $callees; do
    wait "${c%%:*}" || fail "$name: callee ${c#*:}"
  done
}
# want <records> <kind>...: each kind of record among them.
want() {
  for k in "$@"; do
    printf '%s\n' "$1" | grep -q "^cdr ticket [0-9]* $k " || fail "no $k record: $1"
  done
}

n=$(seen)
call single call-uac-prack call-uas-prack:5082
sleep 1
got=$(records "$n")
want "$got" ATTEMPT START STOP
echo "single: PRACK, session timer, BYE; records: $(printf '%s\n' "$got" | awk '{ printf " %s", $4 }')"

n=$(seen)
call busy call-uac-busy call-uas-busy:5082
sleep 1
got=$(records "$n")
printf '%s\n' "$got" | grep -q "^cdr ticket [0-9]* CANCEL .* sip 486 " || fail "no CANCEL record for the 486: $got"
echo "busy: 486 relayed; records: $(printf '%s\n' "$got" | awk '{ printf " %s", $4 }')"

register user2 5084 AKAv1-MD5 user2-b@home.test
n=$(seen)
call fork call-uac call-uas:5082 call-uas-lose:5084
sleep 1
got=$(records "$n")
want "$got" ATTEMPT START STOP
echo "fork: answered at one contact, the other cancelled; records: $(printf '%s\n' "$got" | awk '{ printf " %s", $4 }')"

deregister user2 5084
deregister user2 5082
deregister user1 5080
# Each clearing's Q.850 cause is one the lab's tables know.
missing=$(grep -o "cscfDHGetQ850Cause([0-9]*) fail" "$LAB_DIR/QALM_0.log" | sort -u || true)
[ -z "$missing" ] || fail "causes without a row: $missing"
