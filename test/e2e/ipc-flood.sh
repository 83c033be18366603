#!/bin/sh
# A flood of silent connections on QALM's inter-block port, with REGISTERs served meanwhile:
#   test/e2e/ipc-flood.sh <build-dir> <lab-dir>
# 2,000 TCP connections are opened to QALM's IPC port (30000 on the lab's host address) and held
# for 20 s without a byte sent, while subscribers register at 10 a second. QALM's resident size
# must grow by less than 200 MB, every REGISTER be answered 200, and QALM must close every
# silent connection within its authentication wait (IPC_AUTH_WAIT_MS, 5 s by default) and a
# margin for a busy machine. FLOOD_COUNT, FLOOD_HOLD and FLOOD_REOPEN=1 (connections closed by
# QALM opened again) change the flood for measurements; the checks stay the same.
# Exit 77 (skipped) when not root or without sipp or python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab).
  . "$E2E/sipp.sh"
  pid=$(grep -l -x QALM /proc/[0-9]*/comm | sed 's|^/proc/\([0-9]*\)/comm$|\1|' | head -1)
  [ -n "$pid" ] || fail "no QALM process"
  python3 "$E2E/ipc-flood.py" --host 127.0.0.2 --port 30000 --count "$FLOOD_COUNT" \
    --hold "$FLOOD_HOLD" --pid "$pid" --limit-ms "$FLOOD_LIMIT_MS" --report \
    ${FLOOD_REOPEN:+--reopen} > "$LAB_DIR/flood.out" 2>&1 &
  flood=$!
  sleep 1
  n=$(($(wc -l < "$FLOOD_USERS") - 1))
  client reg 120 -sf "$S/register-burst.xml" -inf "$FLOOD_USERS" -r 10 -m "$n" \
    -recv_timeout 10000 -trace_logs -log_file "$T/reg.log" -p 5100 127.0.0.1:5070 || true
  wait "$flood" || fail "the flood tool: $(cat "$LAB_DIR/flood.out")"
  registered=$(grep -c "registered load" "$T/reg.log" || true)
  echo "registered $registered of $n"
  cat "$LAB_DIR/flood.out"
  echo "qalm: $(grep -a "mAuthWaitSweep" "$LAB_DIR/QALM_0.log" | wc -l) summary lines, last:" \
    "$(grep -a "mAuthWaitSweep" "$LAB_DIR/QALM_0.log" | tail -1 | sed 's/^[^)]*) //')"
  [ "$registered" -eq "$n" ] || fail "REGISTERs answered 200: $registered of $n"
  set -- $(sed -n 's/^flood: //p' "$LAB_DIR/flood.out")
  [ "$2" -gt 0 ] && [ "$4" -eq "$2" ] || fail "connections opened $2, established $4"
  grow=$((${14} - ${12}))
  [ "$grow" -lt $((200 * 1024)) ] || fail "QALM's resident size grew by $grow kB"
  ! grep -q '^open ' "$LAB_DIR/flood.out" ||
    fail "silent connections open past $FLOOD_LIMIT_MS ms: $(grep -c '^open ' "$LAB_DIR/flood.out")"
  echo "ipc-flood: resident size grew by $grow kB, every REGISTER answered, every silent connection closed"
  exit 0
fi

. "$here/hosts.sh"
labStart "e2e ipc-flood" "sipp python3" "$@"

# The default lab with subscribers enough for the REGISTERs and no application server.
users=$((${FLOOD_HOLD:-20} * 10))
loadLab "$users" "$dir/flood.ini" "$dir/users.csv"

# The wait QALM gives a connection to authenticate, the sweep that closes it (0.5 s) and a
# margin for a machine busy with other work.
export FLOOD_COUNT=${FLOOD_COUNT:-2000} FLOOD_HOLD=${FLOOD_HOLD:-20} FLOOD_LIMIT_MS=8000 \
  FLOOD_USERS=$dir/users.csv
labRun "$dir/flood.ini"
