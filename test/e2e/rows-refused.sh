#!/bin/sh
# Rows the database refuses, on PostgreSQL:
#   test/e2e/rows-refused.sh <build-dir> <lab-dir>
# One host on the server of QALM_PG_DIR. A trigger of the operator's refuses the binding rows of
# every fifteenth user (load0, load15, ... : 20 of 300); the 300 register at 100 a second, each
# answered 200. Once each refused row has been given up (the row queue's lines count 20
# bindings given up), the trigger is narrowed to every thirtieth user: with no other REGISTER
# meanwhile, the 10 rows it lets through must reach the server within 30 s (QALM writes them
# again on its own). The 10 it still refuses must each be named once, by key and DBRM's
# answer and never by value, in a line "row TBL(..) VCID(..) ROWID(..) not written: ..." (their
# third write refused), none naming a row the server holds, and the outage's end line must count
# 10 bindings without a row; those users are still served (their reg-event SUBSCRIBE answered
# 200). The give-up takes 120 s a write: the lab runs about seven minutes.
# Exit 77 (skipped) when not root, without sipp or python3, or without a server.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab); ROWS_TOP the test's directory.
  . "$E2E/sipp.sh"
  top=$ROWS_TOP
  touch "$top/up"
  while [ ! -e "$top/go" ]; do sleep 0.1; done
  client burst 120 -sf "$S/register-burst.xml" -inf "$top/users.csv" -r 100 \
    -m "$(($(wc -l < "$top/users.csv") - 1))" -recv_timeout 10000 -trace_logs -p 5100 127.0.0.1:5070 || true
  touch "$top/registered"
  # A failed check outside ends the lab with done, never check.
  while [ ! -e "$top/check" ] && [ ! -e "$top/done" ]; do sleep 0.1; done
  if [ -e "$top/check" ]; then
    # shellcheck disable=SC2046 # the users, a word each
    python3 "$E2E/rows-check.py" check --to 127.0.0.1:5070 $(cat "$top/refused") > "$top/checked" 2>&1 || true
    touch "$top/checked.done"
  fi
  while [ ! -e "$top/done" ]; do sleep 0.2; done
  exit 0
fi
. "$here/hosts.sh"
labStart "e2e rows-refused" "sipp python3" "$@"
pgNeeded "e2e rows-refused"
server=$here/../support/pg-server
users=300
loadLab "$users" "$dir/rows.ini" "$dir/users.csv"
# The burst's 100 a second pass the overload control.
sed -i 's/^limits = \([0-9]*\) \([0-9]*\) .*/limits = \1 \2 1000 1000/' "$dir/rows.ini"
grep -q '^limits = .* 1000 1000$' "$dir/rows.ini" || { echo "e2e rows-refused: no overload limits in the lab file" >&2; exit 2; }
top=$dir/lab
mkdir -p "$top"
. "$here/../../sim/lab/labdir.sh"
labDirMark "e2e rows-refused" "$top"
log=$top/QALM_0.log
sql() { "$server" psql "$QALM_PG_DIR" -d "$(cat "$top/pg-database")" -v ON_ERROR_STOP=1 -A -t -q -c "$1"; }
# The operator's check: the rows of the users whose number is a multiple of $1 refused.
refuse() {
  sql "CREATE OR REPLACE FUNCTION lab_refuse() RETURNS trigger AS \$\$ BEGIN
         IF substring(NEW.aor from 'load([0-9]+)@')::int % $1 = 0 THEN
           RAISE EXCEPTION 'refused by the operator''s check';
         END IF;
         RETURN NEW;
       END \$\$ LANGUAGE plpgsql"
}
# The users (loadN) with a row on the server, sorted.
withRow() { sql "SELECT aor FROM TBL_REG_BINDING_1" | sed -n 's/^sip:\(load[0-9]*\)@home.test$/\1/p' | sort; }
# Waits up to $2 s for a line of QALM's log matching the extended expression $1.
logged() {
  end=$(($(date +%s) + $2))
  until grep -a -q -E "$1" "$log"; do
    [ "$(date +%s)" -ge "$end" ] && return 1
    sleep 0.5
  done
}
seq 0 $((users - 1)) | awk '$1 % 15 == 0 { print "load" $1 }' | sort > "$dir/refused15"
seq 0 $((users - 1)) | awk '$1 % 30 == 0 { print "load" $1 }' | sort > "$dir/refused"
comm -23 "$dir/refused15" "$dir/refused" > "$dir/lifted"

E2E=$here LAB_WAIT=120 LAB_PG=$QALM_PG_DIR ROWS_TOP=$dir "$here/../../sim/lab/lab" -f "$dir/rows.ini" \
  -d "$top" -b "$build" "$here/rows-refused.sh" inside > "$dir/lab.out" 2>&1 &
a=$!
run() {
  await "$dir/up" "$a" || { fail "the lab: $(tail -5 "$dir/lab.out")"; return; }
  refuse 15
  sql "CREATE TRIGGER lab_refuse BEFORE INSERT OR UPDATE ON TBL_REG_BINDING_1 FOR EACH ROW EXECUTE FUNCTION lab_refuse()"
  touch "$dir/go"
  await "$dir/registered" "$a" || { fail "the burst: $(tail -5 "$dir/lab.out")"; return; }
  . "$here/answers.sh"
  answeredWith 200 "$top/sipp/burst.msg" > "$dir/answered"
  echo "answered 200: $(wc -l < "$dir/answered") of $users"
  [ "$(wc -l < "$dir/answered")" -eq "$users" ] || { fail "REGISTERs not answered 200: $(sed 1d "$dir/users.csv" | tr -d ';' | sort | comm -23 - "$dir/answered" | head -20 | tr '\n' ' ')"; return; }
  # Each refused row given up after 120 s: 20 owners counted in the outage's lines.
  logged "[^0-9]20 bindings given up" 200 || { fail "the refused rows were not given up within 200 s"; return; }
  grep -a "xdiShadowKeep>" "$log" | sed 's/^[^)]*) /qalm: /' | head -4
  refuse 30
  echo "the check narrowed: $(wc -l < "$dir/lifted") rows let through, $(wc -l < "$dir/refused") still refused"
  n=0
  until [ -z "$(withRow | comm -13 - "$dir/lifted")" ] || [ "$n" -ge 150 ]; do
    sleep 0.2
    n=$((n + 1))
  done
  left=$(withRow | comm -13 - "$dir/lifted")
  [ -z "$left" ] && echo "rows let through written within $((n / 5)) s, no other REGISTER" ||
    fail "rows let through not written within 30 s without another REGISTER: $(echo $left)"
  # The third write of each row still refused is answered failed 360 s after its first.
  named="xdiShadowKeep> row TBL\(TBL_REG_BINDING_1\) VCID\(1\) ROWID\([0-9]+\) not written: DBRM answered failed \(result -?[0-9]+\) to each of its 3 writes; its binding is held without a row"
  end=$(($(date +%s) + 300))
  until [ "$(grep -a -c -E "$named" "$log")" -ge 10 ] || [ "$(date +%s)" -ge "$end" ]; do sleep 1; done
  logged "row requests confirmed again after .*, 0 waiting, [0-9]+ bindings without a row" 30 || true
  grep -a -E "$named|confirmed again|rows given up" "$log" | sed 's/^[^)]*) /qalm: /' | tail -14
  got=$(grep -a -c -E "$named" "$log" || true)
  [ "$got" -eq 10 ] || fail "rows named as not written: $got, wanted 10"
  grep -a -E "$named" "$log" | sed 's/.*ROWID(\([0-9]*\)).*/\1/' | sort -u > "$dir/named"
  [ "$(wc -l < "$dir/named")" -eq "$got" ] || fail "a row named more than once: $(sort "$dir/named" | uniq -d | tr '\n' ' ')"
  sql "SELECT mRowId FROM TBL_REG_BINDING_1" | sort -u | comm -12 - "$dir/named" > "$dir/named-with-row"
  [ -s "$dir/named-with-row" ] && fail "rows named that the server holds: $(tr '\n' ' ' < "$dir/named-with-row")"
  grep -a -E "$named" "$log" | grep -q "load\|sip:" && fail "a row named by its value"
  grep -a -q -E "row requests confirmed again after .*, 0 waiting, 10 bindings without a row" "$log" ||
    fail "no end of the outage counting 10 bindings without a row"
  missing=$(sort "$dir/answered" | comm -23 - "$dir/refused" | comm -23 - "$(withRow > "$dir/rows"; echo "$dir/rows")")
  [ -z "$missing" ] || fail "users answered 200 without a row: $(echo $missing | head -c 300)"
  [ -z "$(comm -12 "$dir/rows" "$dir/refused")" ] || fail "rows the check refuses on the server"
  # The bindings without a row are served.
  touch "$dir/check"
  await "$dir/checked.done" "$a" 200 || { fail "the checks: $(tail -5 "$dir/lab.out")"; return; }
  served=$(grep -c " 200 " "$dir/checked" || true)
  echo "bindings without a row served: $served of $(wc -l < "$dir/refused")"
  [ "$served" -eq "$(wc -l < "$dir/refused")" ] || fail "bindings without a row not served: $(grep -v " 200 " "$dir/checked" | tr '\n' ' ')"
}
run
touch "$dir/done"
wait "$a" || fail "the lab ended $?: $(tail -5 "$dir/lab.out")"
[ "$rc" -eq 0 ] && echo "e2e rows-refused: passed" || echo "e2e rows-refused: FAILED, lab directory $dir" >&2
exit "$rc"
