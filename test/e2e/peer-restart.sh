#!/bin/sh
# The peers' process killed and started again while subscribers register: QALM reconnects to
# every peer and goes through each client's start-up exchange again (HA registration, IPC
# authentication, the load distributor's announcements, the sync tables, the shadow table at
# DBRM, the trace manager's registration). The kill falls inside the registrations: some were
# answered before it, some after. Every subscriber ends registered with 200, trying again with a
# new REGISTER as a UE does when a try got no answer or an error. Then an identity
# no subscriber has is refused by the HSS stand-in and leaves no binding row.
set -eu
. "$E2E/sipp.sh"
want="ok ha=registered ipc=authenticated ld=in-service sync=tables dbrm=shadow trcb=answered"
n=20
# The application server of the subscribers' iFC: every third-party REGISTER accepted.
client as 240 -sf "$S/as-accept.xml" -m 1000 -p 5090 &
as=$!
# One subscriber, tried again until a 200 (at most 8 tries).
registerUntil() {
  for try in 1 2 3 4 5 6 7 8; do
    if client "register-$1-$try" 10 -sf "$S/register.xml" -key user "$1" -key alg MD5 \
      -key prid "$1@home.test" -key expires 600 -m 1 -p "$2" 127.0.0.1:5070; then
      echo "$1 $try" >> "$T/registered"
      return 0
    fi
    sleep 1
  done
  echo "$1" >> "$T/unregistered"
  return 1
}
: > "$T/registered"
(
  i=0
  while [ "$i" -lt "$n" ]; do
    registerUntil "load$i" $((5100 + 2 * i)) || true
    i=$((i + 1))
  done
) &
regs=$!

# The peers die while the registrations run, and come back as a new process: once a few
# subscribers are registered (on a busy machine that takes longer than on a quiet one), so that
# some were answered before the kill and some after.
for _ in $(seq 600); do
  [ "$(wc -l < "$T/registered")" -ge 3 ] && break
  sleep 0.1
done
kill -9 "$(cat "$LAB_DIR/peers.pid")"
before=$(wc -l < "$T/registered")
echo "peers killed after $before registrations"
[ "$before" -ge 1 ] || fail "the peers were killed before any registration was answered"
sleep 2
"$LAB_BUILD/sim/lab/labpeers" lab -f "$labIni" -d "$LAB_DIR" \
  < "$LAB_DIR/peers.in" >> "$LAB_DIR/peers.log" 2>&1 &
echo "$!" > "$LAB_DIR/peers.pid"
got=""
for _ in $(seq 900); do
  got=$(ctl status clients 2>/dev/null || true)
  [ "$got" = "$want" ] && break
  sleep 0.1
done
[ "$got" = "$want" ] || fail "clients after the peers' restart: $got, want: $want"
echo "clients again: ${got#ok }"

wait "$regs" || true
[ ! -s "$T/unregistered" ] || fail "never registered: $(tr '\n' ' ' < "$T/unregistered")"
[ "$(wc -l < "$T/registered")" -eq "$n" ] || fail "registered: $(wc -l < "$T/registered") of $n"
# One registration at a time: besides the one under way at the kill, at least one started after
# it, or the kill fell after the registrations.
[ $((n - before)) -ge 2 ] ||
  fail "the kill fell after the registrations: $before of $n answered before it"
retried=$(awk '$2 > 1' "$T/registered" | wc -l)
kill "$as" 2>/dev/null || true
pgrep -x QALM >/dev/null || fail "QALM is not running"

# As an HSS would: an identity of no subscriber is unknown, so no binding.
if client register-nobody 10 -sf "$S/register.xml" -key user nobody -key alg MD5 \
  -key prid nobody@home.test -key expires 600 -m 1 -p 5098 127.0.0.1:5070; then
  fail "an unknown identity registered"
fi
answer=$(grep -m1 '^SIP/2.0 [2-6]' "$T/register-nobody.msg" || true)
[ -n "$answer" ] || fail "no answer to the unknown identity's REGISTER"
case "$answer" in "SIP/2.0 2"*) fail "the unknown identity's REGISTER answered $answer" ;; esac
rows=$(ctl bindings)
! echo "$rows" | grep -q 'nobody@' || fail "a row for the unknown identity: $rows"
echo "peer-restart: $n registered, $before before the kill and $((n - before)) after ($retried tried again), $(echo "$rows" | head -1 | cut -d' ' -f2) rows; unknown identity answered '$answer'"
