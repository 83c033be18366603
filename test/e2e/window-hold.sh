# Sourced by the take-over labs on PostgreSQL (needs $server, the pg-server script, and
# QALM_PG_DIR): B's take-over window held open however slow the machine, by a row of the lab's
# database that changes every half second (its CSeq column, nothing B serves by), so that B's
# readings never find the rows unchanged for its quiet period. The changes go on one session of
# the server's: a client started for each took seconds on two busy cores.
#   holdWindow <dir> <database> <row condition>   starts the changes (files in <dir>)
#   letWindow                                     stops them and waits for their session
windowFiller="" windowSession="" windowDir=""
holdWindow() {
  windowDir=$1
  rm -f "$windowDir/fill.stop" "$windowDir/fill.sql"
  mkfifo "$windowDir/fill.sql"
  "$server" psql "$QALM_PG_DIR" -d "$2" -v ON_ERROR_STOP=0 -q -f "$windowDir/fill.sql" \
    > "$windowDir/fill.out" 2>&1 &
  windowSession=$!
  ( exec 4> "$windowDir/fill.sql"
    while [ ! -e "$windowDir/fill.stop" ]; do
      echo "UPDATE TBL_REG_BINDING_1 SET cseq = cseq + 1 WHERE $3;" >&4
      sleep 0.5
    done ) &
  windowFiller=$!
}
letWindow() {
  [ -n "$windowFiller" ] || return 0
  touch "$windowDir/fill.stop"
  wait "$windowFiller" || true
  wait "$windowSession" || true
  windowFiller="" windowSession=""
}
