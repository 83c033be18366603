#!/bin/sh
# Scenario 2: REGISTER without a challenge at the S-CSCF (the private identity in the
# Authorization; user1's a digest, user2's AKA): server assignment at VEVE, 200 with
# Service-Route and P-Associated-URI (sipp checks both), the binding row, the records at VARA;
# user3, without any iFC, registered all the same; de-registration removes the rows.
set -eu
. "$E2E/sipp.sh"
asServer 40 2
# The configuration library is opened at the start only: no REGISTER (nor the routing query
# its third-party REGISTER makes) opens it again, which would write a CRI line
# (docs/OPERATIONS.md).
opens() { grep -c ' CRI \[SETUP\]\[scfgOpen\]SCFG Lib is already opened!!$' "$LAB_DIR/QALM_0.log"; }
opened=$(opens)
register user1 5080
register user2 5082 AKAv1-MD5
# user3's profile has no iFC: its registration goes on when the iFC run ends without a match.
register user3 5084
[ "$(opens)" -eq "$opened" ] || fail "configuration opens: $opened before the REGISTERs, $(opens) after"
counts=$(ctl counts)
echo "$counts" | grep -q " veve 3 " || fail "server assignments at VEVE: $counts"
rows=$(ctl bindings)
echo "$rows" | head -1 | grep -qx "ok 3 rows" || fail "binding rows: $rows"
# Column names as the database gives them: PostgreSQL folds them to lower case.
echo "$rows" | grep -qi " canContact=sip:user1@127.0.0.1:5080 aor=sip:user1@home.test " || fail "user1's row: $rows"
echo "$rows" | grep -qi " canContact=sip:user2@127.0.0.1:5082 aor=sip:user2@home.test " || fail "user2's row: $rows"
# Digest state and authentication vectors are never shown.
! echo "$rows" | grep -Eiq " (nonce|opaque|multiAuthInfo)=[^*-]" || fail "a secret shown: $rows"
[ "$(grep -c '^cdr .* sip 200 ' "$LAB_DIR/peers.log")" -ge 2 ] || fail "no records at VARA"
deregister user1 5080
deregister user2 5082
deregister user3 5084
rows=$(ctl bindings)
[ "$rows" = "ok 0 rows" ] || fail "rows after de-registration: $rows"
wait "$as" || fail "the application server's REGISTERs"
! grep -q '^To:.*user3@' "$T/as.msg" || fail "a third-party REGISTER for user3, who has no iFC"
# The PostgreSQL server's administrator password (which .ci/run exports) reaches no process of
# the lab: its /proc is the lab's own.
held=""
for e in /proc/[0-9]*/environ; do
  if { tr '\0' '\n' < "$e"; } 2>/dev/null | grep -q '^QALM_PG_ADMIN_PASSWD='; then
    held="$held ${e%/environ}"
  fi
done
[ -z "$held" ] || fail "the administrator password in the environment of$held"
echo "registration: rows written and removed, $(grep -c '^cdr ' "$LAB_DIR/peers.log") records at VARA"
