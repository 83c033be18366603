# Shared by the scenario scripts (sourced inside the lab): sipp runs with their traces in the lab.
# The lab file's values (labValue) come from hosts.sh; its fail is this one's.
. "$E2E/hosts.sh"
. "$E2E/table-lines.sh"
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
# A check that must pass, asked again when it only timed out: sipp ran out of time (status 124)
# or gave a call up for want of an answer, which a busy machine can cause. Up to three more tries
# ($1-2, $1-3, $1-4), each with twice the time before; a check that failed otherwise (an answer it
# did not expect, a 404) fails at once. Says when a check was asked again.
mustCheck() {
  checkName=$1 checkLimit=$2
  shift 2
  checkTry=1
  checkRun=$checkName
  while :; do
    st=0
    client "$checkRun" "$checkLimit" "$@" || st=$?
    if [ "$st" -eq 0 ]; then
      if [ "$checkTry" -eq 1 ]; then
        echo "$checkName: passed"
      else
        echo "$checkName: passed, asked $checkTry times"
      fi
      return 0
    fi
    [ "$st" -eq 124 ] || grep -q "timeout" "$T/$checkRun.err" 2>/dev/null ||
      fail "$checkRun (sipp $st)"
    [ "$checkTry" -lt 4 ] || fail "$checkRun (sipp $st): no answer in time, asked $checkTry times"
    echo "$checkRun: no answer in time (sipp $st), asked again"
    checkTry=$((checkTry + 1))
    checkLimit=$((checkLimit * 2))
    checkRun=$checkName-$checkTry
  done
}
# register <user> <port> [MD5|AKAv1-MD5 [private identity]]
register() {
  must "register-$1-$2" 15 -sf "$S/register.xml" -key user "$1" -key alg "${3:-MD5}" \
    -key prid "${4:-$1@home.test}" -key expires 600 -m 1 -p "$2" 127.0.0.1:5070
}
# The application server on port 5090 in the background (its process $as), answering $2
# third-party REGISTERs (10 by default) within $1 s (150 by default).
asServer() {
  client as "${1:-150}" -sf "$S/as-register.xml" -m "${2:-10}" -p 5090 &
  as=$!
  sleep 0.5
}
# The two ends of a call: user1 on port 5080 (MD5), user2 on 5082 (AKA).
registerCall() {
  register user1 5080
  register user2 5082 AKAv1-MD5
}
# The two ends of the calls a flood tool holds up through its flood: load0 on port 5080 calls
# load1 on 5082 (the ports the tools use).
registerLoadCall() {
  register load0 5080
  register load1 5082
}
# The two ends of the flood labs' calls: user3 on port 5086 calls user4 on 5088.
registerFloodCall() {
  register user3 5086
  register user4 5088
}
# What the flood labs read of QALM's log: its operator's lines (WARN, MAJ, CRIT) from line $1 on,
# the refusals of a full transaction table so far (the files rotated away included); the
# stack's lines on the transaction table every 10 s at LOG_MIN, oldest first (the files rotated
# away included), one "held peak max" each: the records held as it was written, the most held
# since the line before and the maximum; and a count of the peers ($1 its name).
log=$LAB_DIR/QALM_0.log
operatorLines() {
  tail -n +"$1" "$log" |
    grep -aE '^(\[[0-9]+\] )?[0-9 ]*[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]+ +-?[0-9]+ \([^,]*, *[0-9]+\) (WAR|MAJ|CRI) ' ||
    true
}
tableFull() { cat "$log" "$log".old* 2>/dev/null | grep -a -c "transaction table full" || true; }
tableLines() { tableLinesOf "$log" "$log".old*; }
peerCount() { ctl counts | sed -n "s/.* $1 \([0-9]*\).*/\1/p"; }
deregister() { must "deregister-$1-$2" 15 -sf "$S/deregister.xml" -key user "$1" -m 1 -p "$2" 127.0.0.1:5070; }
