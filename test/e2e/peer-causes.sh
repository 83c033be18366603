#!/bin/sh
# At the operator's level, every kind of message a peer can send that QALM refuses or logs as a
# failure (the kinds of peer-causes.py), each at 100 a second for 20 s (PEER_CAUSES_RATE,
# PEER_CAUSES_SECONDS): every message of a kind gets the one answer the code it probes gives
# (the callee's status relayed, a request past a limit or with a client's mistake refused naming
# it, a request matching nothing 481, an ACK or a response matching nothing nothing), none
# refused 503 before it; each kind writes at most its outage's lines (the first, a summary every
# 10 s, the end: 4 for 20 s), and a kind whose failure has no line at that level none. The kinds
# run in rounds of one to four, so that two kinds never share an outage in a round and at most
# one kind of a round is an INVITE QALM relays (four transactions, two of them 32 s: the lab's
# table is raised to hold one such kind at 100 a second, LAB_PARAMS in CMakeLists.txt); each
# round's lines are read after its outages ended (10 s after their last failure). The overload
# control is raised (LAB_OVERLOAD) so that every message reaches the code that logs; its own
# refusals are the kinds overload and regover, run with its limits lowered to PEER_CAUSES_LIMIT
# a second (e2e-peer-causes-overload).
set -eu
. "$E2E/sipp.sh"
registerFloodCall
rate=${PEER_CAUSES_RATE:-100}
seconds=${PEER_CAUSES_SECONDS:-20}
# kind;answer;lines (a pattern of its outage's lines, "-" for none at the operator's level);
# for the overload control's kinds, the answers of those its limit lets through ('|' between
# them; at most PEER_CAUSES_LIMIT a second; the rest get the answer) and the outages the kind
# can start (an INVITE between two home users meets the limit on both sides, each side its own).
rows='status;493 Undecipherable;SIP status
q850;486 Busy Here;cscfDHGetQ850Cause\|Q.850 cause without a row
overload;503 Service Unavailable;Overload control;486 Busy Here;2
gone;408 Request Timeout;qalmCallFindCTX
rseq;486 Busy Here;RSeq
totag;502 To Tag Too Long (63 octets at most);-
encode;400 From User Info Too Long (128 octets at most);EncodePDU\|DecodePDU\|mRefuseOversize
callid;400 Call-ID Too Long (127 octets at most);EncodePDU\|DecodePDU\|mRefuseOversize
maxfwd;483 Too Many Hops;-
proxyreq;420 Bad Extension;-
scheme;416 Unsupported URI Scheme;-
bye;481 Call/Transaction Does Not Exist;-
cancel;481 Call/Transaction Does Not Exist;-
info;481 Call/Transaction Does Not Exist;-
update;481 Call/Transaction Does Not Exist;-
prack;481 Call/Transaction Does Not Exist;-
ack;none;-
stray;none;-
regover;503 Service Unavailable;-;200 OK
bindings;403 Too Many Bindings (5 per user);Too Many Bindings
noauth;403 Missing Authorization;-
foreign;404 Domain Not Served;-
expires1;423 Interval Too Brief;-
star;400 Bad Request;-
nopath;400 Missing Path;-
malformed;400 Bad Contact;EncodePDU\|DecodePDU\|mRefuseOversize
tablefull;503 Service Unavailable;binding table full
subsfull;503 Service Unavailable;the subscription table'
# The rounds: the relayed INVITEs' rounds (status, rseq, totag) a round apart, so that the
# table holds one such kind's records at a time; the decode failures' kinds (encode, callid,
# malformed) each in a round of its own; the full binding table's last, as the table stays
# full, with the full subscription table's (its users the ones that filled the binding table).
rounds=${PEER_CAUSES_ROUNDS:-"status,bindings,bye encode,noauth,cancel,ack rseq,maxfwd,info callid,expires1,update,stray totag,proxyreq,prack malformed,star,scheme,gone q850,foreign,nopath tablefull,subsfull"}
limit=${PEER_CAUSES_LIMIT:-0}
field() { printf '%s\n' "$rows" | awk -F';' -v k="$1" -v f="$2" '$1 == k { print $f }'; }
full0=$(tableFull)
# The start's own outages (the IPC connections' growth) over before the first round.
sleep 12
bad=0
total=0
for round in $rounds; do
  kinds=$(printf '%s' "$round" | tr ',' ' ')
  from=$(($(wc -l < "$log") + 1))
  out=$T/peer-causes-$(printf '%s' "$round" | tr ',' '-').out
  # shellcheck disable=SC2046 # one --rate a kind
  python3 "$E2E/peer-causes.py" $(printf -- "--rate %s=$rate " $kinds) --seconds "$seconds" \
    > "$out" || fail "the tool: $(cat "$out")"
  case " $kinds " in
    *" bindings "*)
      [ "$(awk '$1 == "bindings" && $2 == "held" { print $3 }' "$out")" = 5 ] ||
        fail "load5 does not hold 5 bindings" ;;
  esac
  case " $kinds " in
    *" tablefull "*)
      set -- $(awk '$1 == "table" && $2 == "filled" { print $3, $4 }' "$out")
      [ "${1:-0}" -gt 0 ] && [ "${2:-}" = 503 ] ||
        fail "the binding table not filled: ${1:-no} bindings made, then ${2:-no answer}" ;;
  esac
  case " $kinds " in
    *" subsfull "*)
      set -- $(awk '$1 == "subscriptions" && $2 == "filled" { print $3, $4 }' "$out")
      [ "${1:-0}" -gt 0 ] && [ "${2:-}" = 503 ] ||
        fail "the subscription table not filled: ${1:-no} subscriptions made, then ${2:-no answer}" ;;
  esac
  # The outages end 10 s after their last failure.
  sleep 13
  all=$(operatorLines "$from")
  # The node's own tables growing under the flood (the transactions', the timers' pool) write a
  # line a step, up to their maximum: bounded by the table, not by the messages.
  rest=$(printf '%s\n' "$all" | grep -av 'sipTrsUIDGrowNotiFn\|@@@@ SIZE(' |
    grep -a . || true)
  for kind in $kinds; do
    want=$(field "$kind" 2) pattern=$(field "$kind" 3) through=$(field "$kind" 4)
    [ -n "$want" ] || fail "no row for $kind"
    sent=$(awk -v k="$kind" '$1 == "kind" && $2 == k { print $4 }' "$out")
    got=$(awk -v k="$kind" '$1 == "kind-status" && $2 == k { $1 = $2 = $3 = ""; sub(/^ */, ""); print }' "$out")
    answered() {
      awk -v k="$kind" -v a="$1" '$1 == "kind-status" && $2 == k {
        s = $0; sub(/^kind-status [^ ]* [0-9]* /, "", s); if (s == a) n = $3 } END { print n + 0 }' "$out"
    }
    n=$(answered "$want")
    if [ "$want" = none ]; then
      ok=$([ -z "$got" ] && echo y || true) n=${sent:-0}
    elif [ -n "$through" ]; then
      # The overload control's kinds: those its limit let through got the callee's or the
      # registrar's answer, at most the limit a second (and a second's more at each end).
      [ "$limit" -gt 0 ] || fail "$kind: no PEER_CAUSES_LIMIT"
      # "<let through> <others>": the answers of the through list ('|' between them), and of
      # neither it nor the refusal.
      set -- $(awk -v k="$kind" -v a="$want" -v t="$through" '
        BEGIN { n = split(t, l, "|"); for (i = 1; i <= n; i++) ok[l[i]] = 1 }
        $1 == "kind-status" && $2 == k {
          s = $0; sub(/^kind-status [^ ]* [0-9]* /, "", s)
          if (s in ok) p += $3; else if (s != a) o += $3 }
        END { print p + 0, o + 0 }' "$out")
      passed=$1 others=$2
      ok=$([ "$others" -eq 0 ] && [ $((n + passed)) -eq "${sent:-0}" ] &&
        [ "$passed" -le $((limit * (${seconds%.*} + 2))) ] && [ "$n" -gt 0 ] && echo y || true)
      echo "peer-causes: $kind: $passed let through, answered $through"
    else
      ok=$([ "$got" = "$want" ] && [ "${n:-0}" -eq "${sent:-0}" ] && echo y || true)
    fi
    [ "${sent:-0}" -gt 0 ] && [ -n "$ok" ] || {
      echo "peer-causes: $kind: ${sent:-0} sent, answered: $(printf '%s' "$got" | tr '\n' ';')" >&2
      bad=1
    }
    lines=0
    if [ "$pattern" != - ]; then
      lines=$(printf '%s\n' "$rest" | grep -ac -- "$pattern" || true)
      rest=$(printf '%s\n' "$rest" | grep -av -- "$pattern" || true)
    fi
    outages=$(field "$kind" 5)
    most=$((4 * ${outages:-1}))
    echo "peer-causes: $kind: ${sent:-0} sent, ${n:-0} answered $want; $lines lines"
    [ "$lines" -le "$most" ] || { echo "peer-causes: $kind: $lines lines, more than $most" >&2; bad=1; }
    total=$((total + lines))
  done
  # Lines no kind of the round may write: a kind whose failure writes none at this level wrote.
  others=$(printf '%s\n' "$rest" | grep -ac . || true)
  if [ "$others" -gt 0 ]; then
    echo "peer-causes: round $round: $others lines of no kind's outage:" >&2
    printf '%s\n' "$rest" | cut -c1-200 | head -10 | sed 's/^/peer-causes:   /' >&2
    bad=1
  fi
  grown=$(printf '%s\n' "$all" | grep -ac 'sipTrsUIDGrowNotiFn\|@@@@ SIZE(' || true)
  [ "$grown" -le 16 ] || { echo "peer-causes: round $round: $grown lines of tables growing" >&2; bad=1; }
done
[ "$(($(tableFull) - full0))" -eq 0 ] || fail "the transaction table filled"
echo "peer-causes: $total lines at the operator's levels for every kind, the growing tables' apart"
[ "$bad" -eq 0 ] || fail "a kind got another answer than its one, or wrote more than its outage's lines"
deregister user4 5088
deregister user3 5086
