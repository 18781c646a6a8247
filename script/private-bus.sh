# A private session bus for scripts, sourced (not run):
#
#   source script/private-bus.sh
#   trap private_bus_stop EXIT          # or call it from the script's own clean-up
#   private_bus_start "$work/bus"       # a bus listening in $work/bus (made 0700)
#   echo "$DBUS_SESSION_BUS_ADDRESS"    # unix:path=.../dbus-...,guid=...
#   private_bus_start --no-export "$work/other"
#   echo "$private_bus_address"         # the last bus started, exported or not
#   private_bus_stop                    # ends the daemons started here, and only those
#
# The bus is the user's alone: it listens in the given folder, lets its peers
# own any name and activates no service. private_bus_start fails (status 1,
# the daemon's complaint on standard error) when dbus-daemon gives no address
# within 10 s.

private_bus_pids=()
private_bus_address=""

private_bus_start() {
  local export=yes
  if [[ "${1:-}" == "--no-export" ]]; then
    export=no
    shift
  fi
  local dir="${1:?private_bus_start needs a folder}"
  mkdir -p -m 0700 "$dir"
  cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  # --fork returns once the daemon listens; it prints its address, then its pid.
  local out
  if ! out="$(timeout 10 dbus-daemon --config-file="$dir/bus.conf" --fork --nopidfile \
    --print-address=1 --print-pid=1 2> "$dir/daemon.err")"; then
    cat "$dir/daemon.err" >&2
    return 1
  fi
  local address pid
  address="$(sed -n 1p <<< "$out")"
  pid="$(sed -n 2p <<< "$out")"
  [[ "$address" == unix:* && "$pid" =~ ^[0-9]+$ ]] || {
    echo "dbus-daemon gave no address: $out $(cat "$dir/daemon.err")" >&2
    return 1
  }
  private_bus_pids+=("$pid")
  private_bus_address="$address"
  if [[ $export == yes ]]; then
    export DBUS_SESSION_BUS_ADDRESS="$address"
  fi
}

# Ends the daemons private_bus_start started (by their pids, nothing else) and
# waits up to 5 s for each to be gone.
private_bus_stop() {
  local pid _
  for pid in "${private_bus_pids[@]}"; do kill -TERM "$pid" 2> /dev/null || true; done
  for pid in "${private_bus_pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2> /dev/null || continue 2
      sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null || true
  done
  private_bus_pids=()
}
