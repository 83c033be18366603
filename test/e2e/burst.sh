#!/bin/sh
# Bindings answered 200 under a burst of REGISTERs (100 a second) survive a fault:
#   test/e2e/burst.sh <build-dir> <lab-dir> sync|db|stall|dbrm|dbrm-long|pgdown|pgfreeze40|pgstop20|takedown|takehung|takelate|takeheld
# sync, db: two hosts as in switchover.sh (A active, B standby; sync: the sync roles linked, B
# takes over from its segments; db: not linked, B loads the database). Three runs, each a fresh
# pair of hosts: A's QALM killed (SIGKILL) 1.5, 3 and 4.5 s into a burst of 600 REGISTERs, then
# B made active. Every binding answered 200 before the kill must be held by B (its reg-event
# SUBSCRIBE answered 200, not 404) and have its row. sync: the first user's row is deleted from
# the database before B goes active; B, which holds the binding, writes it again.
# stall: one host; 10 s into a burst of 2,000 REGISTERs the database hosts are held busy
# (an exclusive transaction on each) for 10 s; afterwards every binding answered 200 must have
# its row.
# dbrm: one host; 5 s into a burst of 1,000 REGISTERs the database-replication stand-in is
# stopped (requests unanswered, the process's link cut) and started again 5 s later; afterwards
# every binding answered 200 must have its row.
# dbrm-long: the same with the stand-in stopped for 130 s, longer than the process keeps a row
# request (120 s): the rows given up are written again from the bindings once it is back.
# pgdown: dbrm's burst on a PostgreSQL server of the test's own (test/support/pg-server); 5 s
# into it the server is stopped and started again 5 s later; afterwards every binding answered
# 200 must have its row (skipped where no server runs: QALM_PG_DIR unset).
# pgfreeze40, pgstop20: a measurement, not run by CI: 8,000 users registered at 200 a second on
# a PostgreSQL server of the test's own, 5 s into the burst the server frozen (SIGSTOP) for 40 s
# (pgfreeze40; BURST_FREEZE seconds in place of 40: enough for more row requests than QALM keeps,
# the oldest given up and written again) or stopped for 20 s (pgstop20); DBRM goes on reading
# meanwhile. From the thaw until the burst has ended and the binding table has not grown for
# 3 s, it prints QALM's CPU time, the requests DBRM received and the row queue's lines; every
# binding answered 200 must have its row.
# takedown, takehung: two hosts as for db on a PostgreSQL server of the test's own; 200 users
# registered on A and their rows written; then the server stopped (takedown: shut down;
# takehung: its processes SIGSTOPped) before A's QALM is killed and B made active, and left so
# for 20 s while B is probed every half second (takedown: reg-event SUBSCRIBEs and REGISTERs of
# answered users, each answered 503, never 404; takehung: OPTIONS, each answered within 1 s).
# Then the server is back, and every binding answered 200 must be held by B once it has loaded
# them.
# takelate: two hosts as for db on a PostgreSQL server of the test's own, the sync roles not
# linked; 2 s into a burst of 1,500 REGISTERs the server is frozen (SIGSTOP), A's QALM is killed
# once the burst has ended (every REGISTER sent and answered), with the rows of the REGISTERs it
# answered meanwhile in its DBRM; B made active
# once the lab's wait for that DBRM to drain ran out (10 s), its load failing on the frozen
# server; the server thawed at once. B must serve every binding A answered 200 within 150 s of the
# thaw (its late load reads the rows again until they have not changed for a while), and then
# registers 100 new users: every row of A's bindings must still be there, none replaced by a new
# one.
# takeheld: the same, but the server stays up and A's DBRM is held instead (it reads the row
# requests and applies none: far behind its database) 2 s into the burst: B's load, once the
# drain's wait ran out, succeeds with the rows of the first 2 s only, and A's DBRM applies the
# rest just after it (B's window held open by a row changing every half second until it has). The
# same checks as takelate.
# TAKE_USERS and TAKE_RATE (takelate, takeheld): that many users (1,500) registered at that rate
# (100 a second), A killed TAKE_KILL seconds into the burst (by default once it has ended): the
# figures of a take-over measured at 5,000 users and 200 a second. The hosts' transaction tables
# hold what the burst keeps at once: a REGISTER keeps its transaction 32 s, so 40 seconds' worth
# of a rate above 100 a second (8,000 at 200; at 100 the lab's own table holds the burst).
# A binding counts as missing when B answers its SUBSCRIBE 404, or does not answer it at all when
# asked four times with a longer wait each time (burst-b.sh). Each run prints
# "run <n>: answered <a> missing <m> without-row <r>", with "asked-again <k>" and which ones when
# a check had to be asked again.
# Exit 77 (skipped) when not root or without sipp or sqlite3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 3 ] && case $3 in sync | db | stall | dbrm | dbrm-long | pgdown | pgfreeze40 | pgstop20 | takedown | takehung | takelate | takeheld) true ;;
  *) false ;; esac ||
  { echo "usage: $0 <build-dir> <lab-dir> sync|db|stall|dbrm|dbrm-long|pgdown|pgfreeze40|pgstop20|takedown|takehung|takelate|takeheld" >&2; exit 2; }
# The modes on a PostgreSQL server of the test's own.
onPg() { case $mode in pgdown | pgfreeze40 | pgstop20 | takedown | takehung | takelate | takeheld) true ;; *) false ;; esac; }
build=$(cd "$1" && pwd)
dir=$2
mode=$3
if [ "$(id -u)" -ne 0 ]; then
  echo "e2e burst ($mode): skipped: the lab needs root (namespaces, memory lock)"
  exit 77
fi
for c in sipp sqlite3; do
  command -v $c >/dev/null || { echo "e2e burst ($mode): skipped: no $c"; exit 77; }
done
server=$here/../support/pg-server
. "$here/hosts.sh"
if onPg; then
  pgNeeded "e2e burst ($mode)"
  # A server of the test's own: stopping it stops no other test's.
  eval "$("$server" start)"
  # A server left stopped would not stop.
  trap 'case $mode in takehung | takelate | pgfreeze40) signalServer CONT ;; esac; "$server" stop "$QALM_PG_DIR"' EXIT
  export LAB_PG=$QALM_PG_DIR
fi
freshDir "e2e burst"
lab=$here/../../sim/lab/lab

# The lab file with as many subscribers as the burst registers. Without a kill (stall, dbrm,
# dbrm-long, pgdown) the peers' loop waits for each DBRM pass's commit as long as it takes (60 s
# at most): the load distributor on that loop then passes REGISTERs no faster than their rows are
# committed, the pace of a loaded database. With a kill (sync, db, and takehung, whose peers'
# loop must not wait for the stopped server) DBRM goes on reading while its hosts commit, as a
# DBRM does: a stand-in whose loop waits leaves the killed QALM's last row requests in that
# QALM's socket, and the kernel drops them with it (the reset of a socket closed with input
# unread). That a standby loading the database after the kill finds the rows comes from the lab:
# it makes B active only once A's DBRM has applied every request that reached it.
case $mode in stall) users=2000 ;; dbrm | dbrm-long | pgdown) users=1000 ;; pgfreeze40 | pgstop20) users=8000 ;; takelate | takeheld) users=${TAKE_USERS:-1500} ;; take*) users=200 ;; *) users=600 ;; esac
if [ "$mode" = takelate ] || [ "$mode" = takeheld ]; then
  # 100 more subscribers, whom B registers after the take-over (new.csv).
  loadLab "$((users + 100))" "$dir/burst.ini" "$dir/all.csv"
  head -n "$((users + 1))" "$dir/all.csv" > "$dir/users.csv"
  { echo SEQUENTIAL; tail -n 100 "$dir/all.csv"; } > "$dir/new.csv"
else
  loadLab "$users" "$dir/burst.ini" "$dir/users.csv"
fi
sed -i 's/^dbrm = wait .*/dbrm = wait 60000/' "$dir/burst.ini"
# The bursts register 100 a second (more when sipp catches up): the overload control lets them
# through, so that what is tested is the bindings' way to the database.
sed -i 's/^limits = \([0-9]*\) \([0-9]*\) .*/limits = \1 \2 1000 1000/' "$dir/burst.ini"
grep -q '^limits = .* 1000 1000$' "$dir/burst.ini" || { echo "e2e burst: no overload limits in the lab file" >&2; exit 2; }
case $mode in sync | db | takehung | takelate | takeheld | pgfreeze40 | pgstop20) sed -i 's/^dbrm *=.*/dbrm = overlap/' "$dir/burst.ini" ;; esac
if { [ "$mode" = takelate ] || [ "$mode" = takeheld ]; } && [ "${TAKE_RATE:-100}" -gt 100 ]; then
  awk -v n="$((TAKE_RATE * 40))" '{ print } $0 == "[params]" { print "CSCF_SIP_TRS_MAX =", n }' \
    "$dir/burst.ini" > "$dir/burst-trs.ini"
  mv "$dir/burst-trs.ini" "$dir/burst.ini"
fi
# Both hosts keep the database parameters' defaults: their start-up calls (A makes the tables
# and their replication) wait up to DB_START_TIMEOUT, as slow as the server may be on two busy
# cores beside other labs; in service each call waits at most DB_CALL_TIMEOUT (500 ms), which
# the hung server's case checks on B after the take-over.

. "$here/answers.sh"
# The users whose REGISTERs were answered 200 in sipp's message trace $1.
answered() { answeredWith 200 "$1"; }
# The users that have a binding row in database file $1 (the lab's database on the server when
# the lab is on PostgreSQL), sorted.
withRow() {
  if onPg; then
    "$server" psql "$QALM_PG_DIR" -d "$(cat "$run/pg-database")" -A -t \
      -c "SELECT aor FROM TBL_REG_BINDING_1" 2>/dev/null
  else
    sqlite3 -readonly "$1" "SELECT aor FROM TBL_REG_BINDING_1" 2>/dev/null
  fi |
    sed -n 's/^sip:\(load[0-9]*\)@home.test$/\1/p' | sort -u
}
# Waits up to $2 s until every user of file $1 has a row in every database host; the users
# without one in any host afterwards, into $dir/$3.
rowsOf() {
  n=0
  while :; do
    : > "$3"
    if onPg; then
      withRow - | comm -23 "$1" - >> "$3"
    else
      for db in "$dbdir"/*; do
        [ -f "$db" ] && case $db in *-wal | *-shm) ;; *) withRow "$db" | comm -23 "$1" - >> "$3" ;; esac
      done
    fi
    sort -u -o "$3" "$3"
    [ -s "$3" ] || return 0
    [ "$n" -ge $(($2 * 5)) ] && return 0
    sleep 0.2
    n=$((n + 1))
  done
}

# Starts run $1's pair of hosts (A with the environment settings $2, e.g. its kill), B standby
# at server $vs; false when one is not in service.
startPair() {
  run=$dir/run$1
  mkdir -p "$run"
  labDirMark "e2e burst" "$run"
  dbdir=$run/db
  [ "$mode" = sync ] && mate=on || mate=off
  env $2 BURST_TOP=$run BURST_USERS=$dir/users.csv E2E=$here LAB_WAIT=120 LAB_MATE=$mate \
    "$lab" -f "$dir/burst.ini" -H A -d "$run" -b "$build" "$here/burst-a.sh" > "$run/A.out" 2>&1 &
  a=$!
  await "$run/A.up" "$a" || { fail "run $1: host A not in service: $(tail -5 "$run/A.out")"; return 1; }
  BURST_NEW=$(case $mode in takelate | takeheld) echo "$dir/new.csv" ;; esac) BURST_TOP=$run BURST_USERS=$dir/users.csv E2E=$here LAB_WAIT=120 LAB_MATE=$mate \
    "$lab" -f "$dir/burst.ini" -H B -d "$run" -b "$build" "$here/burst-b.sh" > "$run/B.out" 2>&1 &
  b=$!
  await "$run/B.up" "$b" || { fail "run $1: host B not in service: $(tail -5 "$run/B.out")"; return 1; }
  vs=$(sed -n 's/^lab: host B: server \([0-9]*\) STANDBY$/\1/p' "$run/B.out")
}

# Makes run $1's host B active once A's QALM is gone; false when it does not take over.
takeOver() {
  await "$run/A.killed" "$a" || { fail "run $1: host A: $(tail -5 "$run/A.out")"; return 1; }
  "$build/sim/lab/labpeers" ctl "$run/B/peers.sock" ha "$vs" ACTIVE >/dev/null ||
    { fail "run $1: host B: server $vs not made ACTIVE"; return 1; }
  n=0
  taken="sipHaSetActive> : Cluster([0-9]*) end to change sipHaStatus_Active"
  until grep -q "$taken" "$run/B/QALM_0.log" || [ "$n" -ge 300 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  grep -q "$taken" "$run/B/QALM_0.log" || { fail "run $1: host B did not take over"; return 1; }
}

# B checks every user answered 200: the users it does not hold, and those without a row.
checkHeld() {
  touch "$run/active"
  await "$run/B.checked" "$b" || { fail "run $1: host B: $(tail -5 "$run/B.out")"; return; }
  # B's check left held, refused and unanswered (burst-b.sh): missing is what B does not hold.
  comm -23 "$run/answered" "$run/held" > "$run/missing"
  rowsOf "$run/answered" 10 "$run/rowless"
  [ -s "$run/rowless" ] && rowlessWhy "$1"
  report "$1" "$run"
}

# What a failed row check needs to be understood: whether the mate's DBRM had drained when B went
# active, what A's DBRM received, and which database host lacks each row.
rowlessWhy() {
  grep -h "dbrm mate:" "$run/B/peers.log" | sed "s/^/run $1: host B: /" || true
  for h in A B; do
    "$build/sim/lab/labpeers" ctl "$run/$h/peers.sock" counts 2>/dev/null | sed "s/^/run $1: host $h: /" || true
  done
  for db in "$dbdir"/*; do
    case $db in *-wal | *-shm) continue ;; esac
    echo "run $1: $(basename "$db") lacks: $(withRow "$db" | comm -23 "$run/rowless" - | head -20 | tr '\n' ' ')"
  done
  grep -a "xdiShadowKeep>\|DBRM" "$run/A/QALM_0.log" | tail -5 | sed "s/^[^)]*) /run $1: host A: /" || true
}

# One run of the switch-over: A killed $2 s into the burst; the counts of run $1.
switchover() {
  startPair "$1" "BURST_KILL=$2" || return
  touch "$run/go"
  # sync: the first user's row goes from the database before B takes over, as if A's DBRM had
  # never applied it; B holds the binding and must write its row again.
  if [ "$mode" = sync ]; then
    await "$run/A.killed" "$a" || { fail "run $1: host A: $(tail -5 "$run/A.out")"; return; }
    for db in "$dbdir"/*.db; do
      sqlite3 -cmd ".timeout 5000" "$db" \
        "DELETE FROM TBL_REG_BINDING_1 WHERE aor = 'sip:load0@home.test'" ||
        fail "run $1: load0's row not deleted from $db"
    done
  fi
  takeOver "$1" || return
  grep "MAJ @@@ BINDING\|binding loaded\|Load binding data\|newer in the database" "$run/B/QALM_0.log" |
    sed "s/^[^)]*) /run $1: host B: /"
  await "$run/A.done" "$a" || { fail "run $1: host A's burst did not end"; return; }
  answered "$run/A/sipp/burst.msg" > "$run/answered"
  checkHeld "$1"
  if [ "$mode" = sync ] && grep -qx load0 "$run/answered"; then
    grep -a "binding without a row in the database written again" "$run/B/QALM_0.log" |
      sed "s/^[^)]*) /run $1: host B: /" | grep . ||
      fail "run $1: host B did not write load0's row again"
  fi
}

# The server's processes (takehung) stopped or let go on with signal $1.
signalServer() {
  pm=$(head -1 "$QALM_PG_DIR/data/postmaster.pid" 2>/dev/null) || return 0
  kill "-$1" "$pm" $(ps -o pid= --ppid "$pm") 2>/dev/null || true
}

# One run of a take-over while the database server is down or hung (takedown, takehung).
takeover() {
  [ "$mode" = takedown ] && probe=subscribe || probe=options
  startPair 1 "BURST_KILL_TOLD=1" || return
  touch "$run/go"
  await "$run/A.done" "$a" || { fail "host A's burst did not end"; return; }
  answered "$run/A/sipp/burst.msg" > "$run/answered"
  # The rows are in the database before it goes.
  rowsOf "$run/answered" 30 "$run/rowless"
  [ -s "$run/rowless" ] && { fail "rows not written before the fault: $(wc -l < "$run/rowless")"; return; }
  if [ "$mode" = takedown ]; then
    "$server" down "$QALM_PG_DIR" || { fail "the server did not stop"; return; }
  else
    signalServer STOP
  fi
  echo "database server $([ "$mode" = takedown ] && echo stopped || echo hung) for 20 s"
  touch "$run/kill"
  takeOver 1 || { [ "$mode" = takehung ] && signalServer CONT; return; }
  # B probes with the same request throughout: OPTIONS, or the users' SUBSCRIBEs and REGISTERs.
  echo "$probe" > "$run/probe"
  sleep 20
  touch "$run/probed"
  if [ "$mode" = takedown ]; then
    "$server" up "$QALM_PG_DIR" || fail "the server did not start again"
  else
    signalServer CONT
  fi
  await "$run/B.probed" "$b" || { fail "host B's probes did not end"; return; }
  sort "$run/B/sipp/probe.log" | uniq -c | sed 's/^ */probes: /'
  [ -s "$run/B/sipp/probe.log" ] || fail "host B was not probed"
  if [ "$mode" = takedown ]; then
    grep -v "^503$" "$run/B/sipp/probe.log" | grep -q . &&
      fail "B answered other than 503 while the server was down: $(sort -u "$run/B/sipp/probe.log" | tr '\n' ' ')"
  else
    grep -q "^none$" "$run/B/sipp/probe.log" &&
      fail "B left OPTIONS unanswered for 1 s while the server was hung: $(grep -c "^none$" "$run/B/sipp/probe.log")"
  fi
  # B loads the bindings once the server answers again (its tries at most 8 s apart).
  n=0
  until grep -q "binding loaded from DB" "$run/B/QALM_0.log" || [ "$n" -ge 400 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  grep "Load binding data\|binding loaded\|not read from DB" "$run/B/QALM_0.log" | sed "s/^[^)]*) /host B: /"
  checkHeld 1
}

# B's window held open from before the take-over until A's DBRM has applied what it held
# (takeheld), however slow the machine, by changes of the row of the binding registered first:
# the lab's own steps from B's load to the release may take longer than B's quiet period.
. "$here/window-hold.sh"

# A take-over with the database frozen past the drain's wait, then thawed (takelate), or with
# A's DBRM held past it and then let go just after B's load (takeheld).
takelate() {
  rate=${TAKE_RATE:-100}
  startPair 1 "$([ -n "${TAKE_KILL:-}" ] && echo "BURST_KILL=$TAKE_KILL" || echo BURST_KILL_END=1) BURST_RATE=$rate" || return
  touch "$run/go"
  sleep 2
  if [ "$mode" = takelate ]; then
    signalServer STOP
    echo "database server frozen 2 s into the burst"
  else
    "$build/sim/lab/labpeers" ctl "$run/A/peers.sock" dbrm hold > /dev/null ||
      { fail "A's DBRM not held"; return; }
    echo "A's DBRM held 2 s into the burst"
    holdWindow "$run" "$(cat "$run/pg-database")" "bindId = (SELECT min(bindId) FROM TBL_REG_BINDING_1)"
  fi
  takeOver 1 || { [ "$mode" = takelate ] && signalServer CONT; letWindow; return; }
  if [ "$mode" = takelate ]; then
    signalServer CONT
    echo "database server thawed once B was active"
  else
    # B's own load read what A's DBRM had applied before the hold.
    n=0
    until grep -q "binding loaded, \|LoadBindCtx(.*) fail" "$run/B/QALM_0.log" || [ "$n" -ge 300 ]; do
      sleep 0.1
      n=$((n + 1))
    done
    "$build/sim/lab/labpeers" ctl "$run/A/peers.sock" dbrm apply > /dev/null ||
      fail "A's DBRM not let go"
    # What it held applied (30 s at most), then B's window may end.
    n=0
    until [ "$("$build/sim/lab/labpeers" ctl "$run/A/peers.sock" drained)" = "ok drained" ] || [ "$n" -ge 300 ]; do
      sleep 0.1
      n=$((n + 1))
    done
    letWindow
    [ "$n" -lt 300 ] || fail "A's DBRM did not apply what it held within 30 s"
    echo "A's DBRM let go after B's load"
  fi
  thawed=$(date +%s)
  grep -h "dbrm mate:" "$run/B/peers.log" | sed "s/^/host B: /" || true
  # B's load, and its reads again until the rows have not changed for a while (150 s at most).
  ended="from DB: rows unchanged for\|from DB: rows still changing"
  until grep -q "$ended" "$run/B/QALM_0.log" || [ "$(date +%s)" -ge $((thawed + 150)) ]; do
    sleep 0.2
  done
  grep -a "Load binding data\|binding loaded\|binding more loaded\|$ended\|not read from DB" \
    "$run/B/QALM_0.log" | sed "s/^[^)]*) /host B: /"
  grep -q "$ended" "$run/B/QALM_0.log" ||
    fail "B's reads of the rows did not end within 150 s of the $([ "$mode" = takelate ] && echo thaw || echo release)"
  echo "B serves the rows $(($(date +%s) - thawed)) s after the $([ "$mode" = takelate ] && echo thaw || echo release)"
  await "$run/A.done" "$a" || { fail "host A's burst did not end"; return; }
  answered "$run/A/sipp/burst.msg" > "$run/answered"
  checkHeld 1
  # B registers new users: none takes the row of a binding of A's.
  touch "$run/register-new"
  await "$run/B.registered" "$b" || { fail "host B's new registrations did not end"; return; }
  answered "$run/B/sipp/new.msg" > "$run/new-answered"
  rowsOf "$run/new-answered" 30 "$run/new-rowless"
  rowsOf "$run/answered" 10 "$run/replaced"
  echo "run 1: B's new registrations answered 200: $(wc -l < "$run/new-answered") of 100, without a row $(wc -l < "$run/new-rowless"); rows of A's bindings gone since: $(wc -l < "$run/replaced")"
  [ -s "$run/new-answered" ] || fail "B answered no new registration 200"
  [ -s "$run/new-rowless" ] && fail "B's new bindings without a row: $(head -20 "$run/new-rowless" | tr '\n' ' ')"
  [ -s "$run/replaced" ] && fail "rows of A's bindings replaced by B's new ones: $(head -20 "$run/replaced" | tr '\n' ' ')"
  return 0
}

report() {
  retried=""
  [ -s "$2/retried" ] && retried=" asked-again $(wc -l < "$2/retried")"
  echo "run $1: answered $(wc -l < "$2/answered") missing $(wc -l < "$2/missing") without-row $(wc -l < "$2/rowless")$retried"
  # Which checks timed out and how each ended when asked again: "<user> held|refused|unanswered <tries>".
  [ -z "$retried" ] || echo "run $1: asked again: $(head -20 "$2/retried" | tr '\n' ',' | sed 's/,$//; s/,/, /g')"
  [ -s "$2/answered" ] || fail "run $1: no REGISTER answered 200"
  if [ -s "$2/missing" ]; then
    fail "run $1: bindings answered 200 not held: $(head -20 "$2/missing" | tr '\n' ' ')"
    [ -s "$2/unanswered" ] &&
      echo "run $1: of these, no answer to any of the checks: $(head -20 "$2/unanswered" | tr '\n' ' ')" >&2
  fi
  [ -s "$2/rowless" ] && fail "run $1: bindings answered 200 without a row: $(head -20 "$2/rowless" | tr '\n' ' ')"
  return 0
}

# One host: the database held busy 10 s into the burst for 10 s (stall), DBRM stopped 5 s into
# it and started again 5 s (dbrm) or 130 s (dbrm-long) later, or the database server (pgdown).
stall() {
  run=$dir/run1
  mkdir -p "$run"
  labDirMark "e2e burst" "$run"
  dbdir=$run/db
  case $mode in
    stall) fault="BURST_STALL=10" ;;
    dbrm) fault="BURST_DBRM=5" ;;
    dbrm-long) fault="BURST_DBRM=5 BURST_DBRM_DOWN=130" ;;
    pgfreeze40 | pgstop20) fault="BURST_RATE=200" ;;
    *) fault="BURST_NONE=" ;;
  esac
  # shellcheck disable=SC2086 # the fault's assignments, one a word
  env $fault BURST_TOP=$run BURST_USERS=$dir/users.csv E2E=$here LAB_WAIT=120 \
    "$lab" -f "$dir/burst.ini" -d "$run" -b "$build" "$here/burst-a.sh" > "$run/A.out" 2>&1 &
  a=$!
  await "$run/A.up" "$a" || { fail "host not in service: $(tail -5 "$run/A.out")"; return; }
  touch "$run/go"
  if [ "$mode" = pgdown ]; then
    # From outside the lab's namespaces, where the server runs.
    sleep 5
    "$server" down "$QALM_PG_DIR" || fail "the server did not stop"
    echo "database server stopped for 5 s"
    sleep 5
    "$server" up "$QALM_PG_DIR" || fail "the server did not start again"
  fi
  if [ "$mode" = pgfreeze40 ] || [ "$mode" = pgstop20 ]; then catchUp; fi
  # dbrm-long's burst ends only once DBRM is back, 135 s after it began.
  await "$run/A.done" "$a" 400 || { fail "the burst did not end: $(tail -5 "$run/A.out")"; return; }
  answered "$run/sipp/burst.msg" > "$run/answered"
  : > "$run/missing"
  # The rows held back reach the database once it is free (DBRM back) again.
  rowsOf "$run/answered" 60 "$run/rowless"
  report 1 "$run"
  # What the process said of the outage: its start, summaries, end and the rows written again.
  grep -a "xdiShadowKeep> row requests\|xdiShadowKeep> rows given up\|given up:" "$run/QALM_0.log" |
    sed 's/^[^)]*) /qalm: /' | head -40 || true
}

# The outage of pgfreeze40 and pgstop20, and what the catch-up after it costs.
catchUp() {
  sleep 5
  if [ "$mode" = pgfreeze40 ]; then
    signalServer STOP
    sleep "${BURST_FREEZE:-40}"
    signalServer CONT
  else
    "$server" down "$QALM_PG_DIR" || fail "the server did not stop"
    sleep 20
    "$server" up "$QALM_PG_DIR" || fail "the server did not start again"
  fi
  qalm=""
  for p in $(grep -l -a -F "QEL_HOME=$run" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/\([0-9]*\)/environ$|\1|'); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = QALM ] && qalm=$p
  done
  [ -n "$qalm" ] || { fail "no QALM process of the run"; return; }
  cpu() { awk '{ print $14 + $15 }' "/proc/$qalm/stat"; }
  received() { "$build/sim/lab/labpeers" ctl "$run/peers.sock" counts | sed -n 's/.* dbrm-received \([0-9]*\).*/\1/p'; }
  rows() { "$server" psql "$QALM_PG_DIR" -d "$(cat "$run/pg-database")" -A -t \
    -c "SELECT count(*) FROM TBL_REG_BINDING_1" 2>/dev/null || echo 0; }
  thawed=$(date +%s) cpu0=$(cpu) rx0=$(received)
  echo "database server back after the $([ "$mode" = pgfreeze40 ] && echo "${BURST_FREEZE:-40} s freeze" || echo 20 s stop)"
  last=-1 same=0
  while [ "$same" -lt 3 ] && [ "$(date +%s)" -lt $((thawed + 600)) ]; do
    sleep 1
    n=$(rows)
    if [ "$n" = "$last" ] && [ -e "$run/A.done" ]; then same=$((same + 1)); else same=0; fi
    last=$n
  done
  cpu1=$(cpu) rx1=$(received)
  echo "after the outage: $last rows, caught up within $(($(date +%s) - thawed - 3)) s; QALM's CPU $(awk -v t=$((cpu1 - cpu0)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f s", t / hz }'); DBRM received $((rx1 - rx0)) requests; row queue lines $(grep -a -c "xdiShadowKeep>" "$run/QALM_0.log" || true)"
}

# Ends the run's hosts and waits for them.
finish() {
  touch "$dir/run$1/done"
  for p in ${a:-} ${b:-}; do wait "$p" || fail "run $1: a host's lab ended $?"; done
  a="" b=""
}
if [ "$mode" = takedown ] || [ "$mode" = takehung ]; then
  takeover
  finish 1
elif [ "$mode" = takelate ] || [ "$mode" = takeheld ]; then
  takelate
  letWindow
  finish 1
elif [ "$mode" != sync ] && [ "$mode" != db ]; then
  stall
  finish 1
else
  switchover 1 1.5
  finish 1
  switchover 2 3
  finish 2
  switchover 3 4.5
  finish 3
fi

left=$(grep -l -a -F "QEL_HOME=$dir/" /proc/[0-9]*/environ 2>/dev/null || true)
[ -z "$left" ] || fail "processes of the lab left behind: $left"
[ "$rc" -eq 0 ] && echo "e2e burst ($mode): passed" ||
  echo "e2e burst ($mode): FAILED, lab directory $dir" >&2
exit "$rc"
