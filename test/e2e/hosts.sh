# What the two-host scripts share: a fresh lab directory, the failure mark and the wait for a file
# the hosts leave.
rc=0
fail() {
  echo "FAILED: $*" >&2
  rc=1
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
    { print }' "$(dirname "$0")/../../sim/lab/lab.ini" > "$2"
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
