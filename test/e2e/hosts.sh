# What the lab scripts share: the lab file as it ships and its values; the start and the lab run
# of a one-host script; for the two-host scripts a fresh lab directory, the failure mark and the
# wait for a file the hosts leave. Sourced by the scripts outside a lab, and by sipp.sh inside one.
rc=0
labIni=${E2E:-$(cd "$(dirname "$0")" && pwd)}/../../sim/lab/lab.ini
# The value of key $2 in section [$1] of the lab file (its words after "=" up to a comment), or
# nothing.
labValue() {
  awk -v sec="[$1]" -v key="$2" '/^\[/ { s = $1 }
    s == sec && $1 == key && $2 == "=" {
      v = ""
      for (i = 3; i <= NF && $i !~ /^#/; i++) v = v (i > 3 ? " " : "") $i
      print v
      exit
    }' "$labIni"
}
# The start of a one-host lab script, run as <script> <build-dir> <lab-dir>: $build and a fresh,
# absolute $dir. $1 names it in its messages ("e2e <name>"), $2 the commands it needs; then the
# script's arguments. Exits 2 on a wrong call, 77 (skipped) when not root or without a command.
labStart() {
  labName=$1 labNeeds=$2
  shift 2
  [ $# -eq 2 ] || { echo "usage: $0 <build-dir> <lab-dir>" >&2; exit 2; }
  build=$(cd "$1" && pwd)
  dir=$2
  if [ "$(id -u)" -ne 0 ]; then
    echo "$labName: skipped: the lab needs root (namespaces, memory lock)"
    exit 77
  fi
  for c in $labNeeds; do
    [ "$c" = sipp ] && hint=" (Debian package sip-tester)" || hint=
    command -v "$c" >/dev/null || { echo "$labName: skipped: no $c$hint"; exit 77; }
  done
  freshDir "$labName"
}
# Runs the script again inside a lab of the lab file $1 (in $dir/lab, with $build's QALM and
# peers) as "<script> inside", with what it needs exported; says how it ended and exits so.
labRun() {
  rc=0
  E2E=$here LAB_WAIT=120 "$here/../../sim/lab/lab" -f "$1" -d "$dir/lab" -b "$build" \
    "$here/$(basename "$0")" inside || rc=$?
  [ "$rc" -eq 0 ] && echo "$labName: passed" || echo "$labName: FAILED ($rc), lab directory $dir/lab" >&2
  exit "$rc"
}
fail() {
  echo "FAILED: $*" >&2
  rc=1
}
# A lab on PostgreSQL: exits 77 (skipped), naming the lab $1, without the server of QALM_PG_DIR.
pgNeeded() {
  [ -n "${QALM_PG_DIR:-}" ] && [ -f "$QALM_PG_DIR/env" ] && return 0
  echo "$1: skipped: no PostgreSQL server (start one with test/support/pg-server and export its QALM_PG_* lines; .ci/run does)"
  exit 77
}
# Waits up to $3 s (240 by default) for file $1, which a host leaves; false when the host ($2)
# ended first. The limit is read from the clock, not counted in polls: a poll takes longer than
# its sleep.
await() {
  end=$(($(date +%s) + ${3:-240}))
  while [ ! -e "$1" ]; do
    kill -0 "$2" 2>/dev/null || return 1
    [ "$(date +%s)" -ge "$end" ] && return 1
    sleep 0.1
  done
}
# The lab file $2: the default lab's, its range of subscribers load0 to load<$1 - 1>, room for
# their bindings, no application server (a REGISTER costs the registrar's own work only); and
# sipp's injection file $3 naming them, one a line.
loadLab() {
  awk -v n="$1" '/^\[/ { sec = $0 }
    sec == "[ranges]" && $1 == "range" { print "range = load 0", n, "home.test"; next }
    sec == "[ifc]" && $1 == "ifc" { next }
    $1 == "CSCF_BINDING_NUM" { print "CSCF_BINDING_NUM =", n + 200; next }
    { print }' "$labIni" > "$2"
  {
    echo SEQUENTIAL
    i=0
    while [ "$i" -lt "$1" ]; do
      echo "load$i;"
      i=$((i + 1))
    done
  } > "$3"
}
# Makes $dir a fresh, empty, absolute directory; only a directory a lab script made (or an empty
# one) is cleared, else the run stops with a message naming $1.
freshDir() {
  . "$here/../../sim/lab/labdir.sh"
  labDirFresh "$1" "$dir" || exit 2
  dir=$(cd "$dir" && pwd)
}
