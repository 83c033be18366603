#!/bin/sh
# CANCEL races with an application server in the INVITE path:
#   test/e2e/cancel-as.sh <build-dir> <lab-dir>
# The lab as it ships, with one more iFC: INVITE to as1 (both users' profiles, so the call
# passes the server on the originating and on the terminating side). as1 is a
# transaction-stateless proxy (test/e2e/cancel-as.py); user1 calls user2 and cancels while the
# callee's 200, its 486, a reliable 183 not yet PRACKed cross the CANCEL, and after a PRACK.
# Each flow: exactly one final answer to the caller within 1 s of its CANCEL, every final answer
# of the callee ACKed (a 200 then BYE), every non-2xx final the server relays ACKed by QALM.
# Then the callee answers past a limit (its 200 to the caller's BYE with a Call-ID of 128 octets
# or a To tag of 64, its 200 to the INVITE with a To tag of 64, then again): the caller hears
# one 502 naming the limit within 1 s, and the callee of that 200 its ACK and BYE, its repeat
# the ACK again.
# Exit 77 (skipped) when not root or without python3 or sipp.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab).
  . "$E2E/sipp.sh"
  go=$LAB_DIR/cancel-as.go
  stop=$LAB_DIR/cancel-as.stop
  rm -f "$go" "$go.done" "$stop"
  python3 "$E2E/cancel-as.py" --go "$go" --stop "$stop" --trace "$LAB_DIR/cancel-as.trace" \
    > "$LAB_DIR/cancel-as.out" 2>&1 &
  as=$!
  sleep 0.5
  register user1 5080
  register user2 5082 AKAv1-MD5
  # The caller and the callee take the contacts' ports once sipp has let them go.
  touch "$go"
  n=0
  while [ ! -f "$go.done" ] && kill -0 "$as" 2>/dev/null && [ "$n" -lt 1200 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  deregister user2 5082 || true
  deregister user1 5080 || true
  touch "$stop"
  rc=0
  wait "$as" || rc=$?
  cat "$LAB_DIR/cancel-as.out"
  [ "$rc" -eq 0 ] || fail "cancel races with as1 in the path (trace: $LAB_DIR/cancel-as.trace)"
  echo "cancel-as: one final answer within 1 s in every flow, every final ACKed"
  exit 0
fi

. "$here/hosts.sh"
labStart "e2e cancel-as" "python3 sipp" "$@"
# INVITE to as1 after the REGISTER iFCs.
awk '{ print } $1 == "ifc" && $5 == "REGISTER" && $6 == "de" { print "ifc = as1 2 INVITE" }' \
  "$labIni" > "$dir/cancel-as.ini"
grep -q '^ifc = as1 2 INVITE$' "$dir/cancel-as.ini" || { echo "e2e cancel-as: no iFC line to follow in lab.ini" >&2; exit 2; }
labRun "$dir/cancel-as.ini"
