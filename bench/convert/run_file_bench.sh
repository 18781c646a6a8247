#!/usr/bin/env bash
# Whole-file conversion benchmark: 1,000,000 amounts from a file on standard
# input, French francs to euros with two decimals, side by side in one run:
#   tavelo-convert FRF < amounts
#   awk '{printf "%.2f\n", $1/6.55957}' < amounts     (binary floating point)
#   units -t < pairs                                   (the same amounts, "N FRF" / "EUR" lines)
# Each is run `runs` times, alternating; the median and the spread (min..max)
# of the wall-clock times are printed with the ratios. Before timing, the
# answers of the first 2,000 amounts are checked against exact rational
# arithmetic (Python's fractions, half away from zero): ours must all be exact,
# awk's mismatches are counted.
#
#   bench/convert/run_file_bench.sh [build-dir] [runs] [amounts]
#
# Goal: tavelo-convert no slower than awk.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-5}"
count="${3:-1000000}"
convert="$build/tools/convert/tavelo-convert"
[[ -x "$convert" ]] || { echo "missing $convert: build the project first" >&2; exit 1; }
command -v units > /dev/null || { echo "units is missing (apt-get install units)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

# Amounts 0.01 to 10^7 with 0 to 2 decimals, a fixed seed.
python3 - "$work/amounts" "$work/pairs" "$count" <<'PY'
import random, sys
random.seed(16)
with open(sys.argv[1], "w") as amounts, open(sys.argv[2], "w") as pairs:
    for _ in range(int(sys.argv[3])):
        cents = random.randint(1, 10**9)
        decimals = random.randint(0, 2)
        text = [str(cents // 100), f"{cents // 100}.{(cents // 10) % 10}", f"{cents // 100}.{cents % 100:02d}"][decimals]
        amounts.write(text + "\n")
        pairs.write(text + " FRF\nEUR\n")
PY

"$convert" FRF < "$work/amounts" > "$work/ours"
awk '{printf "%.2f\n", $1/6.55957}' < "$work/amounts" > "$work/awk"
python3 - "$work/amounts" "$work/ours" "$work/awk" <<'PY'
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
awk = open(sys.argv[3]).read().split("\n")[:2000]
wrong = sum(1 for a, o in zip(amounts, ours) if o != exact(a))
awk_wrong = sum(1 for a, o in zip(amounts, awk) if o != exact(a))
print(f"exact answers on the first {len(amounts)}: tavelo-convert {len(amounts) - wrong}, awk {len(amounts) - awk_wrong}")
if wrong:
    sys.exit("tavelo-convert gave an inexact answer")
PY

now() { date +%s%N; }
declare -A times
for ((r = 0; r < runs; r++)); do
  t0=$(now); "$convert" FRF < "$work/amounts" > /dev/null; t1=$(now)
  awk '{printf "%.2f\n", $1/6.55957}' < "$work/amounts" > /dev/null; t2=$(now)
  units -t < "$work/pairs" > /dev/null; t3=$(now)
  times[tavelo-convert]+="$(( (t1 - t0) / 1000 )) "
  times[awk]+="$(( (t2 - t1) / 1000 )) "
  times[units]+="$(( (t3 - t2) / 1000 )) "
done

python3 - "$count" "$runs" "${times[tavelo-convert]}" "${times[awk]}" "${times[units]}" <<'PY'
import statistics, sys
count, runs = int(sys.argv[1]), int(sys.argv[2])
names = ["tavelo-convert", "awk", "units"]
data = {n: [int(x) / 1e6 for x in sys.argv[3 + i].split()] for i, n in enumerate(names)}
med = {n: statistics.median(v) for n, v in data.items()}
print(f"{count} amounts from a file, FRF -> EUR, 2 decimals; median of {runs} runs (min..max), seconds:")
for n in names:
    print(f"  {n:<16}{med[n]:8.3f}  ({min(data[n]):.3f}..{max(data[n]):.3f})")
print(f"  tavelo-convert / awk {med['tavelo-convert'] / med['awk']:.2f} (goal <= 1), "
      f"tavelo-convert / units {med['tavelo-convert'] / med['units']:.3f}")
PY
