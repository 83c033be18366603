#!/bin/sh
# The lab as it ships (REGISTERs at 30 a second at most): REGISTERs without Authorization at 50 a
# second for 20 s, each the client's mistake, are refused 403 before the overload control counts
# them, so that every other user's initial REGISTER meanwhile is answered 200.
set -eu
. "$E2E/sipp.sh"
out=$T/register-mistakes.out
python3 "$E2E/register-mistakes.py" --rate "${REGISTER_MISTAKES_RATE:-50}" \
  --seconds "${REGISTER_MISTAKES_SECONDS:-20}" > "$out" || fail "the tool: $(cat "$out")"
sed 's/^/register-mistakes: /' "$out"
others=$(grep -c '^other ' "$out" || true)
ok=$(grep -c '^other [^ ]* 200 ' "$out" || true)
[ "$others" -gt 0 ] || fail "no other user registered"
[ "$ok" -eq "$others" ] || fail "$((others - ok)) of $others other users' REGISTERs not answered 200"
grep -q '^mistake-status [0-9]* 403 Missing Authorization$' "$out" ||
  fail "the REGISTERs without Authorization not refused 403 Missing Authorization"
grep '^mistake-status' "$out" | grep -v ' 403 Missing Authorization$' &&
  fail "a REGISTER without Authorization answered otherwise"
echo "register-mistakes: $ok of $others other users registered during the flood"
