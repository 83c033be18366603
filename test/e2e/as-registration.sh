#!/bin/sh
# Scenario 3: the user's REGISTER iFCs send the application server (a sipp UAS) a third-party
# REGISTER on registration (CSeq 1) and on de-registration (CSeq 2, Expires 0, same Call-ID),
# from the S-CSCF with the binding's id as its tag, for the user, with the S-CSCF's Contact
# (sipp checks each).
set -eu
. "$E2E/sipp.sh"
asServer 30 1
register user1 5080
# The third-party REGISTER's From tag is the binding's id.
id=$(ctl bindings | awk '/ aor=sip:user1@home.test / { for (i = 1; i <= NF; i++) if ($i ~ /^bindId=/) print substr($i, 8) }')
tag=$(grep -m1 '^From:' "$T/as.msg" | sed 's/.*;tag=//' | tr -d '\r')
[ -n "$id" ] && [ "$(printf '%x' "$id")" = "$tag" ] || fail "From tag $tag, binding id $id"
deregister user1 5080
wait "$as" || fail "the application server's REGISTERs (sipp $?)"
echo "as: both third-party REGISTERs taken"
