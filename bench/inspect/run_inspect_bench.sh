#!/usr/bin/env bash
# Inspector benchmark: one `tavelo-inspect channels` as a whole process, with
# 50 channels registered at the mapping server (50 receivers built on the
# library, each with its buffer of 50 items of 720 bytes), side by side in one
# run with `busctl --user call` of one mapping-server method on the same
# private bus, and with /bin/true (the cost of starting a process on the
# machine at that moment). They are run in turns; medians, the 10th and 90th
# percentiles and the ratio of the medians are printed.
#
#   bench/inspect/run_inspect_bench.sh [build-dir] [runs]
#
# Needs the build's tavelo-inspect, KORVANE.EXE and the tests' inspect_peer,
# dbus-daemon, busctl and python3. Goals: one run < 20 ms, and at most 3x the
# busctl call.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-100}"
inspect="$build/tools/inspect/tavelo-inspect"
korvane="$build/tools/korvane/KORVANE.EXE"
peer="$build/tests/tools/inspect/inspect_peer"
for program in "$inspect" "$korvane" "$peer"; do
  [[ -x "$program" ]] || { echo "missing $program: build the project first" >&2; exit 1; }
done

source "$root/script/private-bus.sh"
work="$(mktemp -d /tmp/tavelo-inspect-bench-XXXXXX)"
pids=()
cleanup() {
  # The receivers remove their objects when they end on SIGTERM.
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  private_bus_stop
  rm -rf "$work"
}
trap cleanup EXIT

private_bus_start "$work/bus"
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
"$korvane" 2> "$work/korvane.err" &
pids+=($!)

hub=(net.tavelo.Automation.KorvaneHub /net/tavelo/Automation/KorvaneHub net.tavelo.Automation)
for _ in $(seq 100); do busctl --user call "${hub[@]}" ListChannels > /dev/null 2>&1 && break; sleep 0.05; done
name="BENCH$$"
for i in $(seq 50); do
  "$peer" receiver "$name$i" 600 > "$work/receiver$i.out" 2>&1 &
  pids+=($!)
done
count=0
for _ in $(seq 600); do
  count="$(busctl --user call "${hub[@]}" ListChannels | awk '{ print $2 }')"
  [[ "$count" == 50 ]] && break
  sleep 0.05
done
[[ "$count" == 50 ]] || { echo "only $count channels registered" >&2; grep -L announced "$work"/receiver*.out | xargs cat >&2; exit 1; }
"$inspect" channels --json | grep -q "\"name\":\"${name}50Rx\"" || { echo "tavelo-inspect misses a channel" >&2; exit 1; }

python3 - "$runs" "$inspect" "${hub[@]}" <<'PY'
import statistics, subprocess, sys, time
runs, inspect, service, path, interface = int(sys.argv[1]), sys.argv[2], *sys.argv[3:6]
commands = {
    "tavelo-inspect channels": [inspect, "channels"],
    "busctl --user call ChannelSize": ["busctl", "--user", "call", service, path, interface, "ChannelSize", "i", "1"],
    "floor (/bin/true)": ["/bin/true"],  # what starting any process costs here
}
times = {name: [] for name in commands}
for turn in range(runs + 5):
    for name, argv in commands.items():
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
        if turn >= 5:  # the first turns warm the caches
            times[name].append((time.perf_counter() - start) * 1e3)
print(f"one run as a whole process, 50 channels registered, {runs} runs each in turns:")
for name, values in times.items():
    deciles = statistics.quantiles(values, n=10)
    print(f"  {name:<32} median {statistics.median(values):7.2f} ms  (p10 {deciles[0]:.2f}, p90 {deciles[-1]:.2f})")
a, b, _ = (statistics.median(v) for v in times.values())
print(f"  ratio {a / b:.2f} (goal <= 3); tavelo-inspect median {a:.2f} ms (goal < 20)")
PY
