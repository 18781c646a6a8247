#!/usr/bin/env bash
# Launch benchmark: the converter and a minimal Qt 6 Widgets window with the
# same controls, started alternately on a private X server (Xvfb), each run
# measured from the start to its window mapped and for its peak memory; then
# one key release in-process. Prints medians and the ratios.
#
#   bench/launch/run_launch_bench.sh [--bus MODES] [--also NAME=PROGRAM]... [build-dir] [runs]
#   (configure the build with -DTAVELO_BUILD_BENCH=ON first)
#
# --also adds another converter to every round, under NAME: the window of
# another build (the reference, say main's build/app/tavelo), so that a
# change to start-up is measured against it in the same run.
#
# MODES, a comma-separated list, says what session bus the programs see (the
# developer's own is never used); every round launches both programs once in
# each mode:
#   none     no session bus (the default)
#   private  a private bus of this script's own, without the mapping server
#   server   another private bus, with the mapping server KORVANE.EXE on it
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
modes="none"
if [[ "${1:-}" == "--bus" ]]; then
  modes="${2:?--bus needs a list of modes}"
  shift 2
fi
also=()
while [[ "${1:-}" == "--also" ]]; do
  [[ "${2:-}" =~ ^[a-z0-9_]+=.+$ ]] || { echo "--also needs NAME=PROGRAM" >&2; exit 2; }
  [[ -x "${2#*=}" ]] || { echo "--also: ${2#*=} is not a program" >&2; exit 2; }
  also+=("$2")
  shift 2
done
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-20}"
for target in app/tavelo bench/launch/minimal_window bench/launch/launch_probe bench/launch/key_release_bench; do
  [[ -x "$build/$target" ]] || { echo "missing $build/$target: build with -DTAVELO_BUILD_BENCH=ON" >&2; exit 1; }
done
IFS=, read -r -a mode_list <<< "$modes"
for mode in "${mode_list[@]}"; do
  [[ "$mode" =~ ^(none|private|server)$ ]] || { echo "unknown bus mode $mode (none, private, server)" >&2; exit 2; }
done

unset DBUS_SESSION_BUS_ADDRESS
source "$root/script/private-bus.sh"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  private_bus_stop
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/config"

private_bus="" server_bus=""
if [[ ",$modes," == *,private,* ]]; then
  # The programs are given the bus in their own environment; this script's stays without one.
  private_bus_start --no-export "$work/private"
  private_bus="$private_bus_address"
fi
if [[ ",$modes," == *,server,* ]]; then
  private_bus_start --no-export "$work/server"
  server_bus="$private_bus_address"
  DBUS_SESSION_BUS_ADDRESS="$server_bus" "$build/tools/korvane/KORVANE.EXE" 2> "$work/korvane.err" &
  pids+=($!)
  for ((i = 0; ; i++)); do
    owner="$(DBUS_SESSION_BUS_ADDRESS="$server_bus" dbus-send --session --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:net.tavelo.Automation.KorvaneHub 2>/dev/null |
      tail -1 || true)"
    [[ "$owner" == *true ]] && break
    ((i < 200)) || { echo "the mapping server did not start: $(cat "$work/korvane.err")" >&2; exit 1; }
    sleep 0.05
  done
fi

cat > "$work/measure.sh" <<'INNER'
#!/usr/bin/env bash
# Runs inside xvfb-run: alternates the programs in each bus mode, one line per run.
set -euo pipefail
build="$1" runs="$2" out="$3" modes="$4" private_bus="$5" server_bus="$6"
shift 6
declare -A extra=()
programs=(tavelo minimal)
for item in "$@"; do
  extra["${item%%=*}"]="${item#*=}"
  programs+=("${item%%=*}")
done
IFS=, read -r -a mode_list <<< "$modes"
for ((i = 0; i < runs + 1; i++)); do
  for mode in "${mode_list[@]}"; do
    case $mode in
      none) bus=() ;;
      private) bus=(DBUS_SESSION_BUS_ADDRESS="$private_bus") ;;
      server) bus=(DBUS_SESSION_BUS_ADDRESS="$server_bus") ;;
    esac
    for program in "${programs[@]}"; do
      case $program in
        tavelo) path="$build/app/tavelo" ;;
        minimal) path="$build/bench/launch/minimal_window" ;;
        *) path="${extra[$program]}" ;;
      esac
      line="$(env "${bus[@]}" "$build/bench/launch/launch_probe" "$path")"
      # The first round warms the file cache and is not counted.
      if ((i > 0)); then echo "$mode $program $line" >> "$out"; fi
    done
  done
done
INNER
chmod +x "$work/measure.sh"

# A private configuration directory and working directory: the user's settings
# are neither read nor written.
(cd "$work" && env XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" LC_ALL=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$work/measure.sh" "$build" "$runs" "$work/runs.txt" \
  "$modes" "$private_bus" "$server_bus" "${also[@]}")

python3 - "$work/runs.txt" "$modes" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    mode, program, *fields = line.split()
    values = dict(field.split("=") for field in fields)
    if values["exit"] != "0":
        sys.exit(f"{program} ({mode}) ended with status {values['exit']}")
    rows.setdefault((mode, program), []).append((float(values["launch_ms"]), int(values["peak_kib"])))
median = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v)) for k, v in rows.items()}
modes = sys.argv[2].split(",")
print(f"launch to window mapped, median of {len(rows[(modes[0], 'tavelo')])} runs each (Xvfb):")
print(f"  {'bus':<10}{'program':<10}{'launch ms':>12}{'peak MiB':>12}")
programs = ["tavelo", "minimal"] + sorted({p for _, p in rows} - {"tavelo", "minimal"})
for mode in modes:
    for program in programs:
        ms, kib = median[(mode, program)]
        print(f"  {mode:<10}{program:<10}{ms:>12.1f}{kib / 1024:>12.1f}")
for mode in modes:
    m = median[(mode, "minimal")]
    for program in [p for p in programs if p != "minimal"]:
        t = median[(mode, program)]
        print(f"  {mode}: {program}: ratio launch {t[0] / m[0]:.2f} (goal <= 1.1), peak memory {t[1] / m[1]:.2f} (goal <= 1.2)")
if "none" in modes:
    base = median[("none", "tavelo")][0]
    for mode in modes:
        if mode != "none":
            print(f"  tavelo {mode} - tavelo none: {median[(mode, 'tavelo')][0] - base:+.1f} ms")
PY

echo
echo "one key release (goal < 100 us):"
"$build/bench/launch/key_release_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null \
  | grep -E "^BM_.*_(median|mean)|^Benchmark|^---"
