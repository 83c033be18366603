#!/bin/sh
# A REGISTER waiting for its server assignment while its binding leaves its slot, on PostgreSQL:
#   test/e2e/leaving-slot.sh <build-dir> <lab-dir>
# Two hosts on the server of QALM_PG_DIR, their sync roles linked. load0 registers on A (its
# binding X in slot S, X's row written, B's segments holding X). A's QALM is killed while QALM's
# database account may not log in, so that B's take-over cannot read the rows and reads them
# later, again and again while they change. Rows of new bindings (copies of X's in other slots)
# then come every half second and the account may log in again: B's first reading finds X's row
# in S. load0's refresh (same Call-ID, CSeq 2) comes to B, whose HSS stand-in holds its answers:
# once its server assignment waits (its timer gives it 5 s, B reads every second), the row of
# another user's binding made later takes S (X's row deleted, as the dead host's DBRM does when
# it gives a slot again). The reading that finds it ends X: load0's refresh must get a final
# answer, 503 with Retry-After.
# Exit 77 (skipped) when not root, without python3 or without a server.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside a host's lab (LAB_DIR, LAB_BUILD, E2E set by the lab); SLOT_TOP the test's directory.
  . "$E2E/sipp.sh"
  top=$SLOT_TOP
  # Waits for the test's word $1; false once the test is done.
  told() {
    while [ ! -e "$top/$1" ]; do
      [ -e "$top/done" ] && return 1
      sleep 0.1
    done
  }
  if [ "$2" = A ]; then
    touch "$top/A.up"
    told register || exit 0
    python3 "$E2E/rows-check.py" register --to 127.0.0.1:5070 --port 5111 --cid slot load0 > "$LAB_DIR/registered" 2>&1 ||
      fail "load0's registration: $(cat "$LAB_DIR/registered")"
    touch "$top/A.registered"
    told kill || exit 0
    killQalm
    touch "$top/A.killed"
  else
    touch "$top/B.up"
    told refresh || exit 0
    python3 "$E2E/rows-check.py" refresh --to 127.0.0.1:5070 --port 5111 --cid slot --cseq 2 load0 \
      > "$top/refreshed.tmp" 2>&1 || true
    mv "$top/refreshed.tmp" "$top/refreshed"
  fi
  while [ ! -e "$top/done" ]; do sleep 0.2; done
  exit 0
fi
. "$here/hosts.sh"
labStart "e2e leaving-slot" "python3" "$@"
pgNeeded "e2e leaving-slot"
server=$here/../support/pg-server
loadLab 120 "$dir/slot.ini" "$dir/users.csv"
# The killed host's peers go on serving (no wait for their database writes).
sed -i 's/^dbrm *=.*/dbrm = overlap/' "$dir/slot.ini"
# QALM's database account is the lab's own: the server's other labs log in with theirs while
# this one's is held out.
sed -i 's/^DB_USER_ID = .*/DB_USER_ID = qalmslot/' "$dir/slot.ini"
top=$dir/lab
mkdir -p "$top"
. "$here/../../sim/lab/labdir.sh"
labDirMark "e2e leaving-slot" "$top"
export E2E=$here LAB_WAIT=120 LAB_PG=$QALM_PG_DIR SLOT_TOP=$dir
sql() { "$server" psql "$QALM_PG_DIR" -d "$(cat "$top/pg-database")" -v ON_ERROR_STOP=1 -A -t -q -c "$1"; }
ctlOf() { h=$1; shift; "$build/sim/lab/labpeers" ctl "$top/$h/peers.sock" "$@"; }
blog=$top/B/QALM_0.log
# Waits up to $2 s for a line of B's log holding $1.
logged() {
  end=$(($(date +%s) + $2))
  until grep -a -q -F "$1" "$blog" 2>/dev/null; do
    [ "$(date +%s)" -ge "$end" ] && return 1
    sleep 0.1
  done
}
# QALM's account (the lab file's DB_USER_ID) may log in ($1 LOGIN) or not (NOLOGIN, its sessions
# ended).
account=$(awk '/^\[/ { s = $0 } s == "[params]" && $1 == "DB_USER_ID" { print toupper($3); exit }' "$dir/slot.ini")
login() {
  "$server" psql "$QALM_PG_DIR" -v ON_ERROR_STOP=1 -q -c "ALTER ROLE \"$account\" $1"
  [ "$1" = LOGIN ] ||
    sql "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = '$account'" >/dev/null
}

LAB_MATE=on "$here/../../sim/lab/lab" -f "$dir/slot.ini" -H A -d "$top" -b "$build" "$here/leaving-slot.sh" inside A > "$dir/A.out" 2>&1 &
a=$!
b=""
run() {
  await "$dir/A.up" "$a" || { fail "host A: $(tail -5 "$dir/A.out")"; return; }
  LAB_MATE=on "$here/../../sim/lab/lab" -f "$dir/slot.ini" -H B -d "$top" -b "$build" "$here/leaving-slot.sh" inside B > "$dir/B.out" 2>&1 &
  b=$!
  await "$dir/B.up" "$b" || { fail "host B: $(tail -5 "$dir/B.out")"; return; }
  touch "$dir/register"
  await "$dir/A.registered" "$a" || { fail "host A: $(tail -5 "$dir/A.out")"; return; }
  # X's row on the server, X in B's segments (30 s at most).
  n=0
  until [ "$(sql "SELECT count(*) FROM TBL_REG_BINDING_1 WHERE aor = 'sip:load0@home.test' AND bindState = 4" 2>/dev/null)" = 1 ] &&
    ctlOf B counts | grep -q " mate-applied [1-9]"; do
    [ "$n" -ge 150 ] && { fail "load0's row or its binding on B missing: $(ctlOf B counts)"; return; }
    sleep 0.2
    n=$((n + 1))
  done
  slot=$(sql "SELECT mRowId FROM TBL_REG_BINDING_1 WHERE aor = 'sip:load0@home.test'")
  # Rows of the dead host's: copies of X's with another slot, user (a name as long as load0's:
  # the identities' list is kept as a record of fixed size, in hex) and creation (now).
  sql "CREATE TABLE lab_x AS SELECT * FROM TBL_REG_BINDING_1 WHERE aor = 'sip:load0@home.test'"
  upper=$(sql "SELECT timeInfo = upper(timeInfo) FROM lab_x")
  sql "CREATE FUNCTION lab_le8(x bigint) RETURNS text AS \$\$
         SELECT string_agg(substr(lpad(to_hex(x), 16, '0'), 15 - 2 * i, 2), '' ORDER BY i)
         FROM generate_series(0, 7) i \$\$ LANGUAGE sql"
  # A text as the records' hex shows it.
  sql "CREATE FUNCTION lab_hex(x text) RETURNS text AS \$\$
         SELECT CASE WHEN '$upper' = 't' THEN upper(encode(convert_to(x, 'UTF8'), 'hex'))
                     ELSE encode(convert_to(x, 'UTF8'), 'hex') END \$\$ LANGUAGE sql"
  sql "CREATE FUNCTION lab_put(slot int, who text, later int) RETURNS void AS \$\$
       DECLARE
         r TBL_REG_BINDING_1%ROWTYPE;
         now bigint := extract(epoch FROM clock_timestamp())::bigint;
         t text;
       BEGIN
         SELECT * INTO r FROM lab_x;
         t := lab_le8(now) || lab_le8(0) || lab_le8(now) || lab_le8(0) || lab_le8(now + 600) || lab_le8(0);
         r.timeInfo := CASE WHEN '$upper' = 't' THEN upper(t) ELSE t END;
         r.bindId := (((r.bindId::bigint >> 32) + later) << 32) | slot;
         r.mRowId := slot;
         r.aor := replace(r.aor, 'load0@', who || '@');
         r.canContact := replace(r.canContact, 'load0@', who || '@');
         r.contact := replace(r.contact, 'load0@', who || '@');
         r.fromUri := replace(r.fromUri, 'load0@', who || '@');
         r.prid := replace(r.prid, 'load0@', who || '@');
         r.assocUriList := replace(r.assocUriList, lab_hex('load0@'), lab_hex(who || '@'));
         r.multiAuthInfo := replace(r.multiAuthInfo, lab_hex('load0@'), lab_hex(who || '@'));
         r.sipCallId := r.sipCallId || '-' || who;
         DELETE FROM TBL_REG_BINDING_1 WHERE VCID = r.VCID AND mRowId = slot;
         INSERT INTO TBL_REG_BINDING_1 SELECT r.*;
       END \$\$ LANGUAGE plpgsql"
  echo "load0's binding in slot $slot, on the server and in B's segments"
  touch "$dir/kill"
  await "$dir/A.killed" "$a" || { fail "host A: $(tail -5 "$dir/A.out")"; return; }
  login NOLOGIN
  vs=$(sed -n 's/^lab: host B: server \([0-9]*\) STANDBY$/\1/p' "$dir/B.out")
  ctlOf B ha "$vs" ACTIVE > /dev/null || { fail "host B: server $vs not made ACTIVE"; return; }
  logged "not read from DB: loaded when it answers" 60 || { fail "B's take-over read the rows"; return; }
  echo "B active, its rows still to be read"
  # New bindings' rows every half second from now, on one session of the server's (no start of
  # a client each time): once it can, B reads the rows again and again while they come.
  mkfifo "$dir/rows.sql"
  "$server" psql "$QALM_PG_DIR" -d "$(cat "$top/pg-database")" -v ON_ERROR_STOP=0 -f "$dir/rows.sql" > "$dir/rows.out" 2>&1 &
  writer=$!
  exec 4> "$dir/rows.sql"
  ( i=1
    while [ ! -e "$dir/refreshed" ] && [ ! -e "$dir/done" ] && [ "$i" -lt 110 ]; do
      echo "SELECT lab_put($((slot + i)), 'f$(printf %04d "$i")', 0);" >&4
      i=$((i + 1))
      sleep 0.5
    done ) &
  fillers=$!
  login LOGIN
  if ! logged "binding loaded from DB at try" 60; then
    fail "B did not read the rows"
  else
    # B's first reading found X's row in S. The refresh waits for its server assignment (whose
    # timer gives it 5 s), B reading the rows every second meanwhile.
    ctlOf B veve hold > /dev/null
    touch "$dir/refresh"
    n=0
    until ctlOf B veve held | grep -q "held [1-9]"; do
      [ -e "$dir/refreshed" ] && break
      [ "$n" -ge 300 ] && break
      sleep 0.05
      n=$((n + 1))
    done
    if [ -e "$dir/refreshed" ] || [ "$n" -ge 300 ]; then
      fail "no server assignment of load0's refresh held: $(cat "$dir/refreshed" 2>/dev/null); host B: $(ctlOf B counts)"
    else
      # The dead host's later binding in slot S.
      echo "SELECT lab_put($slot, 'load9', 1);" >&4
      echo "load0's refresh waits for its server assignment; slot $slot given to another user's binding made later"
    fi
  fi
  await "$dir/refreshed" "$b" 60 || fail "load0's refresh got no final answer within 60 s"
  kill "$fillers" 2>/dev/null || true
  wait "$fillers" || true
  exec 4>&-
  wait "$writer" || fail "the rows' session: $(tail -3 "$dir/rows.out")"
  grep -a "binding loaded from DB\|binding more loaded\|brought nothing new" "$blog" | sed 's/^[^)]*) /host B: /' | head -3
  cat "$dir/refreshed" 2>/dev/null
  grep -q "^load0 503 retry-after [1-9]" "$dir/refreshed" 2>/dev/null ||
    fail "wanted 503 with Retry-After, got: $(cat "$dir/refreshed" 2>/dev/null)"
  ctlOf B veve answer > /dev/null || true
}
run
touch "$dir/done"
for p in $a $b; do wait "$p" || fail "a host's lab ended $?: $(tail -3 "$dir/A.out" "$dir/B.out")"; done
[ "$rc" -eq 0 ] && echo "e2e leaving-slot: passed" || echo "e2e leaving-slot: FAILED, lab directory $dir" >&2
exit "$rc"
