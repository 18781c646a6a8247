#!/usr/bin/env bash
# The layers' direction, read from the sources' #include lines:
#   platform/  includes nothing of lib/, app/, tools/
#   lib/       includes nothing of app/, tools/
#   app/       includes nothing of tools/
#   tools/X/   includes nothing of another tools/Y/
# Tests, benchmarks and examples may include anything.
#
#   tests/packaging/include_direction_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"

# Includes that still run against the direction, each to be removed with the
# change that moves the shared code down a layer.
allowed=()

faults=0
check() {  # check FOLDER PATTERN: FOLDER's files must not include a path matching PATTERN
  local folder="$1" pattern="$2" file line included rule exempt
  while IFS= read -r line; do
    file="${line%%:*}"
    included="$(sed -E 's/.*#include "([^"]+)".*/\1/' <<< "${line#*:}")"
    exempt=no
    for rule in "${allowed[@]}"; do
      [[ "$file" == ${rule%% *}* && "$included" == "${rule#* }" ]] && exempt=yes
    done
    [[ $exempt == yes ]] && continue
    echo "FAIL: $file includes $included" >&2
    faults=$((faults + 1))
  done < <(grep -rHE --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include \"($pattern)" "$folder" || true)
}

check platform 'lib/|app/|tools/'
check lib 'app/|tools/'
check app 'tools/'
for tool in tools/*/; do
  others="$(find tools -mindepth 1 -maxdepth 1 -type d ! -path "${tool%/}" -printf '%p/|' | sed 's/|$//')"
  [[ -n "$others" ]] && check "${tool%/}" "$others"
done

if ((faults > 0)); then
  echo "FAIL: $faults includes against the layers' direction" >&2
  exit 1
fi
echo "PASS: platform <- lib <- app, tools; no tool includes another"
