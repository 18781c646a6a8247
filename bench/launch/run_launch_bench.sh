#!/usr/bin/env bash
# Launch benchmark: the converter and a minimal Qt 6 Widgets window with the
# same controls, started alternately on a private X server (Xvfb), each run
# measured from the start to its window mapped and for its peak memory; then
# one key release in-process. Prints medians and the ratios.
#
#   bench/launch/run_launch_bench.sh [build-dir] [runs]
#   (configure the build with -DTAVELO_BUILD_BENCH=ON first)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-20}"
for target in app/tavelo bench/launch/minimal_window bench/launch/launch_probe bench/launch/key_release_bench; do
  [[ -x "$build/$target" ]] || { echo "missing $build/$target: build with -DTAVELO_BUILD_BENCH=ON" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config"

cat > "$work/measure.sh" <<'INNER'
#!/usr/bin/env bash
# Runs inside xvfb-run: alternates the two programs, one line per run.
set -euo pipefail
build="$1" runs="$2" out="$3"
for ((i = 0; i < runs + 1; i++)); do
  for program in tavelo minimal; do
    case $program in
      tavelo) path="$build/app/tavelo" ;;
      minimal) path="$build/bench/launch/minimal_window" ;;
    esac
    line="$("$build/bench/launch/launch_probe" "$path")"
    # The first round warms the file cache and is not counted.
    if ((i > 0)); then echo "$program $line" >> "$out"; fi
  done
done
INNER
chmod +x "$work/measure.sh"

# A private configuration directory and working directory: the user's settings
# are neither read nor written.
(cd "$work" && env XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" LC_ALL=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$work/measure.sh" "$build" "$runs" "$work/runs.txt")

python3 - "$work/runs.txt" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    program, *fields = line.split()
    values = dict(field.split("=") for field in fields)
    if values["exit"] != "0":
        sys.exit(f"{program} ended with status {values['exit']}")
    rows.setdefault(program, []).append((float(values["launch_ms"]), int(values["peak_kib"])))
median = {p: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v)) for p, v in rows.items()}
runs = len(rows["tavelo"])
print(f"launch to window mapped, median of {runs} runs each (Xvfb):")
print(f"  {'program':<16}{'launch ms':>12}{'peak MiB':>12}")
for program in ("tavelo", "minimal"):
    ms, kib = median[program]
    print(f"  {program:<16}{ms:>12.1f}{kib / 1024:>12.1f}")
print(f"  ratio launch {median['tavelo'][0] / median['minimal'][0]:.2f} (goal <= 1.2), "
      f"peak memory {median['tavelo'][1] / median['minimal'][1]:.2f} (goal <= 1.2)")
PY

echo
echo "one key release (goal < 100 us):"
"$build/bench/launch/key_release_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null \
  | grep -E "^BM_.*_(median|mean)|^Benchmark|^---"
