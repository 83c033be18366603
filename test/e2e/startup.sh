#!/bin/sh
# QALM started by hand beside the lab's, as an operator might: --help and -v answer with status 0;
# without its configuration segment (an IPC namespace of its own) and with its IPC address held
# by the lab's QALM, the start-up ends non-zero with one line on standard error naming the cause
# (the segment's key, the address, the error text); the lab's QALM serves on.
set -u
ctl() { "$LAB_BUILD/sim/lab/labpeers" ctl "$LAB_DIR/peers.sock" "$@"; }
Q=$LAB_BUILD/src/app/QALM/QALM
rc=0
fail() {
  echo "FAILED: $*" >&2
  rc=1
}
t=$LAB_DIR/startup
mkdir -p "$t"
# Runs QALM in $t with the arguments given: status in $st, standard error in $t/$name.err.
qalm() {
  name=$1
  shift
  st=0
  (cd "$t" && exec "$@" >"$t/$name.out" 2>"$t/$name.err") || st=$?
}
# The one line on standard error, matching $2.
oneLine() {
  [ "$(wc -l <"$t/$1.err")" -eq 1 ] && grep -Eq "$2" "$t/$1.err" ||
    fail "$1: standard error is not the one line wanted ($2): $(head -c 600 "$t/$1.err")"
}

for opt in --help -h; do
  qalm help "$Q" "$opt"
  [ "$st" -eq 0 ] || fail "$opt: status $st"
  grep -q '^Usage : .* \[-i instID\]$' "$t/help.out" && grep -q -- '--help' "$t/help.out" ||
    fail "$opt: no usage: $(head -3 "$t/help.out")"
done
qalm version "$Q" -v
[ "$st" -eq 0 ] && grep -Eq '^QALM_V[0-9]+\.[0-9]+\.[0-9]+$' "$t/version.out" ||
  fail "-v: status $st, $(head -1 "$t/version.out")"

qalm noconfig unshare --ipc "$Q" -i 0
[ "$st" -eq 255 ] || fail "without a configuration segment: status $st"
oneLine noconfig '^QALM: start-up failed: configuration segment \(System V key 0x5001\) cannot be opened: No such file or directory; the configuration loader .* writes it \(log: .*QALM_0\.log\)$'

qalm inuse "$Q" -i 0
[ "$st" -ne 0 ] || fail "with its address in use: status 0"
oneLine inuse '^QALM: start-up failed: cannot listen on the IPC address [^ ]+:30000: Address already in use \(log: .*\)$'

got=$(ctl status clients)
[ "$got" = "ok ha=registered ipc=authenticated ld=in-service sync=tables dbrm=shadow trcb=answered" ] ||
  fail "the lab's QALM after: $got"
[ "$rc" -eq 0 ] && echo "startup: --help, -v, $(cut -c1-60 "$t/noconfig.err")..., $(cut -c1-80 "$t/inuse.err")..."
exit "$rc"
