#!/bin/sh
# Early dialogs: a call with preconditions where both ends send UPDATE before the answer, every
# method each way in the early dialog, and the caller's BYE on an early dialog
# (test/e2e/early-dialog.py says what is checked).
set -eu
. "$E2E/sipp.sh"
asServer
registerCall
python3 -B "$E2E/early-dialog.py" "$T/early-dialog.msg" "$LAB_DIR/peers.log" ||
  fail "early-dialog"
deregister user2 5082
deregister user1 5080
