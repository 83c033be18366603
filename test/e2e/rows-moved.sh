#!/bin/sh
# A row an operator moved to another row id, on PostgreSQL:
#   test/e2e/rows-moved.sh <build-dir> <lab-dir>
# One host on the server of QALM_PG_DIR. Three users register (load0, load1, load2) and their
# rows are written; the operator then moves load1's row to another row id (its binding id, the
# table's primary key, stays), so that every write of load1's row at its own row id is refused
# (its insert takes the primary key the moved row still holds). load1 refreshes: answered 200.
# Its row is written again a bounded number of times, then named once, by key and DBRM's answer
# and never by value ("row TBL(..) VCID(1) ROWID(<its row id>) not written: ..."), after which
# DBRM is sent no more of it (no failed answer in the 20 s after the line); the outage's end
# line counts 1 binding without a row; load1 is still served and the moved row is left as the
# operator left it. The three writes take 120 s each: the lab runs about seven minutes.
# Exit 77 (skipped) when not root, without python3 or without a server.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab); ROWS_TOP the test's directory.
  . "$E2E/sipp.sh"
  top=$ROWS_TOP
  touch "$top/up"
  while [ ! -e "$top/register" ]; do sleep 0.1; done
  python3 "$E2E/rows-check.py" register --to 127.0.0.1:5070 load0 load2 > "$top/registered.out" 2>&1 || true
  python3 "$E2E/rows-check.py" register --to 127.0.0.1:5070 --port 5111 --cid moved load1 \
    >> "$top/registered.out" 2>&1 || true
  touch "$top/registered"
  while [ ! -e "$top/refresh" ]; do sleep 0.1; done
  python3 "$E2E/rows-check.py" refresh --to 127.0.0.1:5070 --port 5111 --cid moved --cseq 2 load1 \
    > "$top/refreshed" 2>&1 || true
  touch "$top/refreshed.done"
  while [ ! -e "$top/check" ]; do sleep 0.1; done
  python3 "$E2E/rows-check.py" check --to 127.0.0.1:5070 load1 > "$top/checked" 2>&1 || true
  touch "$top/checked.done"
  while [ ! -e "$top/done" ]; do sleep 0.2; done
  exit 0
fi
. "$here/hosts.sh"
labStart "e2e rows-moved" "python3" "$@"
pgNeeded "e2e rows-moved"
server=$here/../support/pg-server
loadLab 3 "$dir/rows.ini" "$dir/users.csv"
top=$dir/lab
mkdir -p "$top"
. "$here/../../sim/lab/labdir.sh"
labDirMark "e2e rows-moved" "$top"
log=$top/QALM_0.log
sql() { "$server" psql "$QALM_PG_DIR" -d "$(cat "$top/pg-database")" -v ON_ERROR_STOP=1 -A -t -q -c "$1"; }
failedCount() {
  "$build/sim/lab/labpeers" ctl "$top/peers.sock" counts | sed -n 's/.* dbrm-failed \([0-9]*\).*/\1/p'
}

E2E=$here LAB_WAIT=120 LAB_PG=$QALM_PG_DIR ROWS_TOP=$dir "$here/../../sim/lab/lab" -f "$dir/rows.ini" \
  -d "$top" -b "$build" "$here/rows-moved.sh" inside > "$dir/lab.out" 2>&1 &
a=$!
run() {
  await "$dir/up" "$a" || { fail "the lab: $(tail -5 "$dir/lab.out")"; return; }
  touch "$dir/register"
  await "$dir/registered" "$a" || { fail "the registrations: $(tail -5 "$dir/lab.out")"; return; }
  cat "$dir/registered.out"
  [ "$(grep -c " 200" "$dir/registered.out")" -eq 3 ] || { fail "registrations not answered 200"; return; }
  n=0
  until [ "$(sql "SELECT count(*) FROM TBL_REG_BINDING_1" 2>/dev/null)" = 3 ]; do
    [ "$n" -ge 150 ] && { fail "rows on the server: $(sql "SELECT aor FROM TBL_REG_BINDING_1" | tr '\n' ' ')"; return; }
    sleep 0.2
    n=$((n + 1))
  done
  slot=$(sql "SELECT mRowId FROM TBL_REG_BINDING_1 WHERE aor = 'sip:load1@home.test'")
  moved=$((slot + 100000))
  sql "UPDATE TBL_REG_BINDING_1 SET mRowId = $moved WHERE aor = 'sip:load1@home.test'"
  echo "load1's row moved by the operator from row id $slot to $moved"
  failed0=$(failedCount)
  touch "$dir/refresh"
  await "$dir/refreshed.done" "$a" 120 || { fail "the refresh: $(tail -5 "$dir/lab.out")"; return; }
  cat "$dir/refreshed"
  grep -q "^load1 200 " "$dir/refreshed" || fail "load1's refresh not answered 200"
  named="xdiShadowKeep> row TBL\(TBL_REG_BINDING_1\) VCID\(1\) ROWID\($slot\) not written: DBRM answered failed \(result -?[0-9]+\) to each of its 3 writes; its binding is held without a row"
  end=$(($(date +%s) + 480))
  until grep -a -q -E "$named" "$log" || [ "$(date +%s)" -ge "$end" ]; do sleep 1; done
  failed1=$(failedCount)
  grep -a -E "$named|xdiShadowKeep> (row requests|rows given up)" "$log" | sed 's/^[^)]*) /qalm: /' | head -12
  grep -a -q -E "$named" "$log" || { fail "the moved row was not named within 480 s"; return; }
  echo "DBRM answered failed $((failed1 - failed0)) times before the row was named"
  sleep 20
  failed2=$(failedCount)
  [ "$failed2" -eq "$failed1" ] ||
    fail "DBRM answered failed $((failed2 - failed1)) more times in the 20 s after the row was named"
  [ "$(grep -a -c -E "$named" "$log")" -eq 1 ] || fail "the moved row named more than once"
  grep -a "not written: DBRM answered" "$log" | grep -q "load1\|sip:" && fail "the row named by its value"
  grep -a -q -E "row requests confirmed again after .*, 0 waiting, 1 bindings without a row" "$log" ||
    fail "no end of the outage counting 1 binding without a row"
  [ "$(sql "SELECT mRowId FROM TBL_REG_BINDING_1 WHERE aor = 'sip:load1@home.test'")" = "$moved" ] ||
    fail "the moved row was changed: $(sql "SELECT mRowId, aor FROM TBL_REG_BINDING_1" | tr '\n' ' ')"
  touch "$dir/check"
  await "$dir/checked.done" "$a" 200 || { fail "the check: $(tail -5 "$dir/lab.out")"; return; }
  cat "$dir/checked"
  grep -q "^load1 200 " "$dir/checked" || fail "load1, held without a row, not served"
}
run
touch "$dir/done"
wait "$a" || fail "the lab ended $?: $(tail -5 "$dir/lab.out")"
[ "$rc" -eq 0 ] && echo "e2e rows-moved: passed" || echo "e2e rows-moved: FAILED, lab directory $dir" >&2
exit "$rc"
