#!/bin/sh
# What a binding row cannot hold never gets a 200, on PostgreSQL:
#   test/e2e/utf8-pg.sh <build-dir> <lab-dir>
# A lab on the server of QALM_PG_DIR (sim/lab/lab -P): REGISTERs whose Contact, Call-ID,
# User-Agent, To's address, From, Path or Authorization hold octets that are not well-formed
# UTF-8 (E9 alone, FF FE, C0 AF) must be answered 400 naming the header; those with well-formed
# UTF-8 (in the Contact's user, escaped, in the User-Agent, and one longer than its column, cut
# inside a character), and one with E9 in the To's display name, which no row keeps, 200; two
# users registered and then removed (Expires 0, Contact *) with a Latin-1 User-Agent, which a
# removal does not store: 200, and their rows gone (test/e2e/utf8-register.py). Every user answered 200 must have its row on the
# server; a Contact of 1,023 octets is held whole in its row, one of 1,024 is refused naming its
# limit and has no row. Then the lab stops and a second one starts on the same directory and database (QALM
# restarted, its segments gone): every user answered 200 must be served (its reg-event SUBSCRIBE
# answered 200, its binding loaded from the row), and an INVITE to the user of the 1,023-octet
# Contact must reach it with that Contact's URI, octet for octet, as Request-URI.
# Exit 77 (skipped) when not root, without python3, or without a server.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = inside ]; then
  # Inside the lab (LAB_DIR, LAB_BUILD, E2E set by the lab).
  rc=0
  ctl() { "$LAB_BUILD/sim/lab/labpeers" ctl "$LAB_DIR/peers.sock" "$@"; }
  if [ "$2" = register ]; then
    python3 "$E2E/utf8-register.py" register --to 127.0.0.1:5070 --out "$LAB_DIR/answered" || rc=1
    # Each user answered 200 has its row within 20 s; none refused or removed has one.
    want="ok $(wc -l < "$LAB_DIR/answered") rows"
    n=0
    while :; do
      rows=$(ctl bindings)
      missing=""
      for u in $(cat "$LAB_DIR/answered"); do
        echo "$rows" | grep -qi " aor=sip:$u@home.test " || missing="$missing $u"
      done
      [ -z "$missing" ] && [ "$(echo "$rows" | head -1)" = "$want" ] && break
      [ "$n" -ge 100 ] && break
      sleep 0.2
      n=$((n + 1))
    done
    echo "rows: $(echo "$rows" | head -1)"
    [ -z "$missing" ] || { echo "FAILED: no row for:$missing" >&2; rc=1; }
    [ "$(echo "$rows" | head -1)" = "$want" ] ||
      { echo "FAILED: rows other than the answered users': $rows" >&2; rc=1; }
  else
    python3 "$E2E/utf8-register.py" check --to 127.0.0.1:5070 --users "$LAB_DIR/answered" \
      --contacts "$LAB_DIR/answered.contacts" || rc=1
  fi
  exit "$rc"
fi
. "$here/hosts.sh"
labStart "e2e utf8-pg" "python3" "$@"
pgNeeded "e2e utf8-pg"
loadLab 22 "$dir/utf8.ini" "$dir/users.csv"
for step in register restart; do
  r=0
  E2E=$here LAB_WAIT=120 LAB_PG=$QALM_PG_DIR "$here/../../sim/lab/lab" -f "$dir/utf8.ini" \
    -d "$dir/lab" -b "$build" "$here/utf8-pg.sh" inside "$step" || r=$?
  [ "$r" -eq 0 ] || fail "the lab's $step step ended $r"
  if [ "$step" = register ]; then
    # The server's own view: the rows of the users answered 200, and no other.
    got=$("$here/../support/pg-server" psql "$QALM_PG_DIR" -d "$(cat "$dir/lab/pg-database")" -A -t \
      -c "SELECT aor FROM TBL_REG_BINDING_1 ORDER BY aor" | sed -n 's/^sip:\(.*\)@home.test$/\1/p')
    want=$(sort "$dir/lab/answered")
    [ "$got" = "$want" ] || fail "rows on the server: [$(echo $got)], answered 200: [$(echo $want)]"
    # A long Contact answered 200 is its row's, octet for octet.
    while read -r u c; do
      row=$("$here/../support/pg-server" psql "$QALM_PG_DIR" -d "$(cat "$dir/lab/pg-database")" \
        -A -t -c "SELECT contact FROM TBL_REG_BINDING_1 WHERE aor = 'sip:$u@home.test'")
      [ "$row" = "$c" ] || fail "$u's row holds a contact of ${#row} octets, not its ${#c}-octet Contact"
    done < "$dir/lab/answered.contacts"
    # QALM wrote no row the server refused.
    ! grep -a "invalid byte sequence" "$dir/lab/QALM_0.log" "$dir/lab/peers.log" ||
      fail "a row refused by the server"
  fi
done
[ "$rc" -eq 0 ] && echo "e2e utf8-pg: passed ($(wc -l < "$dir/lab/answered") users answered 200, served after the restart)" ||
  echo "e2e utf8-pg: FAILED, lab directory $dir/lab" >&2
exit "$rc"
