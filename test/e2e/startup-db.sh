#!/bin/sh
# Start-up failures of the database step named by their true cause, on standard error and in
# the log: a table of cases, each a lab of its own (sim/lab/lab) whose QALM must say it:
#   test/e2e/startup-db.sh <build-dir> <lab-dir>
# An invalid parameter (DB_START_TIMEOUT 0, 601, -1, abc or empty, DB_CALL_TIMEOUT 49; the lab
# file's values written as they stand, LAB_PARAMS_UNCHECKED) ends the start-up with one line on
# standard error naming the parameter and its range. On the PostgreSQL server of QALM_PG_DIR
# (LAB_PG_FAULT, on accounts of the test's own): a refused login of the system account ends it
# with one line naming the account; a refused login of the user account, or a database the server does not have, is
# retried every second as a host that is down is, and said once on standard error and once in
# the log while the retries go on (the lab gives up waiting after 10 s).
# Exit 77 (skipped) when not root or without a server.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/hosts.sh"
labStart "e2e startup-db" "" "$@"
pgNeeded "e2e startup-db"
# Lab file $1 with [params] value $3 for $2, into $4.
withParam() {
  awk -v key="$2" -v val="$3" '/^\[/ { if (sec == "[params]" && !done) print key " = " val; sec = $0 }
    sec == "[params]" && $1 == key { print key " = " val; done = 1; next }
    { print }' "$1" > "$4"
}
# Accounts of the run's own (named after its directory): the faults change their passwords on a
# server that other labs share, whose logins with their accounts must go on meanwhile.
own=$(printf '%s' "$dir" | md5sum | cut -c1-8)
withParam "$labIni" DB_USER_ID "sdbu$own" "$dir/base1.ini"
withParam "$dir/base1.ini" DB_SYS_ID "sdbs$own" "$dir/base.ini"
userAcct=$(echo "sdbu$own" | tr '[:lower:]' '[:upper:]')
sysAcct=$(echo "sdbs$own" | tr '[:lower:]' '[:upper:]')
log='\(log: [^ ]*QALM_0\.log\)$'
retried='; retried every second until it is accepted$'
# The server's SQLSTATE: its text, which may quote what it was sent, stays at a debug level.
login=': SQLSTATE 28[0-9A-Z]{3}'
# name | parameter=value or - | LAB_PG_FAULT or - | fails (the start-up ends) or waits (retried)
# | the line wanted on standard error (an extended regular expression)
cases="start-0|DB_START_TIMEOUT=0|-|fails|^QALM: start-up failed: invalid system parameter DB_START_TIMEOUT \(\"0\"\): a whole number of seconds from 1 to 600 $log
start-601|DB_START_TIMEOUT=601|-|fails|^QALM: start-up failed: invalid system parameter DB_START_TIMEOUT \(\"601\"\): a whole number of seconds from 1 to 600 $log
start-minus1|DB_START_TIMEOUT=-1|-|fails|^QALM: start-up failed: invalid system parameter DB_START_TIMEOUT \(\"-1\"\): a whole number of seconds from 1 to 600 $log
start-abc|DB_START_TIMEOUT=abc|-|fails|^QALM: start-up failed: invalid system parameter DB_START_TIMEOUT \(\"abc\"\): a whole number of seconds from 1 to 600 $log
start-empty|DB_START_TIMEOUT=\"\"|-|fails|^QALM: start-up failed: invalid system parameter DB_START_TIMEOUT \(\"\"\): a whole number of seconds from 1 to 600 $log
call-49|DB_CALL_TIMEOUT=49|-|fails|^QALM: start-up failed: invalid system parameter DB_CALL_TIMEOUT \(\"49\"\): a whole number of milliseconds from 50 to 600000 $log
sys-login|-|sys-login|fails|^QALM: start-up failed: the database host DB_REP_HOST[12] \(labdb[12]\) refused the login of the system account $sysAcct \(DB_SYS_ID, DB_SYS_PASSWD\)$login $log
user-login|-|user-login|waits|^QALM: the database host DB_HOST[12] \(labdb[12]\) refused the login of the user account $userAcct \(DB_USER_ID, DB_USER_PASSWD\)$login$retried
no-database|-|no-database|waits|^QALM: the database host DB_HOST[12] \(labdb[12]\) has no database lab_[0-9a-f]+ \(DB_NAME\): SQLSTATE 3D000$retried"
summary=""
while IFS='|' read -r name param fault kind want; do
  d=$dir/$name
  mkdir -p "$d"
  if [ "$param" = - ]; then
    cp "$dir/base.ini" "$d/lab.ini"
  else
    withParam "$dir/base.ini" "${param%%=*}" "${param#*=}" "$d/lab.ini"
  fi
  wait=60
  [ "$kind" = waits ] && wait=10
  st=0
  LAB_PARAMS_UNCHECKED=1 LAB_WAIT=$wait LAB_PG=$QALM_PG_DIR LAB_PG_FAULT=${fault#-} \
    "$here/../../sim/lab/lab" -f "$d/lab.ini" -d "$d/lab" -b "$build" true > "$d/lab.out" 2>&1 ||
    st=$?
  [ "$st" -ne 0 ] || fail "$name: the lab came into service"
  # QALM's own lines on standard error (its standard output, in the same file, has others).
  grep -a '^QALM: ' "$d/lab/qalm.log" > "$d/stderr" || true
  if [ "$(wc -l < "$d/stderr")" -ne 1 ] || ! grep -Eq "$want" "$d/stderr"; then
    fail "$name: standard error is not the one line wanted ($want): $(cat "$d/stderr")"
    continue
  fi
  case $kind in
    fails)
      grep -q "lab: QALM ended (255) before it was in service" "$d/lab.out" ||
        fail "$name: QALM did not end its start-up with status 255: $(grep '^lab: ' "$d/lab.out" | tail -2)"
      ;;
    waits)
      # Retried, the cause in the log once.
      tries=$(grep -ac "mEstablishDbConn> DB CONNECT ERROR" "$d/lab/QALM_0.log" || true)
      told=$(grep -Ec "mEstablishDbConn> the database host .*; retried every second$" "$d/lab/QALM_0.log" || true)
      [ "$tries" -ge 2 ] && [ "$told" -eq 1 ] ||
        fail "$name: $tries connects and $told lines of the cause in the log (want 2 or more, and 1)"
      grep -q "lab: QALM not in service after $wait s" "$d/lab.out" ||
        fail "$name: QALM did not go on retrying: $(grep '^lab: ' "$d/lab.out" | tail -2)"
      ;;
  esac
  summary="$summary $name"
done <<EOF2
$cases
EOF2
[ "$rc" -eq 0 ] && echo "e2e startup-db: passed:$summary" || echo "e2e startup-db: FAILED, lab directories in $dir" >&2
exit "$rc"
