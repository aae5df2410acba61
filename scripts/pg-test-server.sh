#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests, on a Unix socket only (no TCP port).
# Usage: scripts/pg-test-server.sh start|stop|halt|resume DIR
#   start   initdb in a new temporary folder, start the server, create the database "fleet"
#           (user "fleet", trust authentication) and write its URL to DIR/url
#   halt    stop the server, keeping its data (a test of a database that went away)
#   resume  start it again
#   stop    stop the server and remove its folder and DIR/url
# initdb refuses to run as root: as root the server runs as the user "nobody".
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop|halt|resume DIR" >&2
  exit 2
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "$0: the PostgreSQL server is not installed (Debian package postgresql)" >&2
  exit 1
fi

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

# The server's folder (data, socket, log) lives in /tmp, which every user can reach; DIR
# only holds its name and the URL.
folder() {
  [ -f "$dir/folder" ] && cat "$dir/folder"
}

start_server() {
  local f=$1
  as_server "$bin/pg_ctl" -D "$f/data" -l "$f/server.log" -w -t 60 \
    -o "-k $f -c listen_addresses= -c fsync=off" start >/dev/null
}

stop_server() {
  local f=$1
  [ -f "$f/data/postmaster.pid" ] && as_server "$bin/pg_ctl" -D "$f/data" -m fast -w stop >/dev/null
  return 0
}

case "$cmd" in
start)
  old=$(folder || true)
  if [ -n "$old" ] && [ -d "$old" ]; then
    stop_server "$old" || true
    rm -rf "$old"
  fi
  f=$(mktemp -d /tmp/sgd-pg.XXXXXX)
  chmod 755 "$f"
  [ "$(id -u)" -eq 0 ] && chown nobody "$f"
  echo "$f" >"$dir/folder"
  as_server "$bin/initdb" -D "$f/data" -U fleet --auth=trust -E UTF8 --locale=C.UTF-8 >"$f/initdb.log" 2>&1 ||
    { cat "$f/initdb.log" >&2; exit 1; }
  start_server "$f" || { cat "$f/server.log" >&2; exit 1; }
  as_server "$bin/createdb" -h "$f" -U fleet fleet
  # The socket folder percent-encoded as the host, as libpq writes it.
  host=$(printf '%s' "$f" | sed 's|/|%2F|g')
  echo "postgresql://fleet@$host/fleet" >"$dir/url"
  ;;
halt)
  f=$(folder) && stop_server "$f"
  ;;
resume)
  f=$(folder) && start_server "$f"
  ;;
stop)
  f=$(folder || true)
  if [ -n "$f" ] && [ -d "$f" ]; then
    stop_server "$f" || true
    rm -rf "$f"
  fi
  rm -f "$dir/folder" "$dir/url"
  ;;
*)
  echo "usage: $0 start|stop|halt|resume DIR" >&2
  exit 2
  ;;
esac
