#!/bin/sh
# Two hosts sharing one lab directory, each in namespaces of its own with its own host name:
# host A active, host B standby (told so by its HA daemon). Both reach their state with every
# client connected; then a subscriber registers on A, the active host, and the elements A's
# QALM changes reach B's segments through the sync roles' mate link, none refused.
#   test/e2e/twohost.sh <build-dir> <lab-dir>
# Exit 77 (skipped) when not root or without sipp.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 <build-dir> <lab-dir>" >&2; exit 2; }
build=$(cd "$1" && pwd)
dir=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "e2e twohost: skipped: the lab needs root (namespaces, memory lock)"
  exit 77
fi
command -v sipp >/dev/null || { echo "e2e twohost: skipped: no sipp (Debian package sip-tester)"; exit 77; }
# A fresh lab each run; only a former two-host lab's directory (or an empty one) is cleared.
if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && [ ! -e "$dir/A/hosts" ]; then
  echo "e2e twohost: $dir is not a two-host lab directory" >&2
  exit 2
fi
rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

ctlA() { "$build/sim/lab/labpeers" ctl "$dir/A/peers.sock" "$@"; }
ctlB() { "$build/sim/lab/labpeers" ctl "$dir/B/peers.sock" "$@"; }
rc=0
fail() {
  echo "FAILED: $*" >&2
  rc=1
}
# Waits up to 120 s for a file the hosts' commands leave; false when the host ended first.
await() {
  n=0
  while [ ! -e "$dir/$1" ]; do
    kill -0 "$2" 2>/dev/null || return 1
    [ "$n" -ge 1200 ] && return 1
    sleep 0.1
    n=$((n + 1))
  done
}
lab=$here/../../sim/lab/lab

# Host A: in service, it registers user3 when told and then waits until the test ends.
E2E=$here LAB_WAIT=120 "$lab" -H A -d "$dir" -b "$build" "$here/twohost-a.sh" > "$dir/A.out" 2>&1 &
a=$!
if await A.up "$a"; then
  # Host B: standby, in service all the same; it waits until the test ends.
  LAB_WAIT=120 "$lab" -H B -d "$dir" -b "$build" \
    sh -c 'touch "$LAB_DIR/../B.up"; while [ ! -e "$LAB_DIR/../done" ]; do sleep 0.2; done' \
    > "$dir/B.out" 2>&1 &
  b=$!
  if await B.up "$b"; then
    want="ok ha=registered ipc=authenticated ld=in-service sync=tables dbrm=shadow trcb=answered"
    for h in A B; do
      got=$("$build/sim/lab/labpeers" ctl "$dir/$h/peers.sock" status clients || true)
      [ "$got" = "$want" ] || fail "host $h clients: $got, want: $want"
    done
    grep -q "host B: server [0-9]* STANDBY" "$dir/B.out" || fail "host B not made standby"
    mateApplied() { ctlB counts | sed -n 's/.* mate-applied \([0-9]*\) .*/\1/p'; }
    before=$(mateApplied)
    touch "$dir/reg"
    await A.registered "$a" || fail "host A: user3 not registered"
    # The binding's elements changed on A reach B's segments, none refused on either side.
    n=0
    while [ "$(mateApplied)" -le "${before:-0}" ] && [ "$n" -lt 100 ]; do
      sleep 0.1
      n=$((n + 1))
    done
    ca=$(ctlA counts)
    cb=$(ctlB counts)
    [ "$(mateApplied)" -gt "${before:-0}" ] || fail "no element of A's written on B: $cb"
    echo "$ca" | grep -q " mate-sent [1-9][0-9]* mate-applied 0 mate-bad 0$" || fail "host A: $ca"
    echo "$cb" | grep -q " mate-bad 0$" || fail "pieces refused on B: $cb"
    echo "host A: ${ca#ok }"
    echo "host B: ${cb#ok }"
  else
    fail "host B not in service: $(tail -5 "$dir/B.out")"
  fi
else
  fail "host A not in service: $(tail -5 "$dir/A.out")"
fi
touch "$dir/done"
wait "$a" || fail "host A's lab ended $?: $(tail -5 "$dir/A.out")"
[ -n "${b:-}" ] && { wait "$b" || fail "host B's lab ended $?: $(tail -5 "$dir/B.out")"; }

# Nothing of either host outlives the lab.
left=$(grep -l -a -F "QEL_HOME=$dir/" /proc/[0-9]*/environ 2>/dev/null || true)
[ -z "$left" ] || fail "processes of the lab left behind: $left"
[ "$rc" -eq 0 ] && echo "e2e twohost: passed" || echo "e2e twohost: FAILED, lab directory $dir" >&2
exit "$rc"
