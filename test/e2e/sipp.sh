# Shared by the scenario scripts (sourced inside the lab): sipp runs with their traces in the lab.
S=$E2E/../../sim/lab/sipp
T=$LAB_DIR/sipp
mkdir -p "$T"
ctl() { "$LAB_BUILD/sim/lab/labpeers" ctl "$LAB_DIR/peers.sock" "$@"; }
fail() {
  echo "FAILED: $*" >&2
  for f in "$T"/*.err; do [ -s "$f" ] && { echo "== $f" >&2; head -20 "$f" >&2; }; done
  exit 1
}
# Kills this host's QALM (SIGKILL; the only one in the lab's process namespace) and waits until it
# is gone, having told the lab that its end is the scenario's doing.
killQalm() {
  touch "$LAB_DIR/qalm-ended"
  qalm() { grep -l -x QALM /proc/[0-9]*/comm 2>/dev/null | sed 's|^/proc/\([0-9]*\)/comm$|\1|'; }
  for p in $(qalm); do kill -KILL "$p"; done
  while [ -n "$(qalm)" ]; do sleep 0.1; done
}
# One sipp client run, traced: name, time limit in seconds, sipp arguments.
client() {
  name=$1 limit=$2
  shift 2
  timeout "$limit" sipp "$@" -nostdin -timeout "$limit" -trace_msg -message_file "$T/$name.msg" \
    -trace_err -error_file "$T/$name.err" >"$T/$name.out" 2>&1
}
# The same, which must pass.
must() {
  client "$@" || fail "$1 (sipp $?)"
  echo "$1: passed"
}
# register <user> <port> [MD5|AKAv1-MD5 [private identity]]
register() {
  must "register-$1-$2" 15 -sf "$S/register.xml" -key user "$1" -key alg "${3:-MD5}" \
    -key prid "${4:-$1@home.test}" -key expires 600 -m 1 -p "$2" 127.0.0.1:5070
}
deregister() { must "deregister-$1-$2" 15 -sf "$S/deregister.xml" -key user "$1" -m 1 -p "$2" 127.0.0.1:5070; }
