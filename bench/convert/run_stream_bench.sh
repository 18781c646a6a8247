#!/usr/bin/env bash
# Standard-input benchmark of tavelo-convert, side by side in one run with awk:
#   time:   1,000,000 amounts, FRF -> EUR with two decimals, through standard
#           input, `tavelo-convert FRF` against `awk '{printf "%.2f\n", $1/6.55957}'`
#           (hyperfine, both started the same way by the shell, alternating
#           warm-up, median of `runs`);
#   memory: peak resident set (/usr/bin/time -f %M) over 10,000,000 lines of
#           amounts, tavelo-convert and awk, each run in turn.
# Before timing, the first 2,000 answers are checked against exact rational
# arithmetic (Python's fractions, half away from zero): ours must all be exact.
# OLD_CONVERT=path adds another build of tavelo-convert as a third column.
#
#   bench/convert/run_stream_bench.sh [build-dir] [runs]
#
# Goals: time at most 0.5 of awk's; peak resident memory at most 8 MB.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-10}"
convert="$build/tools/convert/tavelo-convert"
[[ -x "$convert" ]] || { echo "missing $convert: build the project first" >&2; exit 1; }
for tool in hyperfine /usr/bin/time python3; do
  command -v "$tool" > /dev/null || { echo "$tool is missing (apt-get install hyperfine time python3)" >&2; exit 1; }
done
old="${OLD_CONVERT:-}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

# Amounts 0.01 to 10^7 with 0 to 2 decimals, a fixed seed; the large file
# repeats the small one ten times.
python3 - "$work/amounts" 1000000 <<'PY'
import random, sys
random.seed(16)
with open(sys.argv[1], "w") as amounts:
    for _ in range(int(sys.argv[2])):
        cents = random.randint(1, 10**9)
        decimals = random.randint(0, 2)
        amounts.write([str(cents // 100), f"{cents // 100}.{(cents // 10) % 10}", f"{cents // 100}.{cents % 100:02d}"][decimals] + "\n")
PY
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$work/amounts"; done > "$work/amounts10"

"$convert" FRF < "$work/amounts" > "$work/ours"
python3 - "$work/amounts" "$work/ours" <<'PY'
import sys
from fractions import Fraction
def exact(text):
    q = Fraction(text) / Fraction("6.55957") * 100
    n = int(q)
    if q - n >= Fraction(1, 2):
        n += 1
    return f"{n // 100}.{n % 100:02d}"
amounts = open(sys.argv[1]).read().split("\n")[:2000]
ours = open(sys.argv[2]).read().split("\n")[:2000]
wrong = sum(1 for a, o in zip(amounts, ours) if o != exact(a))
print(f"exact answers on the first {len(amounts)}: tavelo-convert {len(amounts) - wrong}")
if wrong:
    sys.exit("tavelo-convert gave an inexact answer")
PY

commands=(--command-name tavelo-convert "'$convert' FRF < '$work/amounts' > /dev/null"
          --command-name awk "awk '{printf \"%.2f\\n\", \$1/6.55957}' < '$work/amounts' > /dev/null")
[[ -n "$old" ]] && commands+=(--command-name old "'$old' FRF < '$work/amounts' > /dev/null")
hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" "${commands[@]}" > "$work/hyperfine.txt"

peak() { /usr/bin/time -f %M "$@" < "$work/amounts10" 2>&1 > /dev/null | tail -n 1; }
mem_ours="$(peak "$convert" FRF)"
mem_awk="$(peak awk '{printf "%.2f\n", $1/6.55957}')"
mem_old=""
[[ -n "$old" ]] && mem_old="$(peak "$old" FRF)"

python3 - "$work/times.json" "$runs" "$mem_ours" "$mem_awk" "$mem_old" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
median = {name: statistics.median(r["times"]) for name, r in results.items()}
print(f"1,000,000 amounts through standard input, FRF -> EUR, 2 decimals; median of {sys.argv[2]} runs (min..max), seconds:")
for name, r in results.items():
    print(f"  {name:<16}{median[name]:8.3f}  ({min(r['times']):.3f}..{max(r['times']):.3f})")
print(f"  tavelo-convert / awk {median['tavelo-convert'] / median['awk']:.2f} (goal <= 0.5)")
print("peak resident memory over 10,000,000 lines (/usr/bin/time -f %M):")
print(f"  tavelo-convert  {int(sys.argv[3]) / 1024:7.1f} MiB (goal <= 8 MB)")
print(f"  awk             {int(sys.argv[4]) / 1024:7.1f} MiB")
if sys.argv[5]:
    print(f"  old             {int(sys.argv[5]) / 1024:7.1f} MiB")
PY
