#!/usr/bin/env bash
# Builds the Debian package from a build directory and checks it as a user's
# machine would get it, without installing it: its control fields, its file
# list, the mapping server's activation file, a manual page for every program
# in usr/bin, and, unpacked with
# `dpkg-deb -x` into a temporary directory, the converter answering on the
# command line and the window finding its help file on a private X server.
#
#   tests/packaging/debian_package_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# --- Inside the private X server: start the unpacked program, click its help
# button and tell whether the help window came up.
if [[ "${2:-}" == "--window" ]]; then
  root="$3" home="$4" patience="$5"  # tenths of a second to wait for the help window
  mkdir -p "$home/config" "$home/data" "$home/nodata"
  # A clean environment: only the unpacked tree can supply the help file.
  (cd "$home" && exec env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_DATA_DIRS="$home/nodata" XDG_RUNTIME_DIR="$home" LC_ALL=C.UTF-8 \
    DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" "$root/usr/bin/tavelo" 2> "$home/stderr") &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  window=""
  for _ in $(seq 300); do
    window="$(xdotool search --onlyvisible --name '^Program for quick calculation in EURO' 2>/dev/null | head -n 1 || true)"
    [[ -n "$window" ]] && break
    kill -0 "$pid" 2>/dev/null || { cat "$home/stderr" >&2; fail "the unpacked program ended at start"; }
    sleep 0.1
  done
  [[ -n "$window" ]] || fail "the unpacked program showed no window within 30 s"
  # The help button's middle, in the window's own coordinates.
  xdotool mousemove --window "$window" 56 124 click 1
  shown=absent
  for _ in $(seq "$patience"); do
    if xdotool search --onlyvisible --name '^Tavelo Help$' > /dev/null 2>&1; then
      shown=shown
      break
    fi
    sleep 0.1
  done
  kill -TERM "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fail "the program did not close on SIGTERM"; fi
  if grep -q "Application Error" "$home/stderr"; then cat "$home/stderr" >&2; fail "start-up failed"; fi
  echo "$shown"
  exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-deb-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# --- Build the package.
timeout 240 cpack -G DEB -B "$work/cpack" --config "$build/CPackConfig.cmake" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$work"/cpack/*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "cpack made no single .deb"
deb="${debs[0]}"
[[ "$(basename "$deb")" =~ ^tavelo_[0-9.]+-1_[a-z0-9]+\.deb$ ]] || fail "unexpected package file name $(basename "$deb")"

# --- Control fields: dependencies come from the binaries.
field() { dpkg-deb --field "$deb" "$1"; }
[[ "$(field Package)" == tavelo ]] || fail "Package is $(field Package)"
[[ "$(field Architecture)" == "$(dpkg --print-architecture)" ]] || fail "Architecture is $(field Architecture)"
depends="$(field Depends)"
for library in libc6 libstdc++6 libqt6core6 libqt6widgets6; do
  [[ ", $depends," == *", $library ("* ]] || fail "Depends lacks $library: $depends"
done
[[ -n "$(field Maintainer)" && -n "$(field Description)" ]] || fail "Maintainer or Description missing"

# --- The file list.
dpkg-deb --contents "$deb" > "$work/contents"
files="$(awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sed 's|^\./|/|' | sort)"
for path in /usr/bin/tavelo /usr/bin/tavelo-convert /usr/bin/tavelo-logread /usr/bin/tavelo-inspect \
  /usr/share/man/man1/tavelo-inspect.1.gz /usr/share/tavelo/Tavelo.hlp \
  /usr/share/applications/tavelo.desktop /usr/share/icons/hicolor/scalable/apps/tavelo.svg \
  /usr/share/metainfo/org.example.tavelo.metainfo.xml /usr/libexec/tavelo/KORVANE.EXE \
  /usr/share/dbus-1/services/net.tavelo.Automation.KorvaneHub.service; do
  grep -qx "$path" <<< "$files" || fail "the package lacks $path"
done
while read -r path; do
  [[ "$path" =~ ^/usr/(bin|libexec|share)/ ]] || fail "the package holds $path, outside bin, libexec and share"
done <<< "$files"
awk '$1 !~ /^d/ && $2 != "root/root" { bad = 1; print "not owned by root: " $6 } END { exit bad }' "$work/contents" >&2 ||
  fail "files not owned by root"

# --- Unpacked, never installed.
root="$work/root"
dpkg-deb -x "$deb" "$root"

# The session bus starts the package's mapping server on demand.
service="$root/usr/share/dbus-1/services/net.tavelo.Automation.KorvaneHub.service"
grep -qx 'Exec=/usr/libexec/tavelo/KORVANE.EXE' "$service" || fail "the activation file names: $(grep Exec "$service")"
grep -qx 'Name=net.tavelo.Automation.KorvaneHub' "$service" || fail "the activation file is for another name"

# Every program in usr/bin has its manual page, and every page reads without
# a warning from man.
programs=0
for program in "$root"/usr/bin/*; do
  name="$(basename "$program")"
  page="$root/usr/share/man/man1/$name.1.gz"
  [[ -x "$program" ]] || fail "usr/bin/$name is not executable"
  [[ -f "$page" ]] || fail "usr/bin/$name has no manual page usr/share/man/man1/$name.1.gz"
  programs=$((programs + 1))
done
((programs >= 3)) || fail "only $programs programs in usr/bin"
for page in "$root"/usr/share/man/man*/*; do
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 > /dev/null)"
  [[ -z "$warnings" ]] || fail "man warns about $(basename "$page"): $warnings"
done

# The command-line converter from the package.
converted="$(env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 "$root/usr/bin/tavelo-convert" 100 FRF)" ||
  fail "tavelo-convert 100 FRF failed"
[[ "$converted" == 15.24 ]] || fail "tavelo-convert 100 FRF printed '$converted'"

# The window finds the help file the package put beside it, and, with that file
# taken away, shows none: what it found came from the unpacked tree.
xserver=(xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp")
found="$(timeout 120 "${xserver[@]}" bash "$here/debian_package_test.sh" "$build" --window "$root" "$work/home1" 150)"
[[ "$found" == shown ]] || fail "the unpacked program did not open its help file"
rm "$root/usr/share/tavelo/Tavelo.hlp"
found="$(timeout 120 "${xserver[@]}" bash "$here/debian_package_test.sh" "$build" --window "$root" "$work/home2" 30)"
[[ "$found" == absent ]] || fail "a help window came up without the package's help file"

echo "PASS: $(basename "$deb"): $programs programs with manual pages; help file found from the unpacked tree"
