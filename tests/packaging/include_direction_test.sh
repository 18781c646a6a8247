#!/usr/bin/env bash
# The layers' direction, read from the sources' #include lines:
#   platform/  includes nothing of lib/, app/, tools/
#   lib/       includes nothing of app/, tools/
#   app/       includes nothing of tools/
#   app/number includes nothing of lib/ or the rest of app/; app/core nothing
#              of lib/, app/entry/, app/window/
#   tools/X/   includes nothing of another tools/Y/ but tools/common/, the
#              headers they share (which includes no tools/Y/ itself)
# and no loop of includes among lib/'s files (a .h, its .cpp and its
# _internal.h counted as one file: a.cpp -> b.h and b.cpp -> a.h is a loop; a
# seam breaks it, as include/tavelo/errors/error_messenger_seam.h does).
# Tests, benchmarks and examples may include anything.
#
#   tests/packaging/include_direction_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"

# Includes that still run against the direction, each to be removed with the
# change that moves the shared code down a layer.
allowed=()

# Every include edge of the tree, one "FILE INCLUDED" a line, both by their
# place among the layers: the public headers in include/tavelo/ belong to the
# folder they are built with (include/tavelo/platform/x.h is platform/x.h,
# include/tavelo/errors/x.h is lib/errors/x.h), and so do their includes as
# <tavelo/...>.
edges="$(grep -rHE --include='*.h' --include='*.cpp' \
  '^[[:space:]]*#[[:space:]]*include ("[^"]+"|<tavelo/[^>]+>)' platform lib include app tools 2>/dev/null |
  sed -E -e 's#^([^:]+):[[:space:]]*\#[[:space:]]*include ["<]([^">]+)[">].*#\1 \2#' \
    -e '/ tavelo\/tavelo_export\.h$/d' \
    -e 's#(^| )(include/)?tavelo/platform/#\1platform/#g' -e 's#(^| )(include/)?tavelo/([a-z]+)/#\1lib/\3/#g')"

faults=0
check() {  # check FOLDER PATTERN: FOLDER's files must not include a path matching PATTERN
  local folder="$1" pattern="$2" file included rule exempt
  while read -r file included; do
    [[ -n "$file" && "$file" == "$folder"/* ]] || continue
    grep -qE "^($pattern)" <<< "$included" || continue
    exempt=no
    for rule in "${allowed[@]}"; do
      [[ "$file" == ${rule%% *}* && "$included" == "${rule#* }" ]] && exempt=yes
    done
    [[ $exempt == yes ]] && continue
    echo "FAIL: $file includes $included" >&2
    faults=$((faults + 1))
  done <<< "$edges"
}

check platform 'lib/|app/|tools/'
check lib 'app/|tools/'
check app 'tools/'
# The number engine stands on the platform alone; the converter's state on it.
check app/number 'lib/|app/core/|app/entry/|app/window/'
check app/core 'lib/|app/entry/|app/window/'
for tool in tools/*/; do
  others="$(find tools -mindepth 1 -maxdepth 1 -type d ! -path "${tool%/}" ! -path tools/common -printf '%p/|' | sed 's/|$//')"
  [[ "$tool" == tools/common/ ]] && others="$(find tools -mindepth 1 -maxdepth 1 -type d ! -path tools/common -printf '%p/|' | sed 's/|$//')"
  [[ -n "$others" ]] && check "${tool%/}" "$others"
done

# A loop among FOLDER's files, told by tsort from the include edges.
loops() {
  local folder="$1" file included list=""
  while read -r file included; do
    [[ "$file" == "$folder"/* && "$included" == "$folder"/* ]] || continue
    # x_internal.h, the declarations x.h does not install, counts as x too.
    from="${file%.*}" to="${included%.*}"
    from="${from%_internal}" to="${to%_internal}"
    [[ "$from" == "$to" ]] && continue
    list+="$from $to"$'\n'
  done <<< "$edges"
  if ! tsort <<< "$list" > /dev/null 2> "$work_loops"; then
    echo "FAIL: a loop of includes in $folder/:" >&2
    sed -n 's/^tsort: \([^-]\)/  \1/p' "$work_loops" >&2
    faults=$((faults + 1))
  fi
}
work_loops="$(mktemp)"
trap 'rm -f "$work_loops"' EXIT
loops lib

if ((faults > 0)); then
  echo "FAIL: $faults faults in the layers' includes" >&2
  exit 1
fi
echo "PASS: platform <- lib <- app, tools; no tool includes another; no loop of includes in lib/"
