# What the burst's scripts read from a sipp message trace (-trace_msg), sourced by burst.sh and
# burst-b.sh.
# The users (loadN, from the To) whose requests were answered with status $1 in trace $2, also
# the answers that came after sipp gave the request up, one a line, sorted.
answeredWith() {
  awk -v code="$1" '/message received/ { st = 1; ok = 0; next }
    /message sent/ { st = 0; next }
    st == 1 && /^SIP\/2.0 / { ok = ($2 == code); st = 2; next }
    st == 2 && ok && /^To:/ { if (match($0, /load[0-9]+/)) print substr($0, RSTART, RLENGTH); ok = 0 }' "$2" |
    sort -u
}
