#!/bin/sh
# Requests inside a call in careless and hostile forms, and OPTIONS and REFER outside one
# (test/e2e/in-dialog-edges.py says what is checked).
set -eu
. "$E2E/sipp.sh"
asServer
registerCall
python3 -B "$E2E/in-dialog-edges.py" "$T/in-dialog-edges.msg" "$LAB_DIR/peers.log" ||
  fail "in-dialog-edges"
deregister user2 5082
deregister user1 5080
