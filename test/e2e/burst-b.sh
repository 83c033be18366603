#!/bin/sh
# The standby host of burst.sh (run inside its lab, BURST_TOP the test's run directory): says
# it is up; when told that it is active, each user of $BURST_TOP/answered subscribes to its own
# registration state (sipp/check.msg). A 200 means the binding is held, a 404 that it is not; a
# user whose SUBSCRIBE got neither (sipp gave it up: no answer in time on a busy machine) is
# asked again, up to three more times, more slowly and with a longer wait each time
# (sipp/check-2.msg ...). Leaves in $BURST_TOP: held, refused (404), unanswered (no answer to any
# try) and retried ("<user> <outcome> <tries>" for each user asked again); with BURST_NEW,
# registers its users once told; then waits for the end.
# Told to probe first ($BURST_TOP/probe: "options" or "subscribe"), it sends one request every
# half second until told to stop ("probed"): an OPTIONS, or by turns the reg-event SUBSCRIBE and
# the REGISTER of the next answered user; the status of each answer, or "none" when none came
# within a second, a line of sipp/probe.log.
set -eu
. "$E2E/sipp.sh"
. "$E2E/answers.sh"
top=$BURST_TOP
touch "$top/B.up"
while [ ! -e "$top/probe" ] && [ ! -e "$top/active" ]; do
  [ -e "$top/done" ] && exit 0
  sleep 0.1
done
if [ -e "$top/probe" ]; then
  : > "$T/probe.log"
  i=0
  while [ ! -e "$top/probed" ]; do
    rm -f "$T/probe.msg"
    if [ "$(cat "$top/probe")" = options ]; then
      client probe 5 -sf "$E2E/options.xml" -m 1 -recv_timeout 1000 -p 5102 127.0.0.1:5070 || true
    else
      user=$(sed -n "$((i / 2 % $(wc -l < "$top/answered") + 1))p" "$top/answered")
      if [ $((i % 2)) -eq 0 ]; then
        printf 'SEQUENTIAL\n%s;\n' "$user" > "$T/probe.csv"
        client probe 5 -sf "$S/subscribe-check.xml" -inf "$T/probe.csv" -m 1 -recv_timeout 1000 \
          -p 5102 127.0.0.1:5070 || true
      else
        client probe 5 -sf "$S/register.xml" -key user "$user" -key alg MD5 \
          -key prid "$user@home.test" -key expires 600 -m 1 -recv_timeout 1000 -p 5102 \
          127.0.0.1:5070 || true
      fi
    fi
    [ -f "$T/probe.msg" ] || : > "$T/probe.msg"
    # The status line of the first answer received.
    awk '/message received/ { r = 1; next } r && /^SIP\/2.0 / { print $2; found = 1; exit }
      END { if (!found) print "none" }' "$T/probe.msg" >> "$T/probe.log"
    i=$((i + 1))
    sleep 0.5
  done
  touch "$top/B.probed"
fi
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
# Told to ($BURST_TOP/register-new), registers the users of $BURST_NEW at 50 a second
# (sipp/new.msg).
if [ -n "${BURST_NEW:-}" ]; then
  while [ ! -e "$top/register-new" ] && [ ! -e "$top/done" ]; do sleep 0.1; done
  if [ -e "$top/register-new" ]; then
    client new 120 -sf "$S/register-burst.xml" -inf "$BURST_NEW" -r 50 \
      -m "$(($(wc -l < "$BURST_NEW") - 1))" -recv_timeout 3000 -trace_logs -p 5103 \
      127.0.0.1:5070 || true
    touch "$top/B.registered"
  fi
fi
while [ ! -e "$top/done" ]; do sleep 0.2; done
