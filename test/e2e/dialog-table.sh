#!/bin/sh
# The table of requests inside a dialog: each method in each dialog state, sent by the caller
# and by the callee, on five paths (test/e2e/dialog-table.py says which):
#   test/e2e/dialog-table.sh <build-dir> <lab-dir>
# The lab as it ships, with an INVITE iFC to as1 (user1 and user2 call through it on both sides)
# and four more users without iFCs: user5 and user6 behind the edge proxy, user7 and user8 (two
# contacts, the parallel fork). as1, the edge proxy and the UAs are the table's own (one Python
# process), which registers the users.
# DIALOG_LAB=dialog-probes runs dialog-probes.py in the same lab (dialog-probes.sh); PROBES=a,b
# then runs only those probes.
# Exit 77 (skipped) when not root or without python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
name=${DIALOG_LAB:-dialog-table}
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab).
  . "$E2E/hosts.sh"
  st=0
  python3 -B "$E2E/$name.py" --trace "$LAB_DIR/$name.trace" ${PROBES:+--only "$PROBES"} \
    > "$LAB_DIR/$name.out" 2>&1 || st=$?
  cat "$LAB_DIR/$name.out"
  [ "$st" -eq 0 ] || { echo "FAILED: $name (trace: $LAB_DIR/$name.trace)" >&2; exit 1; }
  exit 0
fi

. "$here/hosts.sh"
labStart "e2e $name" "python3" "$@"
# INVITE to as1 after the REGISTER iFCs; user5 and user6 after the plain users.
awk '{ print }
  $1 == "ifc" && $5 == "REGISTER" && $6 == "de" { print "ifc = as1 2 INVITE" }
  $1 == "plain" && $3 == "sip:user4@home.test" {
    print "plain = sip:user5@home.test user5@home.test"
    print "plain = sip:user6@home.test user6@home.test"
    print "plain = sip:user7@home.test user7@home.test"
    print "plain = sip:user8@home.test user8@home.test"
  }' "$labIni" > "$dir/dialog-table.ini"
for want in '^ifc = as1 2 INVITE$' '^plain = sip:user6@home.test'; do
  grep -q "$want" "$dir/dialog-table.ini" || { echo "e2e dialog-table: no line to follow in lab.ini for $want" >&2; exit 2; }
done
labRun "$dir/dialog-table.ini"
