#!/bin/sh
# Host A's part of the switch-over scenario (run inside A's lab by switchover.sh): says it is up;
# when told, registers user1 and user2 (their application server answering the third-party
# REGISTERs) and user3; when told again, kills its QALM (SIGKILL); then waits for the end.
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
  client as 300 -sf "$S/as-register.xml" -m 2 -p 5090 &
  sleep 0.5
  register user1 5080
  register user2 5082 AKAv1-MD5
  register user3 5084
  touch "$top/A.registered"
fi
if told kill; then
  killQalm
  touch "$top/A.killed"
fi
told done || true
