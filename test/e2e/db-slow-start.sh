#!/bin/sh
# QALM starts beside a PostgreSQL server that is slow at start-up, with the database parameters
# at their defaults:
#   test/e2e/db-slow-start.sh <build-dir> <lab-dir>
# The lab's database hosts are reached through test/support/pg-delay-proxy in front of the
# server of QALM_PG_DIR: each session of QALM's account waits 3 s before the server sees it, and
# 3 s more for the answer to the catalogue check its connect makes, six times the default
# DB_CALL_TIMEOUT (500 ms) and within DB_START_TIMEOUT (10 s). QALM must come into service and
# register users (the registration scenario). The lab's own tools log in with the system
# account, which passes at once.
# Exit 77 (skipped) when not root, without sipp or python3, or without a server.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/hosts.sh"
labStart "e2e db-slow-start" "sipp python3" "$@"
pgNeeded "e2e db-slow-start"
. "$QALM_PG_DIR/env"

# QALM's account as the lab makes it (upper-cased).
user=$(labValue params DB_USER_ID | tr '[:lower:]' '[:upper:]')
proxyDir=$dir/pg
mkdir -p "$proxyDir"
chmod 755 "$proxyDir"
python3 "$here/../support/pg-delay-proxy" --listen "$proxyDir/.s.PGSQL.$QALM_PG_PORT" \
  --to "$QALM_PG_SOCKDIR/.s.PGSQL.$QALM_PG_PORT" --user "$user" --accept-delay 3000 \
  --match "to_regclass('sys_repl_hosts_')" --match-delay 3000 > "$dir/proxy.log" 2>&1 &
proxy=$!
trap 'kill "$proxy" 2>/dev/null || true' EXIT
n=0
until [ -S "$proxyDir/.s.PGSQL.$QALM_PG_PORT" ] || [ "$n" -ge 100 ]; do
  sleep 0.1
  n=$((n + 1))
done
[ -S "$proxyDir/.s.PGSQL.$QALM_PG_PORT" ] || { cat "$dir/proxy.log" >&2; echo "e2e db-slow-start: the proxy did not start" >&2; exit 1; }

mkdir -p "$dir/lab"
labDirMark "e2e db-slow-start" "$dir/lab"
LAB_ON_PG=1 LAB_PG_SOCKDIR=$proxyDir "$here/run" registration "$build" "$dir/lab" ||
  fail "QALM behind the slow server: $(tail -3 "$dir/lab/QALM_0.log" 2>/dev/null)"

# The server was slow to QALM indeed: every start and catalogue check of its sessions waited.
starts=$(grep -c "^delayed start of $user:" "$dir/proxy.log" || true)
checks=$(grep -c "^delayed message of $user:" "$dir/proxy.log" || true)
echo "sessions of $user held 3 s at their start: $starts, catalogue checks held 3 s: $checks"
[ "$starts" -ge 1 ] && [ "$checks" -ge 1 ] || fail "the proxy held no session of $user: $(cat "$dir/proxy.log")"
grep -a "DB CONNECT ERROR" "$dir/lab/QALM_0.log" && fail "a connect of QALM failed at start-up"
[ "$rc" -eq 0 ] && echo "e2e db-slow-start: passed" || echo "e2e db-slow-start: FAILED, lab directory $dir" >&2
exit "$rc"
