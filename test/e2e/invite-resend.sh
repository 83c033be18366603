#!/bin/sh
# The overload control at 2 calls a second (LAB_OVERLOAD): INVITEs of user3 to user4 (who answers
# 486) each sent again unchanged 0.5 s and 1.5 s after its first copy. One INVITE refused 503 at
# once is refused again at each copy, the third one too, when the limit has room again: a copy
# of an INVITE refused is never taken as a new call, the callee never sees it, and it writes no
# charging record (refused by the overload control, it is not charged). Then 1,000 INVITEs a
# second for 20 s so: every call context's records are one ATTEMPT closed by exactly one CANCEL
# or STOP, and no INVITE has more contexts than its two sides.
set -eu
. "$E2E/sipp.sh"
registerFloodCall
peers=$LAB_DIR/peers.log
rate=${INVITE_RESEND_RATE:-1000}
seconds=${INVITE_RESEND_SECONDS:-20}

# balance <icid prefix> <name>: the records of the INVITEs whose ICID begins so, by context:
# "ctx <n> unbalanced <n> attempts <n> closes <n> icids <n> over2 <n>" (over2: ICIDs with more
# than two contexts).
balance() {
  sed -n "s/^cdr ticket [0-9]* \([A-Z]*\) ctx \(0x[0-9a-f]*\) .* icid \($1[0-9]*\)\$/\1 \2 \3/p" \
    "$peers" | awk '
      { icid[$2] = $3 }
      $1 == "ATTEMPT" { a[$2]++ }
      $1 == "CANCEL" || $1 == "STOP" { c[$2]++ }
      END {
        for (x in icid) { n++; if (a[x] != 1 || c[x] != 1) bad++; at += a[x]; cl += c[x]; per[icid[x]]++ }
        for (i in per) { ids++; if (per[i] > 2) over++ }
        printf "ctx %d unbalanced %d attempts %d closes %d icids %d over2 %d\n", n, bad, at, cl, ids, over
      }'
}
check() {
  set -- $1
  [ "$4" -eq 0 ] || fail "$name: $4 call contexts whose records do not balance ($*)"
  [ "${12}" -eq 0 ] || fail "$name: ${12} INVITEs charged in more contexts than their two sides ($*)"
}

out=$T/invite-resend-single.out
python3 "$E2E/invite-resend.py" --single > "$out" || fail "the resend tool: $(cat "$out")"
sed 's/^/invite-resend single: /' "$out"
sleep 1
icid=$(awk '$1 == "test-icid" { print $2 }' "$out")
finals=$(awk '$1 == "test-icid" { $1 = $2 = $3 = ""; print }' "$out" | xargs)
reached=$(awk '$1 == "reached-callee" { print $4 }' "$out")
recs=$(grep "^cdr .* icid $icid\$" "$peers" | awk '{ printf " %s", $4 }')
echo "invite-resend single: the INVITE's finals: $finals; its records:$recs"
name=single
[ "$reached" -eq 0 ] || fail "single: a copy of the refused INVITE reached the callee"
[ "$finals" = "503 503 503" ] || fail "single: each copy not refused 503: $finals"
[ -z "$recs" ] || fail "single: records$recs for an INVITE the overload control refused"
check "$(balance "$(awk '$1 == "icid-prefix" { print $2 }' "$out")")"

out=$T/invite-resend-flood.out
python3 "$E2E/invite-resend.py" --rate "$rate" --seconds "$seconds" > "$out" ||
  fail "the resend tool: $(cat "$out")"
sed 's/^/invite-resend flood: /' "$out"
sleep 2
name=flood
got=$(balance "$(awk '$1 == "icid-prefix" { print $2 }' "$out")")
echo "invite-resend flood: $rate a second for $seconds s, each sent 3 times: $got"
check "$got"
deregister user4 5088
deregister user3 5086
