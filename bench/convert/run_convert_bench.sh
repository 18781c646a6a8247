#!/usr/bin/env bash
# Command-line converter benchmark: one conversion as a whole process,
# `tavelo-convert 100 FRF`, side by side in one run with the floor (/bin/true)
# and with the program a script would otherwise call, `units` converting 100
# French francs to euros. hyperfine starts each without a shell and alternates
# nothing but its own warm-up; the medians and their ratios are printed.
#
#   bench/convert/run_convert_bench.sh [build-dir] [runs]
#
# Installs Debian's units and hyperfine when they are missing (as root, or
# through sudo). Goals: within 3x the floor, at most 0.2x units.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-300}"
convert="$build/tools/convert/tavelo-convert"
[[ -x "$convert" ]] || { echo "missing $convert: build the project first" >&2; exit 1; }

missing=()
for tool in units hyperfine; do command -v "$tool" > /dev/null || missing+=("$tool"); done
if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The three agree on the answer before they are timed.
[[ "$(LC_ALL=C.UTF-8 "$convert" 100 FRF)" == 15.24 ]] || { echo "tavelo-convert 100 FRF is not 15.24" >&2; exit 1; }
units_answer="$(LC_ALL=C.UTF-8 units -t '100 FRF' EUR)"
[[ "$units_answer" == 15.2449* ]] || { echo "units answers $units_answer" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
LC_ALL=C.UTF-8 hyperfine --shell=none --warmup 20 --runs "$runs" --export-json "$work/times.json" \
  --command-name floor /bin/true \
  --command-name tavelo-convert "$convert 100 FRF" \
  --command-name units "units -t '100 FRF' EUR" > "$work/hyperfine.txt"

python3 - "$work/times.json" "$runs" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
median = {name: statistics.median(r["times"]) * 1e3 for name, r in results.items()}
print(f"one conversion as a whole process, median of {sys.argv[2]} runs each (hyperfine, no shell):")
for name in ("floor", "tavelo-convert", "units"):
    print(f"  {name:<16}{median[name]:>9.3f} ms")
print(f"  tavelo-convert / floor {median['tavelo-convert'] / median['floor']:.2f} (goal <= 3), "
      f"tavelo-convert / units {median['tavelo-convert'] / median['units']:.3f} (goal <= 0.2)")
print(f"  (the floor itself is {median['floor'] / median['units']:.3f} of units)")
PY
