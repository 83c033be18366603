# The stack's lines on the SIP transaction table, written every 10 s at LOG_MIN: what the flood
# labs read of them to give each kind of flood the table's peak of its own.
#
# tableLinesOf <file>...: the lines of QALM's log files (the current one and those rotated
# away, in any order), oldest first, one "held peak max" each: the records held as it was
# written, the most held since the line before and the maximum.
tableLinesOf() {
  # Ordered by time, then a pass's fill line before its peak line (they may share a time, and a
  # rotation between them puts them in two files).
  cat "$@" 2>/dev/null | grep -a "debugFn] \(MaxTrsNum\|PeakTrsNum\)(" |
    sed -n 's/^\(\[[0-9]*\] \)\{0,1\}\([0-9]\{8\} [0-9:.]*\) .*debugFn] /\2 /p' |
    LC_ALL=C sort -k1,2 -k3,3 | awk '
      $3 ~ /^MaxTrsNum/ { split($4, h, /[()]/); held = h[2] }
      $3 ~ /^PeakTrsNum/ && held != "" {
        split($3, p, /[()]/); split($8, m, /[()]/); print held, p[2], m[2]; held = "" }'
}
# drainedAt <after> <level>, the table lines on stdin: the number of the first line past line
# <after> that found at most <level> records held; nothing when none did yet.
drainedAt() { awk -v a="$1" -v d="$2" 'NR > a && $1 <= d { print NR; exit }'; }
# windowPeak <start> <end>, the table lines on stdin: "peak max" of the lines past <start> up
# to <end> (each counts since the line before, so line <start> belongs to what came before);
# nothing without such a line.
windowPeak() {
  awk -v s="$1" -v e="$2" 'NR > s && NR <= e && (max == "" || $2 + 0 > pk + 0) { pk = $2; max = $3 }
    END { if (max != "") print pk, max }'
}
