# What the two-host scripts share: the failure mark and the wait for a file the hosts leave.
rc=0
fail() {
  echo "FAILED: $*" >&2
  rc=1
}
# Waits up to 120 s for file $1, which a host leaves; false when the host ($2) ended first.
await() {
  n=0
  while [ ! -e "$1" ]; do
    kill -0 "$2" 2>/dev/null || return 1
    [ "$n" -ge 1200 ] && return 1
    sleep 0.1
    n=$((n + 1))
  done
}
