#!/bin/sh
# Three passes of a REGISTER flood far above what the lab serves:
#   test/e2e/register-flood.sh <build-dir> <lab-dir>
# The lab has room for 120 bindings and 100 SIP transactions (CSCF_SIP_TRS_MAX), filled first
# by 150 subscribers at 50 a second, so that the flood overloads its capacities and not the
# machine: each pass sends FLOOD_RATE (200) REGISTERs a second for FLOOD_SECONDS (8), of the
# same subscribers in turn each on a new Call-ID, then reads the answers 3 s more; they are
# refused at the full transaction table while the 200s hold it (32 s each), else at the full
# binding table, or served.
# Every refusal must be 503 with Retry-After, QALM's resident size after the third pass within
# 5% of after the first (a refusal keeps no SIP transaction, the table has a maximum), and QALM's
# log must hold at most a handful of overload lines a pass. FLOOD_RATE, FLOOD_SECONDS and
# FLOOD_PASSES change the flood for measurements; the checks stay the same.
# Exit 77 (skipped) when not root or without python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab).
  . "$E2E/sipp.sh"
  pid=$(grep -l -x QALM /proc/[0-9]*/comm | sed 's|^/proc/\([0-9]*\)/comm$|\1|' | head -1)
  [ -n "$pid" ] || fail "no QALM process"
  log=$LAB_DIR/QALM_0.log
  out=$LAB_DIR/flood.out
  : > "$out"
  # Log lines of the overload and of the full transaction table, each pass's own.
  ovld() { grep -a -c -i -E "overload|transaction table|sipTrsUIDGrowNotiFn" "$log" || true; }
  before=$(ovld)
  python3 "$E2E/register-flood.py" --to 127.0.0.1:5070 --users "$FLOOD_USERS" --pid "$pid" \
    --passes "$FLOOD_PASSES" --rate "$FLOOD_RATE" --seconds "$FLOOD_SECONDS" --drain 3 |
    while read -r line; do
      echo "$line" >> "$out"
      case $line in
        pass*) now=$(ovld); echo "$line log-lines $((now - before))"; before=$now ;;
      esac
    done
  cat "$out" | grep '^odd ' | sort | uniq -c | head -5
  grep -q '^pass 1 ' "$out" || fail "the flood tool: $(cat "$out")"
  grep -a -i -E "overload|transaction table|sipTrsUIDGrowNotiFn" "$log" | sed 's/^/qalm: /' | head -20
  checks=$(awk -v passes="$FLOOD_PASSES" '
    $1 == "pass" { refused += $10; bare += $12; other += $14; rss[$2] = $16; n++; if ($2 == 0) filled = $8 }
    END {
      if (n != passes + 1) print "passes reported: " n " of " passes + 1
      if (filled == 0) print "no subscriber registered before the flood"
      if (refused == 0) print "no REGISTER refused: the flood did not overload the lab"
      if (bare > 0) print bare " refusals without Retry-After"
      if (other > 0) print other " answers neither 2xx nor 503"
      if (rss[passes] > rss[1] * 1.05) print "resident size " rss[1] " kB after the first pass, " rss[passes] " kB after the last"
    }' "$out")
  [ -z "$checks" ] || fail "$checks"
  # The overload's lines: at most a handful a pass (one when it starts, a summary every 10 s,
  # one at its end), whatever the number of refusals.
  lines=$(grep -a -c -i -E "overload|transaction table|sipTrsUIDGrowNotiFn" "$log" || true)
  [ "$lines" -le $((5 * FLOOD_PASSES)) ] || fail "$lines overload lines in QALM's log"
  echo "register-flood: $(awk '$1 == "pass" { r += $10 } END { print r }' "$out") refusals, each 503 with Retry-After; resident size flat; $lines overload lines"
  exit 0
fi

. "$here/hosts.sh"
labStart "e2e register-flood" "python3" "$@"

rate=${FLOOD_RATE:-200} seconds=${FLOOD_SECONDS:-8} passes=${FLOOD_PASSES:-3}
# Room for 120 bindings (1.2 x CSCF_BINDING_NUM) and 150 subscribers to fill them; a SIP
# transaction table of at most 100, which the 200s of the fill keep full for 32 s.
loadLab 150 "$dir/flood.lab" "$dir/users.csv"
awk '$1 == "CSCF_BINDING_NUM" { print "CSCF_BINDING_NUM = 100"; print "CSCF_SIP_TRS_MAX = 100"; next }
  { print }' "$dir/flood.lab" > "$dir/flood.ini"

export FLOOD_RATE=$rate FLOOD_SECONDS=$seconds FLOOD_PASSES=$passes FLOOD_USERS=$dir/users.csv
labRun "$dir/flood.ini"
