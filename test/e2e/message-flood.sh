#!/bin/sh
# One user's MESSAGEs to another above what the transaction table holds:
#   test/e2e/message-flood.sh <build-dir> <lab-dir>
# load0 sets up 10 calls to load1; then user3 sends 70 MESSAGEs a second to user4 for 20 s on a
# lab whose transaction table holds at most 400 (CSCF_SIP_TRS_MAX), while load0 ends its calls
# one by one (BYE every 2 s) and tries a new call every second. No one may be answered 500: a
# request the stack refuses, and one taken and then not sent on for want of a client
# transaction, get 503 with Retry-After; every BYE answered within 5 s. FLOOD_RATE and FLOOD_SECONDS change the run for measurements; the checks
# stay the same.
# Exit 77 (skipped) when not root or without python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab).
  . "$E2E/sipp.sh"
  register user3 5084
  register user4 5086
  registerLoadCall
  out=$LAB_DIR/message-flood.out
  python3 "$E2E/message-flood.py" --to 127.0.0.1:5060 --rate "$FLOOD_RATE" \
    --seconds "$FLOOD_SECONDS" > "$out" || fail "the flood client: $(cat "$out")"
  cat "$out"
  grep -a -i "transaction table full" "$LAB_DIR/QALM_0.log" | sed 's/^/qalm: /' | head -5
  checks=$(awk '
    $2 == "sent" {
      seen[$1] = 1
      if ($9 != 0) print $1 ": " $9 " answers 503 without Retry-After"
      for (i = 13; i <= NF; i++) {
        split($i, c, ":")
        if (c[1] == "503") refused += c[2]
        else if (c[1] !~ /^2/) print $1 ": " c[2] " answered " c[1]
      }
      if ($1 == "MESSAGE" && $7 != 0) print $7 " MESSAGEs unanswered"
      if ($1 == "BYE" && ($7 != 0 || $11 != 0)) print $7 " BYEs unanswered, " $11 " answered after 5 s"
    }
    END {
      if (!seen["MESSAGE"] || !seen["BYE"]) print "no result lines"
      if (refused == 0) print "nothing refused: the flood did not fill the table"
    }' "$out")
  [ -z "$checks" ] || fail "$checks"
  echo "message-flood: no 500; every refusal 503 with Retry-After; every BYE answered"
  exit 0
fi

. "$here/hosts.sh"
labStart "e2e message-flood" "python3 sipp" "$@"
# The table full within seconds of the flood: at most 400 transactions.
awk '$1 == "CSCF_SIP_TRS_MAX" { next }
  { print }
  $1 == "CSCF_CALL_CPS" { print "CSCF_SIP_TRS_MAX = 400" }' "$labIni" > "$dir/flood.ini"
export FLOOD_RATE=${FLOOD_RATE:-70} FLOOD_SECONDS=${FLOOD_SECONDS:-20}
labRun "$dir/flood.ini"
