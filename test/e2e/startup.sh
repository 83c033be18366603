#!/bin/sh
# QALM started by hand beside the lab's, as an operator might: --help and -v answer with status 0;
# a command line it cannot take is named on standard error, the usage printed on standard output,
# status 1; without its configuration segment (an IPC namespace of its own) and with its IPC
# address held by the lab's QALM, the start-up ends non-zero with one line on standard error
# naming the cause (the segment's key, the address, the error text); the lab's QALM serves on.
# The lab QALM's start at the operator's level wrote what docs/OPERATIONS.md says it writes: the
# parameters and keys that took their defaults, the count of its configuration-library opens and
# of its GCDH look-ups, one failed first trace registration.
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

# What cannot be taken: named on standard error, the usage on standard output.
for bad in "-x" "-i" "-i 9" "-i 2x"; do
  # shellcheck disable=SC2086
  qalm bad "$Q" $bad
  [ "$st" -eq 1 ] || fail "QALM $bad: status $st"
  [ -s "$t/bad.err" ] && ! grep -q '^Usage' "$t/bad.err" ||
    fail "QALM $bad: standard error: $(head -3 "$t/bad.err")"
  [ "$(sed -n 1p "$t/bad.out")" = "Usage : $Q [-i instID]" ] &&
    [ "$(sed -n 2p "$t/bad.out")" = "           [-v]" ] ||
    fail "QALM $bad: the usage is not on standard output: $(head -3 "$t/bad.out")"
done

qalm noconfig unshare --ipc "$Q" -i 0
[ "$st" -eq 255 ] || fail "without a configuration segment: status $st"
oneLine noconfig '^QALM: start-up failed: configuration segment \(System V key 0x5001\) cannot be opened: No such file or directory; the configuration loader .* writes it \(log: .*QALM_0\.log\)$'

qalm inuse "$Q" -i 0
[ "$st" -ne 0 ] || fail "with its address in use: status 0"
oneLine inuse '^QALM: start-up failed: cannot listen on the IPC address [^ ]+:30000: Address already in use \(log: .*\)$'

got=$(ctl status clients)
[ "$got" = "ok ha=registered ipc=authenticated ld=in-service sync=tables dbrm=shadow trcb=answered" ] ||
  fail "the lab's QALM after: $got"
# The lab QALM's start, against docs/OPERATIONS.md ("A healthy start at the lab's level").
doc=$(tr '\n' ' ' <"$E2E/../../docs/OPERATIONS.md" | tr -s ' ')
log=$LAB_DIR/QALM_0.log
docList=$(printf '%s' "$doc" | sed -n 's/.*In the lab these take their defaults\(.*\)(the end of the list).*/\1/p' |
  grep -o '`[A-Z][A-Z0-9_]*`' | tr -d '`' | sort)
logList=$(sed -n 's/.* CRI \[ERR\]\[mGet\(SysParam\|ShmKeyInfo\)\]name \([A-Z0-9_]*\) .* is not exsit!!!$/\2/p' "$log" |
  sort -u)
[ -n "$docList" ] || fail "docs/OPERATIONS.md: no list of what takes its default in the lab"
[ "$docList" = "$logList" ] ||
  fail "taken at their defaults: the log has [$(echo $logList)], docs/OPERATIONS.md [$(echo $docList)]"
# A figure the document gives after a quoted line: "<text>" (<n> ...
docCount() { printf '%s' "$doc" | sed -n "s/.*$1\" (\([0-9][0-9]*\) .*/\1/p"; }
for pair in "SCFG Lib is already opened!!|\[SETUP\]\[scfgOpen\]SCFG Lib is already opened!!\$" \
  "fail to get blk info (name: GCDH)|\[ERR\]\[scfgGetBlkID\]fail to get blk info (name: GCDH)\$"; do
  text=${pair%%|*}
  want=$(docCount "$text")
  got=$(grep -c " CRI ${pair#*|}" "$log")
  [ -n "$want" ] && [ "$got" -eq "$want" ] ||
    fail "\"$text\": $got lines at the start, docs/OPERATIONS.md says ${want:-nothing}"
done
got=$(grep -c " CRI <trc_rqRegElem> Msg Sending Fail$" "$log")
[ "$got" -eq 1 ] || fail "<trc_rqRegElem> Msg Sending Fail: $got lines at the start, not one"

[ "$rc" -eq 0 ] && echo "startup: --help, -v, $(cut -c1-60 "$t/noconfig.err")..., $(cut -c1-80 "$t/inuse.err")..."
exit "$rc"
