# What the two-host scripts share: a fresh lab directory, the failure mark and the wait for a file
# the hosts leave.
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
# Makes $dir a fresh, empty, absolute directory; only a former run's directory (one holding $1) or
# an empty one is cleared, else the run stops with "$2: $dir is not a $3".
freshDir() {
  if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && [ ! -e "$dir/$1" ]; then
    echo "$2: $dir is not a $3" >&2
    exit 2
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
}
