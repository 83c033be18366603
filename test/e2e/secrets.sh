#!/bin/sh
# No secret reaches a file: user3 registers and de-registers with a password in its contact, a
# digest nonce, response and cnonce, AKA-like ck and ik, and a nextnonce and rspauth; then the
# table of forms of secrets-forms.py (each character a password may hold, any case, blanks and
# folding around "=", cut values, malformed ones) is sent, while QALM logs at the lab's level:
# the operator's (log-level.ini), every level with message dumps, hex dumps of the socket reads
# and writes and structure traces (log-debug.ini), or its built-in level (no log-level file).
# Not one of the values, nor a part of one, is in any file of the lab directory but the database
# hosts' own, as text or in a hex dump; labpeers shows the contact with its password masked, and
# the binding row keeps the contact as registered.
set -eu
. "$E2E/sipp.sh"
# Each value holds the mark "Qx7S3cr3t" and a tail of its own: a part of one shown is found too.
mark=Qx7S3cr3t
pw=PwQx7S3cr3tPwTail
nonce=NcQx7S3cr3tNonceTail
resp=RsQx7S3cr3tRespTail
cnonce=CnQx7S3cr3tCnonceTail
ck=CkQx7S3cr3tCkKeyTail
ik=IkQx7S3cr3tIkKeyTail
nextnonce=NxQx7S3cr3tNextTail
rspauth=RaQx7S3cr3tRspauthTail
secrets="$pw $nonce $resp $cnonce $ck $ik $nextnonce $rspauth"
# The mark escaped as a URI may write it (secrets-forms.py's wholly escaped password).
parts="Qx7S3 S3cr3t %51%78%37%53 PwTail NonceTail RespTail CkKeyTail IkKeyTail NextTail RspauthTail"
# ... the digits of secrets-forms.py's passwords of digits alone, and its Basic tokens too short
# to hold the mark.
parts="$parts 908172635 807162534 706152433 $(seq -f 'Zb7Q%02g' 0 7)"
# The user agent's own record of what it sent is not the lab's: sipp traces errors only.
agent() {
  timeout 15 sipp -sf "$E2E/secrets-register.xml" -key user user3 -key pw "$pw" -key nonce "$nonce" \
    -key resp "$resp" -key cnonce "$cnonce" -key ck "$ck" -key ik "$ik" -key nextnonce "$nextnonce" \
    -key rspauth "$rspauth" -key expires "$2" -m 1 -p 5080 -nostdin -timeout 15 \
    -trace_err -error_file "$T/$1.err" 127.0.0.1:5070 >"$T/$1.out" 2>&1 || fail "$1 (sipp $?)"
  echo "$1: passed"
}
agent register 600

# The binding row holds the contact as it was registered, password and all.
contact="sip:user3:$pw@127.0.0.1:5080"
# The row is written by the database writer after the 200: a loaded machine takes a while.
held=""
for _ in $(seq 100); do
  [ -z "${LAB_PG:-}" ] || break
  held=""
  for db in $(find "$LAB_DIR/db" -type f -name '*.db' 2>/dev/null); do
    held="$held$(sqlite3 "$db" "SELECT canContact FROM TBL_REG_BINDING_1" 2>/dev/null || true)"
  done
  echo "$held" | grep -qF "$contact" && break
  sleep 0.1
done
[ -n "${LAB_PG:-}" ] || echo "$held" | grep -qF "$contact" || fail "no binding row with $contact: $held"
rows=$(ctl bindings)
echo "$rows" | grep -qi " canContact=sip:user3:\*\*\*@127.0.0.1:5080 " ||
  fail "labpeers bindings does not show the contact with its password masked: $rows"
agent deregister 0
[ "$(ctl bindings)" = "ok 0 rows" ] || fail "rows after de-registration: $(ctl bindings)"

# The forms, each answered or refused unread; QALM goes on serving (a REGISTER after them).
# At the operator's level the malformed ones are sent again, each as the first decode failure of
# an outage, the one that writes its line there.
outage=""
[ "$(basename "${QEL_LOG_LEVEL:-}")" != log-level.ini ] || outage=--outage
python3 "$E2E/secrets-forms.py" "$mark" 127.0.0.1:5070 $outage >"$T/forms" ||
  fail "the forms (python3 $?)"
cat "$T/forms"
# Each form reached the code it probes: none is the overload control's 503.
if grep ": SIP/2.0 503 " "$T/forms" >"$T/forms-503"; then
  fail "$(wc -l <"$T/forms-503") forms refused 503 (first: $(head -1 "$T/forms-503"))"
fi
# A comma inside <...> separates nothing: a contact whose password holds one is registered.
for f in "password with ','" "password of digits before a comma"; do
  grep -q "^$f \[values [0-9-]*\]: SIP/2.0 200 " "$T/forms" || fail "$f: not 200"
done
agent after-forms 0

# Below the operator's level the log has what a search for a fault needs: message dumps, hex
# dumps of the socket bytes, structure traces, each with the secrets masked.
log=$LAB_DIR/QALM_0.log
if [ "$(basename "$QEL_LOG_LEVEL")" != log-level.ini ]; then
  for what in 'Hex Len (' '###Trace' 'nonce="\*\*\*"' 'userInfo(user3:\*\*\*)' 'RSPAUTH=\*\*\*'; do
    # The log may have been rotated under the forms: its earlier part is in .old.
    cat "$log".old* "$log" 2>/dev/null | grep -aq "$what" || fail "no $what in QALM's log"
  done
fi

# The masker changes nothing but secrets: a dialog's local target and an application server's
# address keep their port, a Via branch and a tag stay whole.
# (A host has a dot here; user3's own passwords cut before their '@' are masked.)
over='sips?:[A-Za-z0-9-]+\.[A-Za-z0-9.-]+:\*|branch=\*|tag=\*|z9hG4bK\*'
if [ -f "$log" ] && cat "$log".old* "$log" 2>/dev/null | grep -aE "$over" >"$T/over-masked"; then
  head -5 "$T/over-masked"
  over="$(wc -l <"$T/over-masked") lines of QALM's log mask a port, a branch or a tag"
else
  over=""
fi

# Every file the lab wrote, but the database hosts' (which hold the contact as registered):
# none holds a value or a part of one, in the clear or as the hex digits of a dump or a trace.
python3 "$E2E/secrets-scan.py" --forms "$T/forms" "$LAB_DIR" "$mark" $parts || fail "secrets in the lab's files${over:+; $over}"
[ -z "$over" ] || fail "$over"
echo "secrets: the lab's files hold none of the $(echo "$secrets" | wc -w) values nor of the forms'"
