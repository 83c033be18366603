#!/bin/sh
# 1,000 forged 200s to INVITE that match nothing, in a burst, then 1,000 repeats of one and 1,000
# 486s (stray-flood.py), half of each from a forged source: QALM sends nothing for any, for none
# names a call it took over at a switch-over (even with a Record-Route entry of its own form); a
# REGISTER sent during the burst gets 200; QALM's log gains a bounded number of lines.
set -eu
. "$E2E/sipp.sh"
# The application server answers every third-party REGISTER.
asServer
log=$LAB_DIR/QALM_0.log
before=$(wc -l <"$log")
python3 "$E2E/stray-flood.py" "$T/stray-flood.msg" ${STRAY_REPORT:+--report} >"$T/stray-flood.out" 2>&1 &
flood=$!
sleep 0.2
register user1 5080
st=0
wait "$flood" || st=$?
cat "$T/stray-flood.out"
[ "$st" -eq 0 ] || fail "stray flood"
lines=$(($(wc -l <"$log") - before))
echo "stray flood: QALM's log gained $lines lines"
[ -n "${STRAY_REPORT:-}" ] || [ "$lines" -le 40 ] || fail "stray flood: $lines log lines"
deregister user1 5080
