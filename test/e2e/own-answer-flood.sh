#!/bin/sh
# Floods of the requests QALM answers itself, one kind after the other, beside legitimate users:
#   test/e2e/own-answer-flood.sh <build-dir> <lab-dir>
# On the lab as it ships (overload control on), user3 sends OWN_FLOOD_RATE (1000) requests a
# second for OWN_FLOOD_SECONDS (20) of each kind of test/e2e/own-answer-flood.py (OWN_FLOOD_KINDS,
# all by default): OPTIONS to QALM, OPTIONS, MESSAGE and SUBSCRIBE to an unregistered and to an
# unknown user (on the terminating side, and through user3's own originating side; a MESSAGE
# to an unregistered user through an application server that proxies it back; a SUBSCRIBE to
# the registration state of an unregistered, an unknown and another user), REGISTERs of
# user3 each with a new private identity, and on one Call-ID with CSeq rising (refreshes), and
# refreshes of user3's subscription to its own registration state. Meanwhile load1 calls load2
# every half second and
# load0 registers every second. For each kind: every legitimate call and REGISTER answered 200
# (and every BYE; during the REGISTER flood too, the flooding user held to its share of the
# REGISTER limit), the transaction table never full, the Cx requests at most the legitimate
# REGISTERs' and the REGISTER limit's a second, no charging record for a flood request QALM
# refused (only the users' and those of the flood's REGISTERs answered 2xx).
# Prints a line a kind with the most transactions the table held from its start until the table
# drained after it (the stack's lines every 10 s at LOG_MIN, which the lab's log level has here:
# each kind starts just after one and ends at the first after its flood that finds the table
# back to what it held before the first kind, so each kind's peak is its own) and its maximum,
# the Cx requests and the charging records the kind cost; the peak must stay below the maximum,
# and the table must drain within 60 s of the flood (its records and the users' last ones 32 s).
# Exit 77 (skipped) when not root or without python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab).
  . "$E2E/sipp.sh"
  register user3 5086
  # The REGISTER limit: the operator's when set, else the other.
  rps=$(labValue overload limits | awk '{ print ($3 != 0 ? $3 : $4) }')
  # Each kind's peak its own: a kind starts just after one of the stack's table lines and ends
  # with the first line after its flood that finds the table drained (held back to what it held
  # before the first kind), so no line's peak spans two kinds. The flood's records and the
  # users' last ones are gone 32 s after them.
  n=$(tableLines | wc -l) until=$(($(date +%s) + 15))
  while [ "$(tableLines | wc -l)" -le "$n" ]; do
    [ "$(date +%s)" -lt "$until" ] || fail "no line of the transaction table in 15 s"
    sleep 0.2
  done
  drained=$(($(tableLines | awk 'END { print $1 }') + 16))
  for kind in $OWN_FLOOD_KINDS; do
    cx0=$(peerCount veve) cdr0=$(peerCount vara) full0=$(tableFull)
    start=$(tableLines | wc -l)
    out=$T/own-answer-flood-$kind.out
    python3 "$E2E/own-answer-flood.py" --kind "$kind" --rate "$OWN_FLOOD_RATE" \
      --seconds "$OWN_FLOOD_SECONDS" --trace "$T/own-answer-flood-$kind.legit" > "$out" ||
      fail "the flood tool ($kind): $(cat "$out")"
    cx=$(($(peerCount veve) - cx0)) cdr=$(($(peerCount vara) - cdr0)) fulls=$(($(tableFull) - full0))
    # The first line after the flood counts its last seconds; the kind ends at a drained one.
    after=$(tableLines | wc -l) until=$(($(date +%s) + 60)) end=
    while [ -z "$end" ]; do
      end=$(tableLines | drainedAt "$after" "$drained")
      [ -n "$end" ] || [ "$(date +%s)" -lt "$until" ] ||
        fail "$kind: the transaction table not drained 60 s after the flood (held $(tableLines | awk 'END { print $1 }'), before $((drained - 16)))"
      [ -n "$end" ] || sleep 0.5
    done
    set -- $(tableLines | windowPeak "$start" "$end")
    pk=${1:-} max=${2:-0}
    echo "own-answer-flood: $(tr '\n' ' ' < "$out")table-peak ${pk:-unknown} of $max cx $cx cdr $cdr full-lines $fulls"
    checks=$(awk -v kind="$kind" -v cx="$cx" -v cdr="$cdr" -v fulls="$fulls" -v rps="$rps" \
      -v secs="$OWN_FLOOD_SECONDS" -v peak="${pk:--1}" -v max="$max" '
      $1 == "flood" {
        sent = $4; answered = $6
        # Of the flood only a REGISTER or a refresh answered 2xx is charged.
        for (i = 8; i <= NF; i++)
          if (kind ~ /^(register-|subscribe-reg-refresh)/ && $i ~ /^2[0-9][0-9]:/) {
            split($i, f, ":"); served += f[2]
          }
      }
      $1 == "legit" {
        seen = 1
        if ($5 != $3) print kind ": " $3 - $5 " of " $3 " calls not answered 200"
        if ($7 != $5) print kind ": " $5 - $7 " BYEs not answered 200"
        if ($11 != $9) print kind ": " $9 - $11 " of " $9 " REGISTERs not answered 200"
        if ($13 != "-") print kind ": legitimate requests answered " $13
        regs = $9; legit = 6 * $3 + $9 + $15
      }
      END {
        if (!seen || sent == 0) print kind ": no result lines"
        if (fulls > 0) print kind ": the transaction table filled"
        if (peak < 0 || max == 0) print kind ": no peak of the transaction table in the log"
        else if (peak >= max) print kind ": the transaction table at its maximum (" peak ")"
        if (cx > regs + rps * (secs + 4)) print kind ": " cx " Cx requests"
        # One state'"'"'s SUBSCRIBEs are served at most its share a second: an eighth of the
        # REGISTER limit, at least the 5 subscriptions an identity may hold.
        share = int(rps / 8) > 5 ? int(rps / 8) : 5
        if (kind == "subscribe-reg-refresh" && served > share * (secs + 2))
          print kind ": " served " refreshes served (a share of " share " a second)"
        # A call writes its ATTEMPT, START and STOP on both sides, a REGISTER one record; no
        # refusal of the flood writes one (32: the records of the registration of user3 and of
        # the last requests of the users, which may fall in the count of a kind).
        if (cdr > legit + served + 32)
          print kind ": " cdr " charging records (the users " legit ", the flood served " served + 0 ")"
      }' "$out")
    [ -z "$checks" ] || fail "$checks"
  done
  deregister user3 5086
  echo "own-answer-flood: every kind beside legitimate users served; the table never full"
  exit 0
fi

. "$here/hosts.sh"
labStart "e2e own-answer-flood" "python3 sipp" "$@"
# A MESSAGE iFC to as1 after the REGISTER iFCs (user1 and user2 have them; user3 and user4 are
# plain): message-as-unreg goes through the application server.
awk '{ print } $1 == "ifc" && $5 == "REGISTER" && $6 == "de" { print "ifc = as1 2 MESSAGE" }' \
  "$labIni" > "$dir/own-answer-flood.ini"
grep -q '^ifc = as1 2 MESSAGE$' "$dir/own-answer-flood.ini" ||
  { echo "e2e own-answer-flood: no iFC line to follow in lab.ini" >&2; exit 2; }
# The operator's log level and LOG_MIN, for the stack's peak lines, in files as large as the log
# allows (100 MB), of which the checks read the ones rotated away too; every module but the
# application's: at LOG_MIN the call model writes 5 to 13 lines a flood request (13,000 a second,
# an eighth of QALM's time, which held the users' requests for seconds behind the flood).
if [ -z "${QEL_LOG_LEVEL:-}" ] && [ "${LAB_LOG:-}" != debug ]; then
  sed -e 's/^loglevel: .*/loglevel: LOG_WARN LOG_MIN LOG_MAJ LOG_CRIT/' \
    -e 's/^logsize: .*/logsize: 100000000/' "$here/../../sim/lab/log-level.ini" > "$dir/log-level.ini"
  {
    printf 'procmask: LIBBK LIBHA LIBPS LIBAP LIBIPCA LIBXML LIBPD LIBNCFG LIBOAMA LIBOAMM LIBCSM'
    echo ' LIBCFG LIBPSM LIBGS LIBCTF LIBDBIF LIBPDNS LIBXDI LIBMMS LIBCE'
  } >> "$dir/log-level.ini"
  grep -q '^loglevel: LOG_WARN LOG_MIN' "$dir/log-level.ini" ||
    { echo "e2e own-answer-flood: no loglevel line in sim/lab/log-level.ini" >&2; exit 2; }
  export QEL_LOG_LEVEL=$dir/log-level.ini
fi
export OWN_FLOOD_RATE=${OWN_FLOOD_RATE:-1000} OWN_FLOOD_SECONDS=${OWN_FLOOD_SECONDS:-20}
export OWN_FLOOD_KINDS=${OWN_FLOOD_KINDS:-"options-qalm options-unreg options-unknown message-unreg message-unknown subscribe-unreg subscribe-unknown register-prid register-refresh message-orig-unreg message-orig-unknown options-orig-unreg options-orig-unknown subscribe-orig-unreg subscribe-orig-unknown message-as-unreg"}
labRun "$dir/own-answer-flood.ini"
