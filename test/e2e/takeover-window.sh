#!/bin/sh
# What a take-over serves while the dead host's rows still land, on PostgreSQL:
#   test/e2e/takeover-window.sh <build-dir> <lab-dir> clock|stale|between|call|deleted
# Two hosts on the server of QALM_PG_DIR, A active and B standby, with a binding table of six
# (load0 .. load5 fill it; a user registered after another's de-registration takes the slot it
# left, the only one free). The dead host's rows come late where A's DBRM is held (`dbrm hold`:
# it reads A's row requests and applies none) until it is let go (`dbrm apply`) after B's load.
# clock: the sync roles not linked. load0 .. load5 register on A, their rows written; A's DBRM
# held; load0 de-registers on A; A's clock stepped back 120 s (sim/lab/lab's LAB_CLOCK); load6
# registers on A, its binding in load0's slot, made "earlier" than load0's by A's clock. A killed,
# B made active: its load reads load0's row; A's DBRM let go: load0's row goes, load6's comes.
# B must serve exactly the users A left registered, load1 .. load6 (404 to none of them), also
# where A's row queue sent its requests again while its DBRM held them (a row's requests go in
# their order: load0's delete never after load6's insert).
# stale: the sync roles linked, B's segments holding load0 .. load5; B's sync server stopped; on A
# load0 and load1 de-register and load6 and load7 take their slots, all rows written. A killed, B
# made active: its take-over from the stale segments must serve what the rows say (load2 ..
# load7, no one else) and leave load6's and load7's rows as A's DBRM wrote them (written over by
# no stale binding's).
# between: as clock without the clock's step, load0 and load1 de-registered on A and load6 and
# load7 registered there; after B's load, before A's DBRM is let go, load0 refreshes and load1
# de-registers on B (B's window held open meanwhile by a change of load5's row every half
# second, stopped once A's DBRM has applied what it held). Each must get 200; then B must serve
# load2 .. load7 and leave load6's and load7's rows as A wrote them.
# call: the sync roles not linked; load0 registers on A, its row written; A's DBRM held; load1
# registers on A. A killed, B made active: its load reads load0's row only. load0 calls load1
# while B's window is open (held so by changes of load0's row, as between's): the INVITE must be
# refused 503 with Retry-After, not routed as to an unregistered user; once A's DBRM is let go
# and the window has ended, load0's call reaches load1 and is answered, ACKed and ended.
# deleted: the sync roles linked; load0 .. load4 register on A, their rows written; A's DBRM
# held; load5 registers on A, B's segments holding it. A killed, B made active: its take-over
# writes load5's row again (held in its window). A's DBRM let go: load5's row lands and B reads
# it; then load5's row goes (its de-registration on A, deleted by the lab as A's DBRM would) and
# B reads the slot empty. B must serve load0 .. load4 only and leave no row of load5's once its
# window has ended.
# Each prints what it found, a line each. Exit 77 (skipped) when not root, without python3 or
# without a server.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside host $2's lab (LAB_DIR, LAB_BUILD, E2E set by the lab); WIN_TOP the test's directory.
  # Runs each command the test leaves in $WIN_TOP/<host>.q (a file n.cmd, in order), its output
  # and status beside it (n.out, n.rc), until the test is done.
  . "$E2E/sipp.sh"
  q=$WIN_TOP/$2.q
  mkdir -p "$q"
  touch "$WIN_TOP/$2.up"
  while [ ! -e "$WIN_TOP/done" ]; do
    for f in "$q"/*.cmd; do
      [ -e "$f" ] || continue
      r=0
      (. "$f") > "${f%.cmd}.out" 2>&1 || r=$?
      echo "$r" > "${f%.cmd}.rc.tmp"
      mv "${f%.cmd}.rc.tmp" "${f%.cmd}.rc"
      rm -f "$f"
    done
    sleep 0.1
  done
  exit 0
fi
. "$here/hosts.sh"
[ $# -eq 3 ] && case $3 in clock | stale | between | call | deleted) true ;; *) false ;; esac ||
  { echo "usage: $0 <build-dir> <lab-dir> clock|stale|between|call|deleted" >&2; exit 2; }
mode=$3
name="e2e takeover-window ($mode)"
labStart "$name" "python3" "$1" "$2"
pgNeeded "$name"
server=$here/../support/pg-server
# Six bindings fill the table (the factor of 1.2 on five); the users beyond register into a slot
# another left.
loadLab 8 "$dir/win.ini" "$dir/users.csv"
# The subscriber store is sized on the bindings too: the lab's named users leave it, the range's
# eight stay.
sed -i 's/^CSCF_BINDING_NUM = .*/CSCF_BINDING_NUM = 5/' "$dir/win.ini"
awk '/^\[/ { sec = $0 } sec == "[users]" && ($1 == "user" || $1 == "plain") { next } { print }' \
  "$dir/win.ini" > "$dir/win.ini.new" && mv "$dir/win.ini.new" "$dir/win.ini"
# The killed host's peers go on serving (no wait for their database writes).
sed -i 's/^dbrm *=.*/dbrm = overlap/' "$dir/win.ini"
top=$dir/lab
mkdir -p "$top"
. "$here/../../sim/lab/labdir.sh"
labDirMark "$name" "$top"
export E2E=$here LAB_WAIT=120 LAB_PG=$QALM_PG_DIR WIN_TOP=$dir
sql() { "$server" psql "$QALM_PG_DIR" -d "$(cat "$top/pg-database")" -v ON_ERROR_STOP=1 -A -t -q -c "$1"; }
ctlOf() { h=$1; shift; "$build/sim/lab/labpeers" ctl "$top/$h/peers.sock" "$@"; }
blog=$top/B/QALM_0.log
a="" b=""
echo 0 > "$dir/seq"
# Runs command $2 (sh, with sipp.sh's functions) in host $1's lab and prints its output; its
# status, 124 when it did not end within $3 s (120 by default). The commands' count is kept in a
# file: a command substitution's shell would not keep it.
on() {
  seq=$(($(cat "$dir/seq") + 1))
  echo "$seq" > "$dir/seq"
  f=$dir/$1.q/$(printf %04d "$seq")
  printf '%s\n' "$2" > "$f.tmp"
  mv "$f.tmp" "$f.cmd"
  end=$(($(date +%s) + ${3:-120}))
  while [ ! -e "$f.rc" ]; do
    [ "$(date +%s)" -ge "$end" ] && { echo "host $1: no end of: $2"; return 124; }
    sleep 0.1
  done
  cat "$f.out"
  return "$(cat "$f.rc")"
}
# The users' UAs: one port, a Call-ID of each user's own for the test.
rc_() { echo "python3 \"\$E2E/rows-check.py\" $1 --to 127.0.0.1:5070 --port 5111 --cid win $2"; }
# Registers users $2... on host $1; false unless each got 200.
registerOn() { h=$1; shift; on "$h" "$(rc_ register "$*")" > "$dir/reg.out" || { fail "registrations on $h: $(cat "$dir/reg.out")"; return 1; }; }
# User $2's REGISTER on host $1 again with CSeq $3 and Expires $4 (0: its de-registration); prints
# "<user> <status> retry-after <value>".
againOn() { on "$1" "$(rc_ refresh "--cseq $3 --expires $4 $2")"; }
# Waits up to $2 s for a line of B's log holding $1.
logged() {
  end=$(($(date +%s) + $2))
  until grep -a -q "$1" "$blog" 2>/dev/null; do
    [ "$(date +%s)" -ge "$end" ] && return 1
    sleep 0.1
  done
}
# The users that have a row, sorted, one a line.
withRow() { sql "SELECT aor FROM TBL_REG_BINDING_1 WHERE bindState = 4" | sed -n 's/^sip:\(load[0-9]*\)@home.test$/\1/p' | sort; }
# Waits up to $2 s until the users with a row are those of $1 (words).
rowsAre() {
  want=$(printf '%s\n' $1 | sort)
  end=$(($(date +%s) + $2))
  until [ "$(withRow 2>/dev/null)" = "$want" ]; do
    [ "$(date +%s)" -ge "$end" ] && return 1
    sleep 0.2
  done
}
# A user's row: its slot and its creation (seconds, the first time of its times: 8 octets
# little-endian in hex).
slotOf() { sql "SELECT mRowId FROM TBL_REG_BINDING_1 WHERE aor = 'sip:$1@home.test'"; }
madeOf() {
  python3 -c 'import struct, sys; print(struct.unpack("<q", bytes.fromhex(sys.argv[1][:16]))[0])' \
    "$(sql "SELECT timeInfo FROM TBL_REG_BINDING_1 WHERE aor = 'sip:$1@home.test'")"
}
rowOf() { sql "SELECT mRowId, bindId, timeInfo FROM TBL_REG_BINDING_1 WHERE aor = 'sip:$1@home.test'"; }
# B's window held open while B is asked something between two of its readings (and until A's
# DBRM has applied what it held) by changes of user $1's row; started before B's load.
. "$here/window-hold.sh"
# The last of B's readings that loaded a binding (each does while a row changes under it).
lastRead() { grep -a -o "binding more loaded from DB at read [0-9]*" "$blog" | sed 's/.* //' | tail -1; }
# Waits up to $1 s for a reading of B's begun after now to end; false when none did.
readPast() {
  r0=$(lastRead)
  end=$(($(date +%s) + $1))
  until [ "$(lastRead)" -ge $((${r0:-1} + 2)) ] 2>/dev/null; do
    [ "$(date +%s)" -ge "$end" ] && return 1
    sleep 0.2
  done
}
holdReads() { holdWindow "$dir" "$(cat "$top/pg-database")" "aor = 'sip:$1@home.test'"; }
letReads() { letWindow; }

# A's DBRM let go and every request it held applied (5 s at most); false when not so.
letGo() {
  ctlOf A dbrm apply > /dev/null || { fail "A's DBRM not let go"; return 1; }
  n=0
  until [ "$(ctlOf A drained)" = "ok drained" ]; do
    [ "$n" -ge 50 ] && { fail "A's DBRM did not apply what it held"; return 1; }
    sleep 0.1
    n=$((n + 1))
  done
}

# Starts the hosts (A with the environment settings $1, linked when $2 is on); false when one is
# not in service.
startHosts() {
  env $1 LAB_MATE=$2 "$here/../../sim/lab/lab" -f "$dir/win.ini" -H A -d "$top" -b "$build" \
    "$here/takeover-window.sh" inside A > "$dir/A.out" 2>&1 &
  a=$!
  await "$dir/A.up" "$a" || { fail "host A: $(tail -5 "$dir/A.out")"; return 1; }
  LAB_MATE=$2 "$here/../../sim/lab/lab" -f "$dir/win.ini" -H B -d "$top" -b "$build" \
    "$here/takeover-window.sh" inside B > "$dir/B.out" 2>&1 &
  b=$!
  await "$dir/B.up" "$b" || { fail "host B: $(tail -5 "$dir/B.out")"; return 1; }
}
# A's QALM killed and B made active; false when B does not take over.
takeOver() {
  on A killQalm > /dev/null || { fail "host A's QALM not killed"; return 1; }
  vs=$(sed -n 's/^lab: host B: server \([0-9]*\) STANDBY$/\1/p' "$dir/B.out")
  ctlOf B ha "$vs" ACTIVE > /dev/null || { fail "host B: server $vs not made ACTIVE"; return 1; }
  logged "sipHaSetActive> : Cluster([0-9]*) end to change sipHaStatus_Active" 60 ||
    { fail "host B did not take over"; return 1; }
}
# B's load has read the rows (its window open); false when it did not within 60 s.
loaded() { logged "read again until unchanged" 60 || { fail "B's load did not read the rows"; return 1; }; }
# B's window has ended (150 s at most); its lines.
windowEnded() {
  ended="from DB: rows unchanged for\|from DB: rows still changing"
  logged "$ended" 150 || fail "B's window did not end within 150 s"
  grep -a "binding loaded\|binding more loaded\|$ended\|not taken\|written again\|removed: its slot" "$blog" |
    sed 's/^[^)]*) /host B: /' | head -20
}
# B serves exactly the users $1 (words) of load0 .. load7: each asked by its reg-event SUBSCRIBE.
served() {
  on B "$(rc_ check "load0 load1 load2 load3 load4 load5 load6 load7")" 300 > "$dir/checked" || true
  sed 's/^/host B: /' "$dir/checked"
  got=$(sed -n 's/^\(load[0-9]*\) 200 .*/\1/p' "$dir/checked" | sort)
  want=$(printf '%s\n' $1 | sort)
  [ "$got" = "$want" ] || fail "B serves $(echo $got), wanted $(echo $want)"
}

# The table filled on A (load0 .. load5), every row written; false when not.
filled() {
  registerOn A "load0 load1 load2 load3 load4 load5" || return 1
  rowsAre "load0 load1 load2 load3 load4 load5" 30 || { fail "rows on the server: $(withRow | tr '\n' ' ')"; return 1; }
}
# On A, users $1 (words) de-register and users $2 register, each in the slot of the one before;
# false when not so.
reuse() {
  for u in $1; do
    eval "slot_$u=\$(slotOf $u)"
    r=$(againOn A "$u" 2 0)
    [ "${r%% retry-after*}" = "$u 200" ] || { fail "$u's de-registration on A: $r"; return 1; }
  done
  [ -z "$2" ] || registerOn A "$2"
}
# After A's DBRM is let go: users $2 (words) have their rows in the slots users $1 had.
inSlots() {
  olds=$1
  for u in $2; do
    o=${olds%% *}
    olds=${olds#"$o"}
    olds=${olds# }
    eval "want=\$slot_$o"
    got=$(slotOf "$u")
    [ "$got" = "$want" ] || { fail "lab: $u's row in slot ${got:-none}, not in $o's slot $want"; return 1; }
  done
}

run() {
  case $mode in
    clock | between | call) startHosts "$([ "$mode" = clock ] && echo LAB_CLOCK=on)" off || return ;;
    stale | deleted) startHosts "" on || return ;;
  esac
  if [ "$mode" = deleted ]; then
    registerOn A "load0 load1 load2 load3 load4" || return
    rowsAre "load0 load1 load2 load3 load4" 30 || { fail "rows on the server: $(withRow | tr '\n' ' ')"; return; }
    ctlOf A dbrm hold > /dev/null
    had=$(ctlOf B counts | sed -n 's/.* mate-applied \([0-9]*\).*/\1/p')
    registerOn A load5 || return
    # B's segments hold load5 (its row still held by A's DBRM).
    n=0
    until [ "$(ctlOf B counts | sed -n 's/.* mate-applied \([0-9]*\).*/\1/p')" -gt "${had:-0}" ]; do
      [ "$n" -ge 150 ] && { fail "B's segments not given load5: $(ctlOf B counts)"; return; }
      sleep 0.2
      n=$((n + 1))
    done
    sleep 1
    holdReads load0
    takeOver || return
    loaded || return
    grep -a -q "BINDINGs:6 (STABLE BINDINGs:REG(6) UNREG(0) UNSTABLE BINDINGs:0) LOADED" "$blog" ||
      { fail "lab: B's segments did not hold the six bindings"; return; }
    letGo || return
    rowsAre "load0 load1 load2 load3 load4 load5" 10 || { fail "load5's row did not land: $(withRow | tr '\n' ' ')"; return; }
    # A reading finds load5's row, a later one its slot empty.
    readPast 60 || { fail "lab: B read no rows after load5's landed"; return; }
    sql "DELETE FROM TBL_REG_BINDING_1 WHERE aor = 'sip:load5@home.test'"
    echo "A's DBRM let go: load5's row landed, then went"
    readPast 60 || { fail "lab: B read no rows after load5's went"; return; }
    grep -a -q "from DB: rows unchanged for\|from DB: rows still changing" "$blog" &&
      { fail "lab: B's window ended before load5's row went"; return; }
    letReads
    windowEnded
    served "load0 load1 load2 load3 load4"
    rowsAre "load0 load1 load2 load3 load4" 10 ||
      fail "load5's row written again after its delete: rows of $(withRow | tr '\n' ' ')"
    return
  fi
  if [ "$mode" = call ]; then
    registerOn A load0 || return
    rowsAre load0 30 || { fail "load0's row not written"; return; }
    ctlOf A dbrm hold > /dev/null
    registerOn A load1 || return
    holdReads load0
    takeOver || return
    loaded || return
    # B's window is open: load1 is not yet known.
    on B "python3 \"\$E2E/window-call.py\" --to 127.0.0.1:5070 --caller load0 --callee load1 --callee-port 5111 --while-window --trace \"\$LAB_DIR/call-during.trace\"" \
      > "$dir/during" 2>&1 || true
    sed 's/^/host B: /' "$dir/during"
    # B's window ends once A's rows have landed and the changes have stopped.
    letGo || return
    letReads
    windowEnded
    on B "python3 \"\$E2E/window-call.py\" --to 127.0.0.1:5070 --caller load0 --callee load1 --callee-port 5111 --trace \"\$LAB_DIR/call-after.trace\"" \
      > "$dir/after" 2>&1 || true
    sed 's/^/host B: /' "$dir/after"
    grep -q "^during the window: 503 retry-after [1-9]" "$dir/during" ||
      fail "load0's call to load1 during B's window: wanted 503 with Retry-After, got: $(cat "$dir/during")"
    grep -q "^after the window: 200 acked bye 200$" "$dir/after" ||
      fail "load0's call to load1 after B's window: wanted 200, ACK and BYE 200, got: $(cat "$dir/after")"
    return
  fi
  filled || return
  if [ "$mode" = stale ]; then
    # B's segments hold the six bindings before its sync server stops.
    n=0
    until ctlOf B counts | grep -q " mate-applied [1-9]" && [ "$(ctlOf B counts | sed -n 's/.* mate-applied \([0-9]*\).*/\1/p')" -ge 6 ]; do
      [ "$n" -ge 150 ] && { fail "B's segments not given the bindings: $(ctlOf B counts)"; return; }
      sleep 0.2
      n=$((n + 1))
    done
    ctlOf B stop sync > /dev/null || { fail "B's sync server not stopped"; return; }
    reuse "load0 load1" "load6 load7" || return
    rowsAre "load2 load3 load4 load5 load6 load7" 30 || { fail "rows on the server: $(withRow | tr '\n' ' ')"; return; }
    inSlots "load0 load1" "load6 load7" || return
    before6=$(rowOf load6) before7=$(rowOf load7)
    echo "B's segments hold load0 .. load5; the rows load2 .. load7, load6 and load7 in load0's and load1's slots"
    takeOver || return
    loaded || return
    windowEnded
    served "load2 load3 load4 load5 load6 load7"
    [ "$(rowOf load6)" = "$before6" ] && [ "$(rowOf load7)" = "$before7" ] ||
      fail "load6's or load7's row written over: $(rowOf load6) / $(rowOf load7), was $before6 / $before7"
    return
  fi
  ctlOf A dbrm hold > /dev/null
  if [ "$mode" = clock ]; then
    made0=$(madeOf load0)
    reuse load0 "" || return
    echo -120 > "$top/A/clock"
    sleep 0.5
    registerOn A load6 || return
    echo "load0 de-registered on A, A's clock stepped back 120 s, load6 registered on A"
  else
    reuse "load0 load1" "load6 load7" || return
    echo "load0 and load1 de-registered on A, load6 and load7 registered on A"
  fi
  [ "$mode" = between ] && holdReads load5
  takeOver || return
  loaded || return
  if [ "$mode" = between ]; then
    # Between B's readings: load0 refreshes (its binding as B loaded it), load1 de-registers.
    againOn B load0 3 600 > "$dir/refreshed" || true
    againOn B load1 3 0 > "$dir/deregistered" || true
    sed 's/^/host B: /' "$dir/refreshed" "$dir/deregistered"
    grep -a -q "from DB: rows unchanged for\|from DB: rows still changing" "$blog" &&
      { fail "lab: B's window ended before A's DBRM was let go"; return; }
  fi
  if [ "$mode" = between ]; then
    # B's window stays open until A's rows have landed (the lab's own steps may take longer than
    # B's quiet period on a loaded machine).
    letGo || return
  else
    ctlOf A dbrm apply > /dev/null || { fail "A's DBRM not let go"; return; }
  fi
  if [ "$mode" = clock ]; then
    rowsAre "load1 load2 load3 load4 load5 load6" 30 || { fail "rows on the server: $(withRow | tr '\n' ' ')"; return; }
    inSlots load0 load6 || return
    made6=$(madeOf load6)
    echo "load6's binding made at $made6 by A's clock, load0's at $made0"
    [ "$made6" -lt "$made0" ] || { fail "lab: A's clock was not stepped back"; return; }
    windowEnded
    served "load1 load2 load3 load4 load5 load6"
    return
  fi
  # A's rows as its DBRM wrote them, before B's window may end; then the changes stop.
  inSlots "load0 load1" "load6 load7" || return
  before6=$(rowOf load6) before7=$(rowOf load7)
  echo "A's DBRM let go: load6's and load7's rows in load0's and load1's slots"
  letReads
  windowEnded
  grep -q "^load0 200 " "$dir/refreshed" || fail "load0's refresh on B: wanted 200, got: $(cat "$dir/refreshed")"
  grep -q "^load1 200 " "$dir/deregistered" || fail "load1's de-registration on B: wanted 200, got: $(cat "$dir/deregistered")"
  served "load2 load3 load4 load5 load6 load7"
  # B's held writes went once its window ended: none of them over A's later rows.
  [ "$(rowOf load6)" = "$before6" ] && [ "$(rowOf load7)" = "$before7" ] ||
    fail "load6's or load7's row written over: $(rowOf load6) / $(rowOf load7), was $before6 / $before7"
}
# A step that failed said so (rc); the hosts are ended whatever happened.
run || true
letReads
touch "$dir/done"
for p in $a $b; do wait "$p" || fail "a host's lab ended $?: $(tail -3 "$dir/A.out" "$dir/B.out")"; done
[ "$rc" -eq 0 ] && echo "$name: passed" || echo "$name: FAILED, lab directory $dir" >&2
exit "$rc"
