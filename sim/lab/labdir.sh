# The lab directories' mark, for the scripts that make and clear them (sourced, POSIX sh): a
# script writes the mark into each directory it makes and clears no directory without it, so
# that a mistyped -d never removes what a person or another program keeps there.
labMark=.qalm-lab

# True when directory $1 holds the mark.
labDirMarked() { [ -f "$1/$labMark" ]; }

# Refuses (message on standard error naming $1, the script, status 2) a path $2 that is not a
# directory, or a directory that holds anything but was not made by a lab script.
labDirCheck() {
  if [ -e "$2" ] || [ -L "$2" ]; then
    if [ ! -d "$2" ]; then
      echo "$1: $2 is not a directory; name another with -d" >&2
      return 2
    fi
    if ! labDirMarked "$2" && [ -n "$(ls -A "$2")" ]; then
      echo "$1: $2 was not made by a lab script (no $labMark in it) and is not empty: left as it is; name another with -d" >&2
      return 2
    fi
  fi
  return 0
}

# Makes $2 an empty directory with the mark: a marked one is emptied, an absent or empty one made
# and marked; any other is refused as labDirCheck does.
labDirFresh() {
  labDirCheck "$1" "$2" || return
  if labDirMarked "$2"; then rm -rf "$2" || return; fi
  mkdir -p "$2" && labDirMark "$1" "$2"
}

# Marks directory $2 as made by script $1 (an absent or empty one; see labDirCheck).
labDirMark() {
  labDirMarked "$2" || echo "made by $1; the lab scripts clear only directories holding this file" >"$2/$labMark"
}
