#!/bin/sh
# sim/lab/lab stops everything it started on SIGTERM or SIGINT, idle or running a command: the
# lab's script ends with status 143 and no process of the lab's PID namespace is left. While it
# runs, <lab-dir>/qalm.pid names QALM as the host sees it. Each case starts a lab of its own;
# skipped (77) when not root, as the labs are.
#
#   lab-stop-test.sh <build-dir> <work-dir>
set -u
top=$(cd "$(dirname "$0")/../../.." && pwd)
build=$1
work=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "lab-stop: skipped: not root (the lab needs namespaces)"
  exit 77
fi
. "$top/sim/lab/labdir.sh"
labDirFresh lab-stop "$work" || exit 1
rc=0
fail() { echo "FAILED: $*" >&2; rc=1; }
# The stop is asked of a lab on a busy machine: the lab's own goal is a second, the bound here
# leaves room for sanitizer builds on two loaded cores.
bound=30

# The clock in milliseconds.
nowMs() { echo $(($(date +%s%N) / 1000000)); }
# Every process whose PID namespace is $1.
inNamespace() {
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$1" ] && echo "${p#/proc/}"
  done
  return 0
}

# name | signal | command run in the lab (empty: the lab waits)
while IFS='|' read -r name sig cmd; do
  dir=$work/$name
  out=$work/$name.out
  eval "set -- $cmd"
  # A lab started in the background of a script ignores SIGINT unless given it back, as a
  # terminal's foreground would.
  env --default-signal=INT "$top/sim/lab/lab" -b "$build" -d "$dir" "$@" > "$out" 2>&1 &
  lab=$!
  t=0
  until grep -q "^lab: QALM in service" "$out" || [ "$t" -ge 1200 ] || ! kill -0 "$lab" 2>/dev/null; do
    sleep 0.1
    t=$((t + 1))
  done
  if ! grep -q "^lab: QALM in service" "$out"; then
    fail "$name: lab not in service: $(tail -5 "$out")"
    kill -TERM "$lab" 2>/dev/null
    wait "$lab"
    continue
  fi
  qalm=$(cat "$dir/qalm.pid" 2>/dev/null)
  case "$(readlink "/proc/${qalm:-none}/exe" 2>/dev/null)" in
    */src/app/QALM/QALM) ;;
    *) fail "$name: qalm.pid ($qalm) names no QALM of the host" ;;
  esac
  ns=$(readlink "/proc/$qalm/ns/pid")
  [ -n "$(inNamespace "$ns")" ] || fail "$name: no process in the lab's namespace"
  start=$(nowMs)
  kill "-$sig" "$lab"
  t=0
  while kill -0 "$lab" 2>/dev/null && [ "$(sed 's/^.*) //' "/proc/$lab/stat" | cut -d' ' -f1)" != Z ] &&
    [ "$t" -lt $((bound * 10)) ]; do
    sleep 0.1
    t=$((t + 1))
  done
  took=$(($(nowMs) - start))
  st=0
  if [ "$t" -ge $((bound * 10)) ]; then
    fail "$name: the lab still runs $bound s after SIG$sig"
    kill -KILL "$lab"
  fi
  wait "$lab" || st=$?
  [ "$st" -eq 143 ] || fail "$name: the lab ended with status $st after SIG$sig: $(tail -5 "$out")"
  left=$(inNamespace "$ns")
  [ -z "$left" ] || fail "$name: processes of the lab left after SIG$sig: $left"
  [ ! -e "$dir/qalm.pid" ] || fail "$name: qalm.pid left after the lab"
  [ ! -e "$dir/.host-proc" ] || fail "$name: the host's process view left in the lab directory"
  echo "lab-stop: $name: stopped $took ms after SIG$sig"
done <<CASES
idle-term|TERM|
idle-int|INT|
command-term|TERM|sh -c 'sleep 1000 & sleep 1000'
CASES

[ "$rc" -eq 0 ] && echo "lab-stop: passed"
exit "$rc"
