#!/bin/sh
# The standby host of burst.sh (run inside its lab, BURST_TOP the test's run directory): says
# it is up; when told that it is active, each user of $BURST_TOP/answered subscribes to its own
# registration state (sipp/check.log: "held <user>" for a 200, "missing <user>" for a 404);
# then waits for the end.
set -eu
. "$E2E/sipp.sh"
top=$BURST_TOP
touch "$top/B.up"
while [ ! -e "$top/active" ]; do
  [ -e "$top/done" ] && exit 0
  sleep 0.1
done
n=$(wc -l < "$top/answered")
{ echo SEQUENTIAL; sed 's/$/;/' "$top/answered"; } > "$T/answered.csv"
client check 120 -sf "$S/subscribe-check.xml" -inf "$T/answered.csv" -r 100 -m "$n" \
  -recv_timeout 3000 -trace_logs -log_file "$T/check.log" -p 5101 127.0.0.1:5070 || true
touch "$top/B.checked"
while [ ! -e "$top/done" ]; do sleep 0.2; done
