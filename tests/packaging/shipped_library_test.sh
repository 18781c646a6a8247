#!/usr/bin/env bash
# No test code in the shipped library: neither its exported symbols nor its
# own symbol table name a fake or a fault switch (those live in the testing
# target tavelo::testing, which only tests and benchmarks link).
#
#   tests/packaging/shipped_library_test.sh path/to/libtavelo.so
set -euo pipefail
library="$1"

exported="$(nm -D -C --defined-only "$library")"
all="$(nm -C "$library")"
# Read at all: the seams the fakes replace are there, exported.
for seam in setAutomation setMessageQueues setNamedMappings setProcessSnapshots; do
  grep -q "tavelo::platform::$seam(" <<< "$exported" || { echo "FAIL: $seam is not exported" >&2; exit 1; }
done

pattern='Fake|injectFault|clearFaults|FaultScope'
faults=0
for table in exported all; do
  if found="$(grep -E "$pattern" <<< "${!table}")"; then
    echo "FAIL: test code among the $table symbols of $library:" >&2
    echo "$found" >&2
    faults=1
  fi
done
((faults == 0)) || exit 1
echo "PASS: no fake or fault switch in $(basename "$library")"
