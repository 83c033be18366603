#!/bin/sh
# The burst's host (run inside its lab by burst.sh, BURST_TOP the test's run directory): says
# it is up; when told, registers every user of BURST_USERS at 100 a second (each 200 logged to
# sipp/burst.log; BURST_RATE a second in place of 100); BURST_KILL: kills its QALM (SIGKILL) that many seconds into the burst;
# BURST_STALL: that many seconds into the burst holds every database host busy for 10 s (an
# exclusive transaction); BURST_DBRM: that many seconds into the burst stops the DBRM stand-in
# and starts it again BURST_DBRM_DOWN (by default as many) seconds later. Says when the burst has
# ended; BURST_KILL_TOLD: kills its QALM once told ("kill") after the burst; BURST_KILL_END:
# kills it as soon as the burst has ended (every REGISTER sent and answered). Then waits for the
# end.
set -eu
. "$E2E/sipp.sh"
top=$BURST_TOP
touch "$top/A.up"
told() {
  while [ ! -e "$top/$1" ]; do
    [ -e "$top/done" ] && return 1
    sleep 0.1
  done
}
if told go; then
  n=$(($(wc -l < "$BURST_USERS") - 1))
  client burst 120 -sf "$S/register-burst.xml" -inf "$BURST_USERS" -r "${BURST_RATE:-100}" -m "$n" \
    -recv_timeout 2000 -trace_logs -log_file "$T/burst.log" -p 5100 127.0.0.1:5070 &
  burst=$!
  if [ -n "${BURST_KILL:-}" ]; then
    sleep "$BURST_KILL"
    killQalm
    touch "$top/A.killed"
  fi
  if [ -n "${BURST_STALL:-}" ]; then
    sleep "$BURST_STALL"
    for db in "$LAB_DIR"/db/*; do
      case $db in *-wal | *-shm) continue ;; esac
      # Waits for a transaction of DBRM's that holds the lock at this moment.
      sqlite3 -cmd ".timeout 5000" "$db" "BEGIN EXCLUSIVE;" ".shell sleep 10" "COMMIT;" &
    done
    echo "database hosts held busy for 10 s"
  fi
  if [ -n "${BURST_DBRM:-}" ]; then
    sleep "$BURST_DBRM"
    ctl stop dbrm
    sleep "${BURST_DBRM_DOWN:-$BURST_DBRM}"
    ctl start dbrm
  fi
  wait "$burst" || true
  if [ -n "${BURST_KILL_END:-}" ]; then
    killQalm
    touch "$top/A.killed"
  fi
  wait
  touch "$top/A.done"
  if [ -n "${BURST_KILL_TOLD:-}" ] && told kill; then
    killQalm
    touch "$top/A.killed"
  fi
fi
told done || true
