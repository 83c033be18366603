#!/bin/sh
# Switch-over: two hosts sharing one lab directory and its database hosts, each in namespaces of
# its own with its own host name: host A active, host B standby (told so by its HA daemon). Both
# reach their state with every client connected; subscribers register on A; A's QALM is killed
# (SIGKILL) and B's HA daemon reports the cluster ACTIVE. B then holds every binding: each
# registered identity's subscription is accepted, a call reaches user2's contact (switchover-b.sh),
# the binding rows are those A left, and a de-registration on B removes its row.
#   test/e2e/switchover.sh <build-dir> <lab-dir> sync|db|ringing|abandoned
# sync: the sync roles link the hosts, B takes the bindings from its own segments (no database
# read); db: no link, B loads them from the database. ringing: as sync, with user1's call to user2
# ringing on A when A goes (small clients of test/e2e/ringing.py): on B the callee's 200 must get
# ACK and BYE from B, a repeat of it T1 later the ACK alone, 1,000 repeats more (half from a
# forged source) at most 9 ACKs more and 1,000 486s none, and the caller's CANCEL 481 (B holds
# nothing of the call); in place of B's other checks. abandoned: as ringing, but user1 cancels on
# A and user2 answers only the CANCEL, so A goes while the call waits for its 487: each context
# of the call that A charged an ATTEMPT gets exactly one CANCEL record, from B, which ends it.
# Exit 77 (skipped) when not root or without sipp.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 3 ] && { [ "$3" = sync ] || [ "$3" = db ] || [ "$3" = ringing ] || [ "$3" = abandoned ]; } ||
  { echo "usage: $0 <build-dir> <lab-dir> sync|db|ringing|abandoned" >&2; exit 2; }
build=$(cd "$1" && pwd)
dir=$2
mode=$3
# LAB_ON_PG: the lab on the PostgreSQL server of QALM_PG_DIR (test/support/pg-server).
if [ -n "${LAB_ON_PG:-}" ]; then
  if [ -z "${QALM_PG_DIR:-}" ] || [ ! -f "$QALM_PG_DIR/env" ]; then
    echo "e2e switch-over ($mode) on PostgreSQL: skipped: no server (start one with test/support/pg-server and export its QALM_PG_* lines; .ci/run does)"
    exit 77
  fi
  export LAB_PG=$QALM_PG_DIR
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "e2e switch-over ($mode): skipped: the lab needs root (namespaces, memory lock)"
  exit 77
fi
command -v sipp >/dev/null || { echo "e2e switch-over ($mode): skipped: no sipp (Debian package sip-tester)"; exit 77; }
# A fresh lab each run; only a former two-host lab's directory (or an empty one) is cleared.
. "$here/hosts.sh"
freshDir "e2e switch-over"
[ "$mode" = db ] && mate=off || mate=on

ctlA() { "$build/sim/lab/labpeers" ctl "$dir/A/peers.sock" "$@"; }
ctlB() { "$build/sim/lab/labpeers" ctl "$dir/B/peers.sock" "$@"; }
# The binding rows as host $1's peers read them, into $rows, once they number $2 (they reach
# the database through DBRM a moment after the 200s, and after a take-over once its window of
# reads ends; up to 30 s); false when they do not.
rowsAre() {
  n=0
  until rows=$("ctl$1" bindings) && echo "$rows" | grep -q "^ok $2 rows" || [ "$n" -ge 300 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  echo "$rows" | grep -q "^ok $2 rows"
}
lab=$here/../../sim/lab/lab
# The charging records of host $1 of kind $2 for context $3.
cdrs() { grep -c "^cdr ticket [0-9]* $2 ctx $3 " "$dir/$1/peers.log" || true; }
# abandoned: each context A charged an ATTEMPT (the call's, its only one) is closed by one CANCEL
# record, B's; B writes them as it takes the call over (up to 10 s).
abandonedRecords() {
  ctxs=$(sed -n 's/^cdr ticket [0-9]* ATTEMPT ctx \(0x[0-9a-f]*\) .*/\1/p' "$dir/A/peers.log" | sort -u)
  [ -n "$ctxs" ] || { fail "abandoned: no ATTEMPT record on A"; return; }
  for ctx in $ctxs; do
    n=0
    until [ "$(cdrs B CANCEL "$ctx")" -ge 1 ] || [ "$n" -ge 100 ]; do
      sleep 0.1
      n=$((n + 1))
    done
    onA=$(cdrs A CANCEL "$ctx") onB=$(cdrs B CANCEL "$ctx")
    echo "abandoned: context $ctx: CANCEL records on A $onA, on B $onB"
    [ "$onA" -eq 0 ] && [ "$onB" -eq 1 ] ||
      fail "abandoned: context $ctx: CANCEL records on A $onA, on B $onB, want 0 and 1"
  done
}
qalmB=$dir/B/QALM_0.log

# One step after the other; the first that fails ends the run.
run() {
  E2E=$here LAB_WAIT=120 LAB_MATE=$mate SWITCHOVER=$mode "$lab" -H A -d "$dir" -b "$build" "$here/switchover-a.sh" \
    > "$dir/A.out" 2>&1 &
  a=$!
  await "$dir/A.up" "$a" || { fail "host A not in service: $(tail -5 "$dir/A.out")"; return; }
  E2E=$here LAB_WAIT=120 LAB_MATE=$mate SWITCHOVER=$mode "$lab" -H B -d "$dir" -b "$build" "$here/switchover-b.sh" \
    > "$dir/B.out" 2>&1 &
  b=$!
  await "$dir/B.up" "$b" || { fail "host B not in service: $(tail -5 "$dir/B.out")"; return; }
  want="ok ha=registered ipc=authenticated ld=in-service sync=tables dbrm=shadow trcb=answered"
  for h in A B; do
    got=$("$build/sim/lab/labpeers" ctl "$dir/$h/peers.sock" status clients || true)
    [ "$got" = "$want" ] || fail "host $h clients: $got, want: $want"
  done
  vs=$(sed -n 's/^lab: host B: server \([0-9]*\) STANDBY$/\1/p' "$dir/B.out")
  [ -n "$vs" ] || { fail "host B not made standby"; return; }

  touch "$dir/reg"
  await "$dir/A.registered" "$a" || { fail "host A: users not registered: $(tail -5 "$dir/A.out")"; return; }
  rowsAre A 3 || fail "binding rows after registering on A: $(echo "$rows" | head -1)"
  before=$rows
  if [ "$mode" != db ]; then
    # Every element A changed is written on B before A goes: as many pieces applied on B as A
    # sent, the same for over a second (A's QALM reports its changes on a timer).
    count() { "$1" counts | sed -n "s/.* $2 \([0-9]*\) .*/\1/p"; }
    last="" same=0 n=0
    while [ "$same" -lt 5 ] && [ "$n" -lt 200 ]; do
      now="$(count ctlA mate-sent) $(count ctlB mate-applied)"
      if [ "$now" = "$last" ] && [ "${now% *}" = "${now#* }" ]; then
        same=$((same + 1))
      else
        same=0
      fi
      last=$now
      sleep 0.3
      n=$((n + 1))
    done
    # A standby still behind after a minute would take over without some of the changes.
    [ "$same" -ge 5 ] || {
      fail "host B did not apply every piece host A sent within 60 s (sent, applied: $last)"
      return
    }
    last=$(ctlB counts)
    ca=$(ctlA counts)
    echo "$ca" | grep -q " mate-sent [1-9][0-9]* mate-applied 0 mate-bad 0$" || fail "host A: $ca"
    echo "$last" | grep -q " mate-applied [1-9][0-9]* mate-bad 0$" || fail "host B: $last"
    echo "host A: ${ca#ok }"
    echo "host B: ${last#ok }"
  fi

  if [ "$mode" = ringing ] || [ "$mode" = abandoned ]; then
    touch "$dir/ring"
    await "$dir/A.ringing" "$a" || { fail "host A: no call ringing: $(tail -5 "$dir/A.out")"; return; }
  fi
  touch "$dir/kill"
  await "$dir/A.killed" "$a" || { fail "host A's QALM not killed"; return; }
  ctlB ha "$vs" ACTIVE >/dev/null || { fail "host B's HA daemon: server $vs not made ACTIVE"; return; }
  n=0
  taken="sipHaSetActive> : Cluster([0-9]*) end to change sipHaStatus_Active"
  until grep -q "$taken" "$qalmB" || [ "$n" -ge 100 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  grep -q "$taken" "$qalmB" || { fail "host B did not take over"; return; }
  if [ "$mode" != db ]; then
    grep -q "Load binding data from DB" "$qalmB" && fail "host B read the database"
  else
    grep -q "Load binding data from DB" "$qalmB" || fail "host B did not load the database"
  fi
  grep "MAJ @@@ \|binding loaded\|Load binding data" "$qalmB" | sed "s/^[^)]*) /host B: /"
  [ "$mode" = abandoned ] && abandonedRecords
  touch "$dir/active"
  await "$dir/B.checked" "$b" || { fail "host B: $(tail -5 "$dir/B.out")"; return; }
  [ "$mode" = ringing ] && grep -h "^call" "$dir/A.out" "$dir/B.out" | sed "s/^/ringing: /"
  after=$(ctlB bindings)
  if [ "$after" != "$before" ]; then
    fail "binding rows changed by the switch-over (before, after):"
    echo "$before" > "$dir/rows.before"
    echo "$after" > "$dir/rows.after"
    diff "$dir/rows.before" "$dir/rows.after" | cut -c1-300 >&2 || true
  fi
  # B owns the bindings now: user3's de-registration there removes the row A wrote.
  touch "$dir/dereg"
  await "$dir/B.deregistered" "$b" || { fail "host B: $(tail -5 "$dir/B.out")"; return; }
  rowsAre B 2 && ! echo "$rows" | grep -q "sip:user3@home.test" ||
    fail "binding rows after user3 de-registered on B: $(echo "$rows" | cut -c1-80)"
}
run
touch "$dir/done"
[ -n "${a:-}" ] && { wait "$a" || fail "host A's lab ended $?: $(tail -5 "$dir/A.out")"; }
[ -n "${b:-}" ] && { wait "$b" || fail "host B's lab ended $?: $(tail -5 "$dir/B.out")"; }

# Nothing of either host outlives the lab.
left=$(grep -l -a -F "QEL_HOME=$dir/" /proc/[0-9]*/environ 2>/dev/null || true)
[ -z "$left" ] || fail "processes of the lab left behind: $left"
[ "$rc" -eq 0 ] && echo "e2e switch-over ($mode): passed" ||
  echo "e2e switch-over ($mode): FAILED, lab directory $dir" >&2
exit "$rc"
