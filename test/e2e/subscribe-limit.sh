#!/bin/sh
# A user past its reg-event subscriptions:
#   test/e2e/subscribe-limit.sh <build-dir> <lab-dir>
# user3 holds its 5 subscriptions, then sends one SUBSCRIBE past the limit 3 times (its answer
# taken for lost): each must be answered 403 and no charging record written (a refusal of the
# intake, as the limit is, is not charged). Then it sends
# 1,000 new SUBSCRIBEs at 200 a second. Each must
# be answered "403" with a reason naming the limit, none 500 (a limit reached is no fault of
# QALM's), and no refusal may keep its transaction: the lab's transaction table is sized small
# (CSCF_CALL_CPS 1, CSCF_SIP_TRS_MAX 600), so that refusals kept 32 s each would grow it and fill
# it; its log must gain no growth line and no full-table line. LIMIT_COUNT and LIMIT_RATE change
# the run for measurements; the checks stay the same.
# Exit 77 (skipped) when not root or without python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab).
  . "$E2E/sipp.sh"
  log=$LAB_DIR/QALM_0.log
  table() { grep -a -E "sipTrsUIDGrowNotiFn\]|transaction table full" "$log" || true; }
  before=$(table | wc -l)
  out=$LAB_DIR/subscribe-limit.out
  python3 "$E2E/subscribe-limit.py" --to 127.0.0.1:5070 --user user3 --count "$LIMIT_COUNT" \
    --rate "$LIMIT_RATE" --repeat 3 --records "$LAB_DIR/peers.log" > "$out" ||
    fail "the SUBSCRIBE client: $(cat "$out")"
  cat "$out"
  grown=$(($(table | wc -l) - before))
  table | sed 's/^/qalm: /' | head -10
  checks=$(awk -v count="$LIMIT_COUNT" -v grown="$grown" '
    $1 == "past-limit" {
      seen = 1
      if ($7 != 0) print $7 " SUBSCRIBEs unanswered"
      for (i = 9; i <= NF; i++) { split($i, c, ":"); if (c[1] != "403") print c[2] " answered " c[1] }
    }
    $1 == "reason" && $3 == "403" && $0 !~ /[Ll]imit/ { print "403 without the limit named: " $0 }
    $1 == "repeat" {
      again = 1
      if ($5 != 3 || $7 != "403:3") print "one SUBSCRIBE sent 3 times: " $0 " (3 answers 403 wanted)"
      if ($9 != 0) print "one SUBSCRIBE sent 3 times: " $9 " charging records (none wanted)"
    }
    END {
      if (!seen) print "no result line"
      if (!again) print "no repeat line"
      if (grown != 0) print grown " growth or full-table lines in QALM'"'"'s log"
    }' "$out")
  [ -z "$checks" ] || fail "$checks"
  echo "subscribe-limit: one SUBSCRIBE past the limit sent 3 times, 3 answers 403 and no charging record; $LIMIT_COUNT SUBSCRIBEs past the limit, each 403 naming it; the transaction table did not grow"
  exit 0
fi

. "$here/hosts.sh"
labStart "e2e subscribe-limit" "python3" "$@"
# A transaction table of a few hundred records (96 for each call a second and refresh share),
# at most 600.
awk '$1 == "CSCF_CALL_CPS" { print "CSCF_CALL_CPS = 1"; print "CSCF_SIP_TRS_MAX = 600"; next }
  $1 == "CSCF_SIP_TRS_MAX" { next }
  { print }' "$labIni" > "$dir/limit.ini"
export LIMIT_COUNT=${LIMIT_COUNT:-1000} LIMIT_RATE=${LIMIT_RATE:-200}
labRun "$dir/limit.ini"
