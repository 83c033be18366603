#!/bin/sh
# Forms and races inside a dialog that the dialog table does not hold, each probe one case with
# the one outcome the RFC gives (test/e2e/dialog-probes.py says which), in the table's lab:
#   test/e2e/dialog-probes.sh <build-dir> <lab-dir>      (PROBES=a,b: only those probes)
# Exit 77 (skipped) when not root or without python3.
set -eu
DIALOG_LAB=dialog-probes exec sh "$(cd "$(dirname "$0")" && pwd)/dialog-table.sh" "$@"
