#!/bin/sh
# Requests still pending when a call ends (a BYE crossing a re-INVITE, each way, its 487 before
# and after the BYE's answer) and CANCELs inside a call (test/e2e/pending-at-end.py says what is
# checked).
set -eu
. "$E2E/sipp.sh"
asServer
registerCall
python3 -B "$E2E/pending-at-end.py" "$T/pending-at-end.msg" "$LAB_DIR/peers.log" ||
  fail "pending-at-end"
deregister user2 5082
deregister user1 5080
