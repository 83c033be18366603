#!/bin/sh
# Host A's part of the two-host scenario (run inside A's lab by twohost.sh): says it is up,
# registers user3 (no iFC, no application server needed) when told, then waits for the end.
set -eu
. "$E2E/sipp.sh"
top=$LAB_DIR/..
touch "$top/A.up"
while [ ! -e "$top/reg" ] && [ ! -e "$top/done" ]; do sleep 0.1; done
if [ ! -e "$top/done" ]; then
  register user3 5084
  touch "$top/A.registered"
fi
while [ ! -e "$top/done" ]; do sleep 0.2; done
