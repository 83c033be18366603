#!/bin/sh
# Scenario 1: QALM reaches its loop with every platform client connected - HA registered, IPC
# authenticated, the load distributor in service, the sync tables sent, the binding table's
# shadow created at DBRM, the trace manager answered - and stays up, also through restarts of the
# other stand-in roles.
set -eu
ctl() { "$LAB_BUILD/sim/lab/labpeers" ctl "$LAB_DIR/peers.sock" "$@"; }
want="ok ha=registered ipc=authenticated ld=in-service sync=tables dbrm=shadow trcb=answered"
sleep 2
got=$(ctl status clients)
[ "$got" = "$want" ] || { echo "clients: $got, want: $want" >&2; exit 1; }
# Restarting another stand-in role, or DBRM, leaves the trace manager's as it was.
for role in veve dbrm; do
  ctl stop $role >/dev/null
  ctl start $role >/dev/null
done
n=0
until [ "$(ctl status clients)" = "$want" ] || [ "$n" -ge 50 ]; do
  sleep 0.2
  n=$((n + 1))
done
got=$(ctl status clients)
[ "$got" = "$want" ] || { echo "after restarting veve and dbrm: clients: $got, want: $want" >&2; exit 1; }
pgrep -x QALM >/dev/null || { echo "QALM is not running" >&2; exit 1; }
echo "clients: ${got#ok }"
