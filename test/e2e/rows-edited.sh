#!/bin/sh
# Binding rows changed outside QALM, then loaded, on PostgreSQL:
#   test/e2e/rows-edited.sh <build-dir> <lab-dir> restart|takeover
# Six users register (load0 .. load5), their rows written on the server of QALM_PG_DIR; then,
# with QALM down, an operator edits five of the rows: load1's expiry an hour past, load2's in
# 2100 (its period with it), load3's contact emptied, load4's contact 2 KB long (its column
# widened for it), load5's state 9. restart: one host, the lab stopped and started again on the
# same database (QALM's load at start-up). takeover: two hosts not linked, A's QALM killed and B
# made active (B's load at the take-over). The load must say, in one line, what it did not take
# by cause: 1 expired, 1 without a contact, 1 unreadable, 1 refused by the table, 1 taken with
# its expiry bounded; load0 and load2 must be served (their reg-event SUBSCRIBE answered 200,
# load2's contact expiring within the row's maximum period), the others not (404).
# Exit 77 (skipped) when not root, without python3 or without a server.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
users="load0 load1 load2 load3 load4 load5"
if [ "${1:-}" = inside ]; then
  # Inside a lab (LAB_DIR, LAB_BUILD, E2E set by the lab); ROWS_TOP the test's directory.
  . "$E2E/sipp.sh"
  case $2 in
    register)
      # shellcheck disable=SC2086 # the users, a word each
      python3 "$E2E/rows-check.py" register --to 127.0.0.1:5070 $users > "$LAB_DIR/registered" 2>&1 ||
        fail "registrations: $(cat "$LAB_DIR/registered")"
      ;;
    check)
      # shellcheck disable=SC2086
      python3 "$E2E/rows-check.py" check --to 127.0.0.1:5070 $users > "$LAB_DIR/checked" 2>&1 ||
        fail "checks: $(cat "$LAB_DIR/checked")"
      ;;
    A)
      "$0" inside register
      touch "$ROWS_TOP/A.registered"
      while [ ! -e "$ROWS_TOP/kill" ]; do sleep 0.1; done
      killQalm
      touch "$ROWS_TOP/A.killed"
      while [ ! -e "$ROWS_TOP/done" ]; do sleep 0.2; done
      ;;
    B)
      touch "$ROWS_TOP/B.up"
      while [ ! -e "$ROWS_TOP/active" ]; do
        [ -e "$ROWS_TOP/done" ] && exit 0
        sleep 0.1
      done
      "$0" inside check
      touch "$ROWS_TOP/B.checked"
      while [ ! -e "$ROWS_TOP/done" ]; do sleep 0.2; done
      ;;
  esac
  exit 0
fi
. "$here/hosts.sh"
[ $# -eq 3 ] && case $3 in restart | takeover) true ;; *) false ;; esac ||
  { echo "usage: $0 <build-dir> <lab-dir> restart|takeover" >&2; exit 2; }
mode=$3
labStart "e2e rows-edited ($mode)" "python3" "$1" "$2"
pgNeeded "e2e rows-edited"
server=$here/../support/pg-server
lab=$here/../../sim/lab/lab
loadLab 6 "$dir/rows.ini" "$dir/users.csv"
export E2E=$here LAB_WAIT=120 LAB_PG=$QALM_PG_DIR ROWS_TOP=$dir
top=$dir/lab
sql() { "$server" psql "$QALM_PG_DIR" -d "$(cat "$top/pg-database")" -v ON_ERROR_STOP=1 -A -t -c "$1"; }

# Every user's row on the server (30 s at most).
rowsWritten() {
  n=0
  until [ "$(sql "SELECT count(*) FROM TBL_REG_BINDING_1 WHERE bindState = 4" 2>/dev/null)" = 6 ]; do
    [ "$n" -ge 150 ] && { fail "rows on the server: $(sql "SELECT aor, bindState FROM TBL_REG_BINDING_1" | tr '\n' ' ')"; return 1; }
    sleep 0.2
    n=$((n + 1))
  done
}

# The operator's edits. An expiry is the third time of the row's times (seconds, then
# microseconds, each 8 octets little-endian, in hex): a new one goes in at its place.
edit() {
  expiry() {
    t=$(sql "SELECT timeInfo FROM TBL_REG_BINDING_1 WHERE aor = 'sip:$1@home.test'")
    python3 -c 'import struct, sys; t, s = sys.argv[1], int(sys.argv[2]); h = struct.pack("<q", s).hex()
print(t[:64] + (h.upper() if t.isupper() else h) + t[80:])' "$t" "$2"
  }
  now=$(date +%s)
  sql "UPDATE TBL_REG_BINDING_1 SET timeInfo = '$(expiry load1 $((now - 3600)))' WHERE aor = 'sip:load1@home.test'"
  sql "UPDATE TBL_REG_BINDING_1 SET timeInfo = '$(expiry load2 4102444800)', expires = $((4102444800 - now)) WHERE aor = 'sip:load2@home.test'"
  sql "UPDATE TBL_REG_BINDING_1 SET contact = '' WHERE aor = 'sip:load3@home.test'"
  sql "ALTER TABLE TBL_REG_BINDING_1 ALTER COLUMN contact TYPE VARCHAR(4096)"
  sql "UPDATE TBL_REG_BINDING_1 SET contact = '<sip:load4@127.0.0.1:5999;x=' || repeat('a', 2048) || '>' WHERE aor = 'sip:load4@home.test'"
  sql "UPDATE TBL_REG_BINDING_1 SET bindState = 9 WHERE aor = 'sip:load5@home.test'"
  maxExpires=$(sql "SELECT maxRegiExpires FROM TBL_REG_BINDING_1 WHERE aor = 'sip:load2@home.test'")
  echo "rows edited: load1 expired an hour ago, load2 expiring in 2100 (its maximum $maxExpires s), load3 without a contact, load4 with a 2 KB contact, load5 in state 9"
}

# What the load said and what is served: $1 QALM's log, $2 the check's output.
verdict() {
  line="rows not taken: 1 expired, 1 without a contact, 1 unreadable, 1 refused by the table; 1 taken with their expiry bounded"
  grep -a "rows not taken" "$1" | sed 's/^[^)]*) /qalm: /'
  [ "$(grep -a -c -F "$line" "$1")" = 1 ] || fail "wanted one line \"...$line\""
  cat "$2"
  for want in "load0 200" "load1 404" "load2 200" "load3 404" "load4 404" "load5 404"; do
    grep -q "^$want " "$2" || fail "wanted: $want, got: $(grep "^${want% *} " "$2" || echo nothing)"
  done
  exp=$(sed -n 's/^load2 200 expires \([0-9]*\)$/\1/p' "$2")
  [ -n "$exp" ] && [ "$exp" -le "$maxExpires" ] || fail "load2's contact expires in ${exp:-?} s, past the row's maximum $maxExpires s"
}

if [ "$mode" = restart ]; then
  r=0
  "$lab" -f "$dir/rows.ini" -d "$top" -b "$build" "$here/rows-edited.sh" inside register > "$dir/register.out" 2>&1 || r=$?
  [ "$r" -eq 0 ] || { cat "$dir/register.out"; fail "the lab's registrations ended $r"; exit 1; }
  rowsWritten || exit 1
  edit
  mv "$top/QALM_0.log" "$top/QALM_0.before-restart.log"
  "$lab" -f "$dir/rows.ini" -d "$top" -b "$build" "$here/rows-edited.sh" inside check > "$dir/check.out" 2>&1 || r=$?
  [ "$r" -eq 0 ] || { cat "$dir/check.out"; fail "the restarted lab ended $r"; }
  verdict "$top/QALM_0.log" "$top/checked"
else
  mkdir -p "$top"
  . "$here/../../sim/lab/labdir.sh"
  labDirMark "e2e rows-edited" "$top"
  LAB_MATE=off "$lab" -f "$dir/rows.ini" -H A -d "$top" -b "$build" "$here/rows-edited.sh" inside A > "$dir/A.out" 2>&1 &
  a=$!
  await "$dir/A.registered" "$a" || { fail "host A: $(tail -5 "$dir/A.out")"; }
  LAB_MATE=off "$lab" -f "$dir/rows.ini" -H B -d "$top" -b "$build" "$here/rows-edited.sh" inside B > "$dir/B.out" 2>&1 &
  b=$!
  await "$dir/B.up" "$b" || fail "host B: $(tail -5 "$dir/B.out")"
  if [ "$rc" -eq 0 ] && rowsWritten; then
    edit
    touch "$dir/kill"
    await "$dir/A.killed" "$a" || fail "host A: $(tail -5 "$dir/A.out")"
    vs=$(sed -n 's/^lab: host B: server \([0-9]*\) STANDBY$/\1/p' "$dir/B.out")
    "$build/sim/lab/labpeers" ctl "$top/B/peers.sock" ha "$vs" ACTIVE >/dev/null || fail "host B: server $vs not made ACTIVE"
    touch "$dir/active"
    await "$dir/B.checked" "$b" 200 || fail "host B's checks: $(tail -5 "$dir/B.out")"
    verdict "$top/B/QALM_0.log" "$top/B/checked"
  fi
  touch "$dir/done"
  for p in $a $b; do wait "$p" || fail "a host's lab ended $?: $(tail -3 "$dir/A.out" "$dir/B.out")"; done
fi
[ "$rc" -eq 0 ] && echo "e2e rows-edited ($mode): passed" ||
  echo "e2e rows-edited ($mode): FAILED, lab directory $dir" >&2
exit "$rc"
