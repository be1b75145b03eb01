#!/usr/bin/env bash
# The records database from Windows, under Wine, through the shipped libpq:
# veltra-records.exe sets up the tables of a fresh database on the test
# server (127.0.0.1, a password, as at a plant) and adds a serial number pool;
# veltra-load.exe then loads a file into the simulated device on COM1 with a
# serial number of that pool stamped into it. The pool's name is not ASCII:
# it must reach the database in UTF-8 from both programs' command lines. The device must hold the file
# with the number at its place, the database the record of that download with
# the number as used, and veltra-records.exe's report must count it.
#
#   records_download.sh LOAD.exe RECORDS.exe SIMULATOR COM1-LINK WORK-DIR
#
# The server is the one of scripts/pg-cluster.sh that VELTRA_TEST_PG and
# VELTRA_TEST_PG_ADMIN name (scripts/windows-tests.sh starts it); without them
# the test is skipped (exit 77), or fails with VELTRA_TEST_PG_REQUIRED=1. The
# database it makes is dropped at the end, however the test ends.
set -euo pipefail
# Wine reads the arguments it is given, and psql its texts, in the locale's
# character set.
export LC_ALL=C.UTF-8 PGCLIENTENCODING=UTF8

if (($# != 5)); then
  echo "usage: records_download.sh LOAD.exe RECORDS.exe SIMULATOR COM1-LINK WORK-DIR" >&2
  exit 2
fi
load=$1 records=$2 sim=$3 com1=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
peer=$here/../../scripts/wine-peer.sh

fail() {
  echo "records_download.sh: FAILED: $*" >&2
  exit 1
}

if [[ -z ${VELTRA_TEST_PG:-} || -z ${VELTRA_TEST_PG_ADMIN:-} ]]; then
  [[ ${VELTRA_TEST_PG_REQUIRED:-} != 1 ]] ||
    fail "VELTRA_TEST_PG_REQUIRED=1 but VELTRA_TEST_PG and VELTRA_TEST_PG_ADMIN are not set"
  echo "records_download.sh: no test server (scripts/pg-cluster.sh start, then source its env file): skipped"
  exit 77
fi

# ---- A database of the test's own -----------------------------------------------
database=veltra_wine_$$_$RANDOM
admin() { psql -X -q -At -v ON_ERROR_STOP=1 "$VELTRA_TEST_PG_ADMIN" "$@"; }
cleanup() {
  admin -c "DROP DATABASE IF EXISTS $database WITH (FORCE)" >/dev/null 2>&1 || true
}
trap cleanup EXIT
owner=$(psql -X -At -v ON_ERROR_STOP=1 "$VELTRA_TEST_PG" -c 'SELECT quote_ident(current_user)') ||
  fail "the test role could not connect to the server: $VELTRA_TEST_PG_ADMIN"
admin -c "CREATE DATABASE $database OWNER $owner" >/dev/null
# A word given later wins: the test's database, as the test role over TCP.
db="$VELTRA_TEST_PG dbname=$database"
query() { psql -X -At -F '|' -v ON_ERROR_STOP=1 "$db" -c "$1"; }

rm -rf -- "$work"
mkdir -p "$work"
win() { winepath -w "$1" 2>/dev/null; }

# run NAME PROGRAM ARG...: a Windows program under Wine, its output in
# WORK/NAME.out and .err without the carriage returns; sets status.
run() {
  local name=$1
  shift
  status=0
  "$@" >"$work/$name.raw" 2>"$work/$name.err" || status=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
}
said() { cat "$work/$1.out" "$work/$1.err"; }

# ---- veltra-records.exe: the tables and a pool -----------------------------------
pool='Линия Süd 7'
first=5000
run setup wine "$records" --db "$db" setup
((status == 0)) || fail "veltra-records.exe setup ended with $status: $(said setup)"
run add-pool wine "$records" --db "$db" add-pool "$pool" "$first" 5999
((status == 0)) || fail "veltra-records.exe add-pool ended with $status: $(said add-pool)"
[[ $(query "SELECT name, first_number, last_number FROM serial_pool") == "$pool|$first|5999" ]] ||
  fail "the pool is not in the database as added: $(query 'SELECT * FROM serial_pool')"

# ---- veltra-load.exe: one download with a serial number --------------------------
# 1000 bytes, the number (u32 little-endian) at offset 16: 16 blocks of 64,
# the last padded.
size=1000 at=16
firmware=$work/firmware.bin saved=$work/device.bin
head -c "$size" /dev/urandom >"$firmware"
run load bash "$peer" --peer "$sim" --link "$com1" --peer-arg --save --peer-arg "$saved" -- \
  "$load" --port COM1: --db "$db" --station wine-station --outbox "$(win "$work/outbox")" \
  --serial "$pool" --serial-at "$at" "$(win "$firmware")"
closing=$(awk 'NF { last = $0 } END { print last }' "$work/load.out")
((status == 0)) || fail "veltra-load.exe ended with $status: $(said load)"
[[ $closing == "Successful - 1024 Bytes" ]] ||
  fail "veltra-load.exe closed with '$closing', not 'Successful - 1024 Bytes': $(said load)"

# The device holds the file with the pool's first number in it.
{
  head -c "$at" "$firmware"
  printf '\x88\x13\x00\x00' # 5000
  tail -c +$((at + 5)) "$firmware"
  head -c $((1024 - size)) /dev/zero | tr '\0' '\377'
} >"$work/expected.bin"
[[ -f $saved ]] || fail "the simulator saved nothing"
cmp "$work/expected.bin" "$saved" >&2 ||
  fail "the device holds other bytes than the file with serial number $first at $at ($saved)"

# ---- The record in the database ---------------------------------------------------
# Sent before veltra-load.exe ended. The file as named on the command line and
# its hash; the hash of what the device got, the number in it.
file_hash=$(sha256sum "$firmware" | cut -d' ' -f1)
device_hash=$(head -c "$size" "$saved" | sha256sum | cut -d' ' -f1)
expected="wine-station|COM1:|download|$(win "$firmware")|$size|Successful - 1024 Bytes|0|1024"
expected+="|$file_hash|$device_hash|$first|$pool|used"
record=$(query "SELECT station, port, operation, file, size, result, exit_code, bytes,
                       image_sha256, device_image_sha256, serial, serial_pool, serial_state FROM device_record")
[[ $record == "$expected" ]] ||
  fail "the database should hold one record: $expected; it holds: $record"

run report wine "$records" --db "$db" report
((status == 0)) || fail "veltra-records.exe report ended with $status: $(said report)"
grep -Eq "^$pool +$first +5999 +1 +0 " "$work/report.out" ||
  fail "the report does not count one number of $pool used: $(said report)"

echo "records_download.sh: veltra-records.exe set up the database and added $pool;" \
  "veltra-load.exe loaded $size bytes with serial number $first; the database holds its record"
