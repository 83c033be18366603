#!/bin/sh
# Forms and races inside a dialog that the dialog table does not hold, each probe one case with
# the one outcome the RFC gives (test/e2e/dialog-probes.py says which); the table's lab, users
# and stand-ins:
#   test/e2e/dialog-probes.sh <build-dir> <lab-dir>      (PROBES=a,b: only those probes)
# Exit 77 (skipped) when not root or without python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab).
  . "$E2E/hosts.sh"
  st=0
  python3 -B "$E2E/dialog-probes.py" --trace "$LAB_DIR/dialog-probes.trace" ${PROBES:+--only "$PROBES"} \
    > "$LAB_DIR/dialog-probes.out" 2>&1 || st=$?
  cat "$LAB_DIR/dialog-probes.out"
  [ "$st" -eq 0 ] || { echo "FAILED: dialog probes (trace: $LAB_DIR/dialog-probes.trace)" >&2; exit 1; }
  exit 0
fi

. "$here/hosts.sh"
labStart "e2e dialog-probes" "python3" "$@"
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
