#!/bin/sh
# table-lines.sh against a small log: its table lines read across a rotated file in time order,
# each pass's two lines paired though a rotation falls between them; a kind's window from just
# after the line it started at to the first drained line after its flood, no line of the kind
# before or after it counted. No lab, no root.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/table-lines.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
pass() { # <date time> <held> <peak>: one debugFn pass, as the stack writes it
  printf '%s  12 (SipEntity.cpp,  241) MIN debugFn] MaxTrsNum(2112), HoldTrsNum(%s), HoldTrsPNum(0), MaxMsgNum(10), HoldMsgNum(1)\n' "$1" "$2"
  printf '%s  12 (SipEntity.cpp,  248) MIN debugFn] PeakTrsNum(%s) since the line before, TrsMax(4224)\n' "$1" "$3"
}
# 1: the line a kind starts after, its peak the kind before's; 2, 3: the flood; 4: after it;
# 5: one record more than drained; 6: drained; 7: the next kind's first seconds. Line 3's pass
# is split by the rotation; line 1 carries the process prefix; other lines come between.
{
  pass "[3] 20261218 12:00:00.100" 4 5000
  pass "20261218 12:00:10.100" 300 700
  echo "20261218 12:00:15.000  12 (SipEntity.cpp,  238) MIN debugFn] sipMsgGetHoldNum() Fail"
  pass "20261218 12:00:20.100" 320 900 | head -1
} > "$dir/QALM_0.log.old"
{
  pass "20261218 12:00:20.100" 320 900 | tail -1
  echo "20261218 12:00:25.000  12 (SipTrsEntity.cpp, 96) MAJ sipTrsUIDGrowNotiFn] 2112 --> 2534"
  pass "20261218 12:00:30.100" 150 400
  pass "20261218 12:00:40.100" 21 160
  pass "20261218 12:00:50.100" 5 30
  pass "20261218 12:01:00.100" 280 2000
} > "$dir/QALM_0.log"
lines=$(tableLinesOf "$dir/QALM_0.log" "$dir/QALM_0.log.old")
bad=0
# name | what the helper gave | what it must give
check() {
  [ "$2" = "$3" ] || { echo "table-lines: $1: got '$2', want '$3'" >&2; bad=1; }
}
check "the lines in time order" "$(printf '%s\n' "$lines" | tr '\n' ',')" \
  "4 5000 4224,300 700 4224,320 900 4224,150 400 4224,21 160 4224,5 30 4224,280 2000 4224,"
while IFS='|' read -r name fn a b want; do
  check "$name" "$(printf '%s\n' "$lines" | "$fn" "$a" "$b")" "$want"
done <<'CASES'
drained after the flood: the first at most the level past it|drainedAt|3|20|6
the level itself is drained|drainedAt|3|21|5
the start line drained when nothing came before|drainedAt|0|20|1
none drained yet|drainedAt|6|20|
a kind's peak: its start line and the next kind's left out|windowPeak|1|6|900 4224
the next kind's peak its own|windowPeak|6|7|2000 4224
a window of the start line alone has no line|windowPeak|1|1|
the first line counts since the one before|windowPeak|0|1|5000 4224
CASES
[ "$bad" -eq 0 ] && echo "table-lines: passed"
exit "$bad"
