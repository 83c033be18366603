#!/bin/sh
# Values at and past the sizes QALM's records hold, as legal peers send them
# (test/e2e/peer-values.py): each row answered at once, the 4xx naming the limit, or the call
# works end to end.
set -eu
. "$E2E/sipp.sh"
register user3 5084
register user4 5086
python3 "$E2E/peer-values.py" "$T/peer-values.msg" || fail "values at and past the records' sizes"
deregister user4 5086
deregister user3 5084
