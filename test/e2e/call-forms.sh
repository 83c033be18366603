#!/bin/sh
# At -D (LAB_LOG=debug): user1 calls user2 with a reliable ringing, PRACK and BYE, as the call
# scenario's first call, with "sip:a:b@c" forms in its Call-ID, the caller's display name,
# Subject, User-Agent and Organization (call-forms-uac.xml). None is a password: every
# line of QALM's log that carries one shows it whole. Prints the lines that carry a form and the
# lines that lost part of one.
set -eu
. "$E2E/sipp.sh"
asServer
registerCall
client callee 30 -sf "$S/call-uas-prack.xml" -m 1 -p 5082 &
callee=$!
sleep 0.5
must caller 30 -sf "$E2E/call-forms-uac.xml" -m 1 -p 5080 -cid_str 'sip:lab:%u-%p@%s' 127.0.0.1:5060
wait "$callee" || fail "callee"
deregister user2 5082
deregister user1 5080
log=$LAB_DIR/QALM_0.log
# Each form by the part before its second colon; a line lost one where anything but the form's
# own text follows that part (a mask, a cut).
carry='sip:(lab|Alice|x|v2|Org):'
whole='sip:lab:[0-9]+-[0-9]+@|sip:Alice:Home@Work|sip:x:y@z|sip:v2:r9@lab|sip:Org:A@B'
carried=$(grep -acE "$carry" "$log" || true)
lost=$(grep -aE "$carry" "$log" | sed -E "s/$whole//g" | grep -acE "$carry" || true)
echo "call-forms: $carried lines carry a sip:a:b@c form, $lost lost part of one"
[ "$carried" -gt 0 ] || fail "no line carries a form: is the log at -D?"
if [ "$lost" -ne 0 ]; then
  grep -aE "$carry" "$log" | sed -E "s/$whole//g" | grep -aE "$carry" | head -5 >&2
  fail "$lost lines lost part of a sip:a:b@c form"
fi
