#!/bin/sh
# Requests inside a call reach the other end whatever their method or event package, a blind
# transfer's NOTIFYs reach the transferor, and a REFER outside a dialog reaches its target
# (test/e2e/in-dialog.py says what is checked). user1 and user2 have iFCs for REGISTER only (the
# application server answers their third-party REGISTERs); user3 has none.
set -eu
. "$E2E/sipp.sh"
asServer
registerCall
register user3 5084
python3 -B "$E2E/in-dialog.py" "$T/in-dialog.msg" "$LAB_DIR/peers.log" || fail "in-dialog"
deregister user3 5084
deregister user2 5082
deregister user1 5080
