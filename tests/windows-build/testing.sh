# shellcheck shell=bash
# What the checks of the Windows build's scripts and CMake files share,
# sourced by each *_test.sh beside it (scripts/windows-tests.sh runs them):
#
#   expect WHAT COMMAND...   WHAT passes when COMMAND succeeds, else fails
#   finish                   the test's status: 1 when anything failed
#
# $project is the work tree, $scratch a folder of the test's own, removed at
# its end; one line per check.
set -euo pipefail
# shellcheck disable=SC2034 # for the tests that source this
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
test_name=$(basename "$0" .sh)
failures=0

expect() {
  local what=$1
  shift
  if "$@"; then
    echo "$test_name: ok: $what"
  else
    echo "$test_name: FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

finish() {
  if ((failures > 0)); then
    echo "$test_name: $failures check(s) failed" >&2
    exit 1
  fi
}
