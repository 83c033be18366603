#!/bin/sh
# Host A's part of the switch-over scenario (run inside A's lab by switchover.sh): says it is up;
# when told, registers user1 and user2 (their application server answering the third-party
# REGISTERs) and user3; in the ringing mode, when told, has user1 call user2, whose contact rings
# without answering (in the abandoned mode user1 then cancels, and user2 answers only the
# CANCEL); when told again, kills its QALM (SIGKILL); then waits for the end.
set -eu
. "$E2E/sipp.sh"
top=$LAB_DIR/..
# Waits for the file $1 of the test; false when the test ends first.
told() {
  while [ ! -e "$top/$1" ]; do
    [ -e "$top/done" ] && return 1
    sleep 0.1
  done
}
touch "$top/A.up"
if told reg; then
  # It waits for de-registrations that do not come here: the lab's end stops it.
  asServer 300 2
  registerCall
  register user3 5084
  touch "$top/A.registered"
fi
if { [ "${SWITCHOVER:-}" = ringing ] || [ "${SWITCHOVER:-}" = abandoned ]; } && told ring; then
  ring=$LAB_DIR/../ringing
  mkdir -p "$ring"
  python3 "$E2E/ringing.py" callee-ring --dir "$ring" --port 5082 > "$T/callee-ring.out" 2>&1 &
  callee=$!
  sleep 0.3
  python3 "$E2E/ringing.py" caller --dir "$ring" --port 5080 --to 127.0.0.1:5060 \
    > "$T/caller.out" 2>&1 || { cat "$T/caller.out"; fail "the caller's call did not ring"; }
  wait "$callee" || { cat "$T/callee-ring.out"; fail "user2's contact did not ring"; }
  cat "$T/callee-ring.out" "$T/caller.out"
  if [ "$SWITCHOVER" = abandoned ]; then
    # The caller cancels; its CANCEL passed on, the callee answers only that: the call waits
    # for the 487 when A goes.
    python3 "$E2E/ringing.py" callee-hold --dir "$ring" --port 5082 --wait 120 \
      > "$T/callee-hold.out" 2>&1 &
    hold=$!
    sleep 0.3
    python3 "$E2E/ringing.py" caller-cancel --dir "$ring" --port 5080 --to 127.0.0.1:5060 \
      --want 200 > "$T/caller-cancel.out" 2>&1 ||
      { cat "$T/caller-cancel.out"; fail "the caller's CANCEL on A"; }
    n=0
    until [ -e "$ring/callee.cancelled" ] || [ "$n" -ge 100 ]; do
      sleep 0.1
      n=$((n + 1))
    done
    cat "$T/caller-cancel.out"
    [ -e "$ring/callee.cancelled" ] || fail "the caller's CANCEL did not reach the callee"
  fi
  touch "$top/A.ringing"
fi
if told kill; then
  killQalm
  touch "$top/A.killed"
fi
told done || true
if [ -n "${hold:-}" ]; then
  kill "$hold" 2>/dev/null || true
  wait "$hold" 2>/dev/null || true
fi
