#!/bin/sh
# NOTIFYs that match nothing at 1,000 a second for 20 s to QALM's terminating side, from one
# sender, on the lab as it ships:
#   test/e2e/notify-flood.sh <build-dir> <lab-dir>
# Meanwhile and 6 s after, user3 registers again and load0 calls load1 every 0.5 s; five calls
# set up before the flood are ended by load0's BYE during it. Each of those REGISTERs, INVITEs
# and BYEs must be answered 2xx, the callee of each of the five must get its BYE and the
# charging STOP of each must be written (test/e2e/notify-flood.py). A refusal holds no record
# past its answer, so the flood's answers cannot take the room the others need. FLOOD_RATE and
# FLOOD_SECONDS change the run for measurements; the checks stay the same.
# Exit 77 (skipped) when not root or without python3 or sipp.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab).
  . "$E2E/sipp.sh"
  registerLoadCall
  log=$LAB_DIR/QALM_0.log
  table() { grep -a -E "sipTrsUIDGrowNotiFn\]|transaction table full" "$log" || true; }
  before=$(table | wc -l)
  out=$LAB_DIR/notify-flood.out
  st=0
  python3 "$E2E/notify-flood.py" --records "$LAB_DIR/peers.log" --rate "$FLOOD_RATE" \
    --seconds "$FLOOD_SECONDS" > "$out" 2>&1 || st=$?
  cat "$out"
  echo "notify-flood: QALM's log gained $(($(table | wc -l) - before)) growth or full-table lines"
  table | tail -n +"$((before + 1))" | sed 's/^/qalm: /' | head -5
  deregister load0 5080
  deregister load1 5082
  [ "$st" -eq 0 ] || fail "notify flood: $(grep -c FAILED "$out") checks failed"
  echo "notify-flood: every REGISTER, call and BYE of the others served; every callee got its BYE, every STOP written"
  exit 0
fi

. "$here/hosts.sh"
labStart "e2e notify-flood" "python3 sipp" "$@"
export FLOOD_RATE=${FLOOD_RATE:-1000} FLOOD_SECONDS=${FLOOD_SECONDS:-20}
labRun "$labIni"
