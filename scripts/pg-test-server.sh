#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests: a Unix socket, and TLS on TCP on 127.0.0.1
# only (a port picked free at start). Nothing else can reach it.
# Usage: scripts/pg-test-server.sh start|stop|halt|resume DIR
#   start   initdb in a new temporary folder, make a certificate authority and a server
#           certificate for "localhost" in DIR, start the server, create the database "fleet"
#           and write the URLs the tests use:
#             DIR/url       user "fleet" (superuser, trust) on the socket
#             DIR/url-site  user "site" on the socket: a role confined to its own schema
#                           "site", with no rights on "public" (every new database has it)
#             DIR/url-tls   user "fleet" over TCP with sslmode=verify-full, host "localhost"
#             DIR/ca.crt    the certificate authority the server certificate is signed by
#             DIR/port      the port (TCP and socket)
#           TCP takes TLS connections only.
#   halt    stop the server, keeping its data (a test of a database that went away)
#   resume  start it again, on the same port
#   stop    stop the server and remove its folder and the files above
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

# The server's folder (data, socket, log, its key) lives in /tmp, which every user can
# reach; DIR holds its name, the URLs and the authority's certificate.
folder() {
  [ -f "$dir/folder" ] && cat "$dir/folder"
}

start_server() {
  local f=$1 port=$2
  as_server "$bin/pg_ctl" -D "$f/data" -l "$f/server.log" -w -t 60 \
    -o "-k $f -p $port -c listen_addresses=127.0.0.1 -c fsync=off -c ssl=on \
        -c ssl_cert_file=$f/server.crt -c ssl_key_file=$f/server.key" start >/dev/null
}

stop_server() {
  local f=$1
  [ -f "$f/data/postmaster.pid" ] && as_server "$bin/pg_ctl" -D "$f/data" -m fast -w stop >/dev/null
  return 0
}

# A certificate authority (DIR/ca.crt) and a server certificate for the name "localhost"
# only, so that a client asking for 127.0.0.1 with verify-full is refused.
make_certificates() {
  local f=$1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj "/CN=sgd test authority" -keyout "$dir/ca.key" -out "$dir/ca.crt" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
    -keyout "$f/server.key" -out "$f/server.csr" 2>/dev/null
  printf '%s\n' "subjectAltName=DNS:localhost" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" \
    >"$f/server.ext"
  openssl x509 -req -in "$f/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 30 -extfile "$f/server.ext" -out "$f/server.crt" 2>/dev/null
  rm -f "$dir/ca.key" "$dir/ca.srl" "$f/server.csr" "$f/server.ext"
  chmod 600 "$f/server.key"
  chmod 644 "$f/server.crt" "$dir/ca.crt"
  [ "$(id -u)" -eq 0 ] && chown nobody "$f/server.key" "$f/server.crt"
  return 0
}

psql_server() {
  local f=$1 port=$2 db=$3
  shift 3
  as_server "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$f" -p "$port" -U fleet -d "$db" "$@" >/dev/null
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
  # The socket as before; over TCP only TLS, and only from this machine.
  printf '%s\n' "local all all trust" "hostssl all all 127.0.0.1/32 trust" >"$f/pg_hba.conf"
  as_server cp "$f/pg_hba.conf" "$f/data/pg_hba.conf"
  make_certificates "$f"
  # A free port: another server (another test's) may hold the one tried; try a few.
  started=0
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    if start_server "$f" "$port"; then
      started=1
      break
    fi
  done
  [ "$started" = 1 ] || { cat "$f/server.log" >&2; exit 1; }
  echo "$port" >"$f/port"
  echo "$port" >"$dir/port"
  # A role as a site sets it up: its own schema, no rights on public. template1 carries the
  # schema into every database created later.
  psql_server "$f" "$port" template1 -c "CREATE ROLE site LOGIN" \
    -c "REVOKE ALL ON SCHEMA public FROM PUBLIC" -c "CREATE SCHEMA site AUTHORIZATION site"
  as_server "$bin/createdb" -h "$f" -p "$port" -U fleet fleet
  # The socket folder percent-encoded as the host, as libpq writes it.
  host=$(printf '%s' "$f" | sed 's|/|%2F|g')
  echo "postgresql://fleet@$host:$port/fleet" >"$dir/url"
  echo "postgresql://site@$host:$port/fleet" >"$dir/url-site"
  echo "postgresql://fleet@localhost:$port/fleet?sslmode=verify-full&sslrootcert=$dir/ca.crt" >"$dir/url-tls"
  ;;
halt)
  f=$(folder) && stop_server "$f"
  ;;
resume)
  f=$(folder) && start_server "$f" "$(cat "$f/port")"
  ;;
stop)
  f=$(folder || true)
  if [ -n "$f" ] && [ -d "$f" ]; then
    stop_server "$f" || true
    rm -rf "$f"
  fi
  rm -f "$dir/folder" "$dir/url" "$dir/url-site" "$dir/url-tls" "$dir/ca.crt" "$dir/port"
  ;;
*)
  echo "usage: $0 start|stop|halt|resume DIR" >&2
  exit 2
  ;;
esac
