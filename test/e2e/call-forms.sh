#!/bin/sh
# At -D (LAB_LOG=debug): user1 calls user2 with a reliable ringing, PRACK and BYE, as the call
# scenario's first call, with "sip:a:b@c" forms in its Call-ID, the caller's display name,
# Subject, User-Agent and Organization (call-forms-uac.xml). None is a password: every line of
# QALM's log that carries one in a message's header lines, or as the masker's typed printers
# show a header's value (the dialog's key, the decoder's structure traces too), shows it whole.
# Prints the lines that carry a form and those that lost part of one: none may.
set -eu
. "$E2E/sipp.sh"
asServer
registerCall
client callee 30 -sf "$S/call-uas-prack.xml" -m 1 -p 5082 &
callee=$!
sleep 0.5
must caller 30 -sf "$E2E/call-forms-uac.xml" -m 1 -p 5080 -cid_str 'sip:fmcid:%u-%p@%s' 127.0.0.1:5060
wait "$callee" || fail "callee"
deregister user2 5082
deregister user1 5080
log=$LAB_DIR/QALM_0.log
# Each form by its part before the second colon; a line lost one where anything but the form's
# own text follows that part (a mask, a cut).
carry='sip:fm[a-z]+:'
whole='sip:fmcid:[0-9]+-[0-9]+@|sip:fmname:Home@Work|sip:fmsubj:y@z|sip:fmua:r9@lab|sip:fmorg:A@B'
grep -aE "$carry" "$log" | sed -E "s/$whole//g" | grep -aE "$carry" >"$LAB_DIR/forms-lost" || true
carried=$(grep -acE "$carry" "$log" || true)
lost=$(wc -l <"$LAB_DIR/forms-lost")
echo "call-forms: $(wc -l <"$log") lines, $carried carry a sip:a:b@c form, $lost lost part of one"
[ "$carried" -gt 0 ] || fail "no line carries a form: is the log at -D?"
if [ "$lost" -gt 0 ]; then
  head -5 "$LAB_DIR/forms-lost" >&2
  fail "$lost lines lost part of a sip:a:b@c form"
fi
