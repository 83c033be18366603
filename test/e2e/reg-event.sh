#!/bin/sh
# Scenario 4: SUBSCRIBE to reg. The first subscription sees its contact active (the 200 and the
# NOTIFY may cross) and ends when the subscriber unsubscribes; the second sees the user's
# de-registration end it with the registration terminated (sipp checks each). Every NOTIFY's
# state and body, with ids and expiry times masked, must match the golden file, and the
# reginfo versions of each subscription must run 0, 1, 2 ... in the order received.
set -eu
. "$E2E/sipp.sh"
asServer 40 1
# Waits until the trace of client $1 holds $2 NOTIFYs.
notifies() {
  for _ in $(seq 50); do
    n=$(grep -c '^NOTIFY' "$T/$1.msg" 2>/dev/null || true)
    [ "${n:-0}" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "$1: fewer than $2 NOTIFYs"
}
register user1 5080
client subscribe-user1 30 -sf "$S/subscribe-unsub.xml" -key user user1 -m 1 -p 5081 127.0.0.1:5070 &
subs=$!
notifies subscribe-user1 1
wait "$subs" || fail "subscription ended by the subscriber (sipp $?)"
echo "reg-event: active on subscription, ended by unsubscribing"

client subscribe2-user1 30 -sf "$S/subscribe-reg.xml" -key user user1 -m 1 -p 5083 127.0.0.1:5070 &
subs=$!
notifies subscribe2-user1 1
deregister user1 5080
wait "$subs" || fail "subscription ended by de-registration (sipp $?)"
wait "$as" || fail "the application server's REGISTERs"
echo "reg-event: terminated on de-registration"

# Each NOTIFY received: its Subscription-State and body, ids and times masked; the version stays.
bodies() {
  for c in subscribe-user1 subscribe2-user1; do
    awk -v c="$c" '/^-----/ { body = 0; want = 0 }
      /^NOTIFY / { want = 1; print "== " c; next }
      want && /^Subscription-State:/ { print }
      want && /^<\?xml/ { body = 1 }
      body && NF { print }' "$T/$c.msg"
  done | tr -d '\r' | sed -E '/^<\?xml/!s/ id="[^"]*"/ id="-"/g; s/expires(=|=")[0-9]+/expires\1-/g'
}
bodies > "$T/notify-bodies"
# The versions of one subscription, in the order its NOTIFYs came: 0, 1, 2 ...
for c in subscribe-user1 subscribe2-user1; do
  got=$(sed -n 's/^<reginfo .* version="\([0-9]*\)".*/\1/p' "$T/$c.msg" | tr '\n' ' ')
  want=$(seq 0 $(($(echo "$got" | wc -w) - 1)) | tr '\n' ' ')
  [ -n "$got" ] && [ "$got" = "$want" ] || fail "$c: reginfo versions '$got', not '$want'"
  echo "reg-event: $c versions $got"
done
diff -u "$E2E/golden/reg-event-notify.txt" "$T/notify-bodies" >&2 ||
  fail "NOTIFY bodies differ from test/e2e/golden/reg-event-notify.txt"
echo "reg-event: $(grep -c '^== ' "$T/notify-bodies") NOTIFY bodies as the golden file"
