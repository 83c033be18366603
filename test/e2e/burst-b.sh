#!/bin/sh
# The standby host of burst.sh (run inside its lab, BURST_TOP the test's run directory): says
# it is up; when told that it is active, each user of $BURST_TOP/answered subscribes to its own
# registration state (sipp/check.msg). A 200 means the binding is held, a 404 that it is not; a
# user whose SUBSCRIBE got neither (sipp gave it up: no answer in time on a busy machine) is
# asked again, up to three more times, more slowly and with a longer wait each time
# (sipp/check-2.msg ...). Leaves in $BURST_TOP: held, refused (404), unanswered (no answer to any
# try) and retried ("<user> <outcome> <tries>" for each user asked again); then waits for the end.
set -eu
. "$E2E/sipp.sh"
. "$E2E/answers.sh"
top=$BURST_TOP
touch "$top/B.up"
while [ ! -e "$top/active" ]; do
  [ -e "$top/done" ] && exit 0
  sleep 0.1
done
: > "$top/held"
: > "$top/refused"
: > "$top/retried"
cp "$top/answered" "$T/ask-1"
try=0
# The first round at the burst's own rate with 3 s for each answer; the others slower, with 6, 12
# and 24 s.
for wait in 3000 6000 12000 24000; do
  try=$((try + 1))
  name=check
  rate=100
  if [ "$try" -gt 1 ]; then
    name=check-$try
    rate=10
  fi
  { echo SEQUENTIAL; sed 's/$/;/' "$T/ask-$try"; } > "$T/$name.csv"
  client "$name" 300 -sf "$S/subscribe-check.xml" -inf "$T/$name.csv" -r "$rate" \
    -m "$(wc -l < "$T/ask-$try")" -recv_timeout "$wait" -trace_logs -log_file "$T/$name.log" \
    -p 5101 127.0.0.1:5070 || true
  answeredWith 200 "$T/$name.msg" > "$T/held-$try"
  answeredWith 404 "$T/$name.msg" > "$T/refused-$try"
  sort -u -o "$top/held" "$top/held" "$T/held-$try"
  sort -u -o "$top/refused" "$top/refused" "$T/refused-$try"
  if [ "$try" -gt 1 ]; then
    sed "s/\$/ held $try/" "$T/held-$try" >> "$top/retried"
    sed "s/\$/ refused $try/" "$T/refused-$try" >> "$top/retried"
  fi
  # The users still without an answer.
  left=$T/ask-$((try + 1))
  sort -u "$T/held-$try" "$T/refused-$try" | comm -23 "$T/ask-$try" - > "$left"
  [ -s "$left" ] || break
done
cp "$left" "$top/unanswered"
sed "s/\$/ unanswered $try/" "$top/unanswered" >> "$top/retried"
sort -o "$top/retried" "$top/retried"
touch "$top/B.checked"
while [ ! -e "$top/done" ]; do sleep 0.2; done
