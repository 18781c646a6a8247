#!/usr/bin/env bash
# The shipped library's surface: its exported symbols, demangled and with
# their version node, are exactly those in the allow list beside this script
# (a change to the library's interface shows in the diff of that list), and
# no test code is in it at all: neither its exported symbols nor its own
# symbol table name a fake or a fault switch (those live in the testing
# target tavelo::testing, which only tests and benchmarks link).
#
#   tests/packaging/shipped_library_test.sh path/to/libtavelo.so ALLOW_LIST
# After a deliberate change to libtavelo.map, write the new list with
#   tests/packaging/shipped_library_test.sh path/to/libtavelo.so ALLOW_LIST --update
set -euo pipefail
library="$1" allowed="$2"

# "name@@NODE", one a line, without the nodes' own marker symbols.
exported="$(nm -D -C --defined-only --with-symbol-versions "$library" |
  awk '$2 != "A" { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' | LC_ALL=C sort -u)"
if [[ "${3:-}" == --update ]]; then
  printf '%s\n' "$exported" > "$allowed"
  echo "wrote $(wc -l < "$allowed") symbols to $allowed"
  exit 0
fi

faults=0
if ! difference="$(diff -u --label allowed --label exported "$allowed" <(printf '%s\n' "$exported"))"; then
  echo "FAIL: $(basename "$library") exports other symbols than $allowed allows" >&2
  echo "(+ exported but not allowed, - allowed but not exported):" >&2
  echo "$difference" >&2
  faults=1
fi

# Nothing outside the two version nodes, and no seam a test swaps.
if found="$(grep -vE '@@TAVELO_(PRIVATE_)?3$' <<< "$exported")"; then
  echo "FAIL: exported outside TAVELO_3 and TAVELO_PRIVATE_3:" >&2
  echo "$found" >&2
  faults=1
fi
seams='exchangeFaultHook|setAutomation|setMessageQueues|setNamedMappings|setProcessSnapshots|setQuietPeriodClock|openSnapshotCount|ScopedDecimalSeparator'
if found="$(grep -E "$seams" <<< "$exported")"; then
  echo "FAIL: a test seam is exported:" >&2
  echo "$found" >&2
  faults=1
fi

pattern='Fake|injectFault|clearFaults|FaultScope'
all="$(nm -C "$library")"
for table in exported all; do
  if found="$(grep -E "$pattern" <<< "${!table}")"; then
    echo "FAIL: test code among the $table symbols of $library:" >&2
    echo "$found" >&2
    faults=1
  fi
done
((faults == 0)) || exit 1
echo "PASS: $(basename "$library") exports the $(wc -l <<< "$exported") allowed symbols; no test code in it"
