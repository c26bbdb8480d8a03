#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests that need a server.
#
#   pg_cluster.sh start STATE   makes a cluster in a new directory under /tmp,
#                               starts it on a Unix socket there and on a free
#                               loopback port, and writes STATE: the lines
#                               dir=DIR, port=PORT, user=ROLE
#   pg_cluster.sh restart STATE stops that cluster (fast: every session is
#                               ended) and starts it again, on the same port
#   pg_cluster.sh stop STATE    stops that cluster and removes its directory
#
# The server will not run as root: as root it runs as "nobody", in a
# directory of its own under /tmp (reachable by nobody whatever the checkout's
# home directory allows). Trust authentication on the socket and loopback
# only; fsync off, since nothing here outlives the run.
#
# PG_SETTINGS: more server settings, "name=value" words, given after these
# (a later one wins: PG_SETTINGS="fsync=on shared_buffers=1GB").
set -euo pipefail

bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
action=${1-}
state=${2-}
[[ -n $action && -n $state ]] || { echo "usage: pg_cluster.sh start|restart|stop STATE" >&2; exit 2; }

as_server=()
if [[ $(id -u) -eq 0 ]]; then
  as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi

stop() {
  [[ -f $state ]] || return 0
  local dir
  dir=$(sed -n 's/^dir=//p' "$state")
  if [[ -n $dir && -d $dir/data ]]; then
    "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  [[ -n $dir && $dir == /tmp/metahost-pg.* ]] && rm -rf "$dir"
  rm -f "$state"
}

start() {
  stop  # a cluster a killed run left behind
  local dir
  dir=$(mktemp -d /tmp/metahost-pg.XXXXXX)
  chmod 0755 "$dir"
  [[ ${#as_server[@]} -eq 0 ]] || chown nobody:nogroup "$dir"
  "${as_server[@]}" "$bin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  # A port another program took between the pick and the start: pick again.
  local port tries settings=(-c fsync=off -c max_connections=200) word
  for word in ${PG_SETTINGS-}; do settings+=(-c "$word"); done
  for tries in 1 2 3 4 5 6 7 8; do
    port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    if "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
         -o "-p $port -k $dir -c listen_addresses=127.0.0.1 ${settings[*]}" >/dev/null; then
      printf 'dir=%s\nport=%s\nuser=postgres\n' "$dir" "$port" >"$state"
      return 0
    fi
  done
  cat "$dir/server.log" >&2
  rm -rf "$dir"
  exit 1
}

restart() {
  local dir
  dir=$(sed -n 's/^dir=//p' "$state")
  "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -m fast -w -t 60 restart >/dev/null
}

case $action in
  start) start ;;
  restart) restart ;;
  stop) stop ;;
  *) echo "usage: pg_cluster.sh start|restart|stop STATE" >&2; exit 2 ;;
esac
