#!/bin/sh
# Calls crossing a refresh of their callee's and of their caller's registration: user1 (whose
# REGISTER iFC names the application server on 5090, here the client) refreshes while user3
# calls it, and while it calls user3, each round with the refresh's third-party REGISTER held
# unanswered until the call has its final answer. Every INVITE must reach the called UA (its
# 486 the caller's answer, never 480 or 403), and every refresh must get its 200.
set -eu
. "$E2E/sipp.sh"
rounds=${REFRESH_CALL_ROUNDS:-10}
out=$LAB_DIR/refresh-call.out
python3 "$E2E/refresh-call.py" --to 127.0.0.1:5070 --user user1 --peer user3 \
  --rounds "$rounds" >"$out" 2>&1 || fail "the refresh-call client: $(tail -5 "$out")"
cat "$out"
want="refresh-call rounds $rounds callee-reached $rounds caller-reached $rounds finals 486:$((2 * rounds)) refreshes-ok $((2 * rounds))"
grep -q -x -F "$want" "$out" || fail "wanted: $want"
