#!/usr/bin/env bash
# A PostgreSQL server of the tests' own: a throwaway cluster in a fresh
# temporary folder, listening on a Unix socket in that folder and on a free
# TCP port of 127.0.0.1, never on another address. The database tests find it
# through the variables of its env file.
#
#   pg-cluster.sh start                a new cluster; prints the path of its env file
#   pg-cluster.sh start DIR            starts the cluster kept in DIR again, on its port
#   pg-cluster.sh stop DIR             stops it and removes DIR
#   pg-cluster.sh stop-immediate DIR   stops it as a crash would, keeping its data
#   pg-cluster.sh restart DIR          a clean stop, then a start
#   pg-cluster.sh env DIR              prints the path of its env file
#
# The env file exports
#   VELTRA_TEST_PG             the role veltra over TCP, with its password, database veltra
#   VELTRA_TEST_PG_ADMIN       the superuser over the Unix socket, database postgres
#   VELTRA_TEST_PG_CTL         DIR/ctl: this script for this cluster ("$VELTRA_TEST_PG_CTL stop-immediate")
#   VELTRA_TEST_PG_REQUIRED=1  the database tests fail instead of skipping without a server
#
# The server refuses to run as root: as root, the server and its tools run as
# the postgres user that Debian's package creates; otherwise as oneself.
set -euo pipefail

script=$(readlink -f "$0")
# In a cluster's folder: what makes it one of ours, which stop may remove.
marker=veltra-pg-cluster
# A password that needs quoting both in SQL and in a connection string.
password="Pa55-w0rd'x"

die() {
  echo "pg-cluster: $*" >&2
  exit 1
}

usage() {
  echo "usage: pg-cluster.sh start [DIR] | stop DIR | stop-immediate DIR | restart DIR | env DIR" >&2
  exit 64
}

# Debian keeps the server's programs out of PATH, one folder per major version.
bin=""
for candidate in /usr/lib/postgresql/*/bin; do
  [[ -x $candidate/pg_ctl ]] && bin=$candidate
done
if [[ -z $bin ]] && command -v pg_ctl >/dev/null; then bin=$(dirname "$(command -v pg_ctl)"); fi
if [[ -n ${VELTRA_PG_BIN:-} ]]; then bin=$VELTRA_PG_BIN; fi
[[ -n $bin ]] || die "no PostgreSQL server programs (install postgresql)"

as_owner() {
  if ((EUID == 0)); then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# A connection string's value in single quotes, its backslashes and quotes escaped.
conn_quote() {
  local value=${1//\\/\\\\}
  value=${value//\'/\\\'}
  printf "'%s'" "$value"
}

# The last lines of the server's log, for a start that failed.
show_log() {
  if [[ -f $dir/log ]]; then tail -n 20 "$dir/log" >&2; fi
}

running() {
  as_owner "$bin/pg_ctl" status -D "$dir/data" >/dev/null 2>&1
}

start_server() {
  as_owner "$bin/pg_ctl" start -D "$dir/data" -l "$dir/log" -w -t 60 >/dev/null 2>&1
}

# Settings of a throwaway cluster: the listening addresses and the port, and
# no waits for the disk, which only a crash of the machine would need. A
# commit still waits for its WAL to be written: the tests stop the server as
# a crash would, and what it had committed must be there when it is back.
write_settings() {
  local port=$1
  cat >"$dir/data/veltra.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
fsync = off
full_page_writes = off
EOF
  if ((EUID == 0)); then chown postgres: "$dir/data/veltra.conf"; fi
  echo "$port" >"$dir/port"
}

# A port nobody listens on, tried until the server could bind it: another
# program may take a port between the look and the start.
start_on_free_port() {
  local attempt port
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    write_settings "$port"
    if start_server; then return 0; fi
    grep -qs "could not bind\|could not create any TCP/IP sockets\|Address already in use" "$dir/log" ||
      { show_log; die "the server did not start (log: $dir/log)"; }
  done
  show_log
  die "no free TCP port found for the server"
}

# A new cluster that fails to start leaves nothing behind.
abandon() {
  if running; then as_owner "$bin/pg_ctl" stop -D "$dir/data" -m immediate -w >/dev/null 2>&1 || true; fi
  cd /
  rm -rf "$dir"
}

new_cluster() {
  dir=$(mktemp -d /tmp/veltra-pg.XXXXXX)
  trap abandon EXIT
  touch "$dir/$marker"
  if ((EUID == 0)); then chown postgres: "$dir"; fi
  cd "$dir"
  as_owner "$bin/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    --encoding=UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; die "initdb failed"; }
  echo "include 'veltra.conf'" >>"$dir/data/postgresql.conf"
  # Local connections are trusted; TCP only from 127.0.0.1, with a password.
  cat >"$dir/data/pg_hba.conf" <<EOF
local all all trust
host all all 127.0.0.1/32 scram-sha-256
EOF
  start_on_free_port
  local port
  port=$(<"$dir/port")

  as_owner "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres -d postgres >/dev/null <<EOF
CREATE ROLE veltra LOGIN CREATEDB PASSWORD '${password//\'/\'\'}';
CREATE DATABASE veltra OWNER veltra;
EOF

  # The tests' handle on this very server: this script with its folder.
  printf '#!/bin/sh\nexec %q "$1" %q\n' "$script" "$dir" >"$dir/ctl"
  chmod 755 "$dir/ctl"
  {
    printf 'export VELTRA_TEST_PG=%q\n' \
      "host=127.0.0.1 port=$port user=veltra password=$(conn_quote "$password") dbname=veltra"
    printf 'export VELTRA_TEST_PG_ADMIN=%q\n' "host=$(conn_quote "$dir") port=$port user=postgres dbname=postgres"
    printf 'export VELTRA_TEST_PG_CTL=%q\n' "$dir/ctl"
    printf 'export VELTRA_TEST_PG_REQUIRED=1\n'
  } >"$dir/env"
  trap - EXIT
  echo "$dir/env"
}

# The cluster of DIR, which must be one of ours.
open_cluster() {
  [[ -n $1 ]] || usage
  dir=$(readlink -f "$1")
  [[ -f $dir/$marker ]] || die "$1 is no cluster of pg-cluster.sh"
  cd "$dir"
}

action=${1:-}
target=${2:-}
(($# <= 2)) || usage
case $action in
  start)
    if [[ -z $target ]]; then
      new_cluster
    else
      open_cluster "$target"
      running || start_server || { show_log; die "the server did not start (log: $dir/log)"; }
    fi
    ;;
  stop)
    # Nothing left to stop is no failure: a trap may call this twice.
    [[ -n $target ]] || usage
    [[ -e $target ]] || exit 0
    open_cluster "$target"
    if running; then
      as_owner "$bin/pg_ctl" stop -D "$dir/data" -m fast -w -t 30 >/dev/null 2>&1 ||
        as_owner "$bin/pg_ctl" stop -D "$dir/data" -m immediate -w >/dev/null 2>&1 || true
    fi
    cd /
    rm -rf "$dir"
    ;;
  stop-immediate)
    open_cluster "$target"
    if running; then as_owner "$bin/pg_ctl" stop -D "$dir/data" -m immediate -w >/dev/null 2>&1; fi
    ;;
  restart)
    open_cluster "$target"
    as_owner "$bin/pg_ctl" restart -D "$dir/data" -l "$dir/log" -m fast -w -t 60 >/dev/null 2>&1 ||
      { show_log; die "the server did not restart (log: $dir/log)"; }
    ;;
  env)
    open_cluster "$target"
    echo "$dir/env"
    ;;
  *)
    usage
    ;;
esac
