#!/bin/sh
# The lab scripts clear and write only directories they made (their mark, sim/lab/labdir.sh):
# a directory holding a "hosts" file and files of someone else is refused by every script that
# takes a lab directory, with status 2 and a message, and left as it was.
set -u
top=$(cd "$(dirname "$0")/../../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rc=0
fail() { echo "FAILED: $*" >&2; rc=1; }

# Someone's directory that happens to hold a file named hosts.
theirs=$tmp/theirs
mkdir -p "$theirs/sub"
echo "127.0.0.1 localhost" > "$theirs/hosts"
echo "keep me" > "$theirs/important.txt"
echo "env" > "$theirs/env"
echo "nested" > "$theirs/sub/file"
snapshot() { (cd "$theirs" && find . -exec ls -ld --time-style=+%s {} + | sort && cat hosts important.txt sub/file env); }
before=$(snapshot)
# A stand-in for the PostgreSQL server's programs, so that pg-server reaches its removal.
mkdir -p "$tmp/pgbin"
printf '#!/bin/sh\nexit 0\n' > "$tmp/pgbin/pg_ctl"
chmod 755 "$tmp/pgbin/pg_ctl"

# name | command (a build directory that exists: a clone has built none in its tree)
while IFS='|' read -r name cmd; do
  out=$(cd "$tmp" && eval "$cmd" 2>&1 </dev/null)
  st=$?
  [ "$st" -eq 2 ] || fail "$name: status $st, want 2 ($out)"
  echo "$out" | grep -q "$theirs.*not made by" || fail "$name: no message naming the directory: $out"
  [ "$(snapshot)" = "$before" ] || fail "$name: the directory changed"
done <<CASES
run|"$top/sim/lab/run" -n -d "$theirs"
lab|"$top/sim/lab/lab" -b "$tmp" -d "$theirs" true
lab -H|"$top/sim/lab/lab" -b "$tmp" -H A -d "$theirs" true
e2e|"$top/test/e2e/run" registration "$tmp" "$theirs"
lab-load|"$top/bench/lab-load/run" -k -d "$theirs"
pg-server start|QALM_PG_BIN="$tmp/pgbin" "$top/test/support/pg-server" start "$theirs"
pg-server stop|QALM_PG_BIN="$tmp/pgbin" "$top/test/support/pg-server" stop "$theirs"
CASES

# What the scripts may clear: their own marked directory (emptied, marked again), an empty or
# absent one (made and marked); a file is no directory.
. "$top/sim/lab/labdir.sh"
mine=$tmp/mine
mkdir -p "$mine/old"
echo x > "$mine/hosts"
labDirMark test "$mine"
labDirFresh test "$mine" || fail "a marked directory refused"
[ "$(ls -A "$mine")" = "$labMark" ] || fail "a marked directory not emptied: $(ls -A "$mine")"
for d in "$tmp/new/deeper" "$tmp/empty"; do
  [ "$d" = "$tmp/empty" ] && mkdir "$d"
  labDirFresh test "$d" || fail "$d refused"
  labDirMarked "$d" || fail "$d not marked"
done
touch "$tmp/file"
labDirFresh test "$tmp/file" 2>/dev/null && fail "a file taken for a directory"
[ -f "$tmp/file" ] || fail "the file removed"

[ "$rc" -eq 0 ] && echo "labdir: passed"
exit "$rc"
