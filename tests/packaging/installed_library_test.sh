#!/usr/bin/env bash
# The library as another program gets it: installs the build to a temporary
# prefix, builds the examples out of tree against it, once with CMake
# (find_package(Tavelo 3)) and once with pkg-config (tavelo.pc), and runs them
# on a private session bus with the installed mapping server: the emitter's
# items reach the receiver, and the failure-reporting example's records reach
# the installed tavelo-errserver. The installed programs run without
# LD_LIBRARY_PATH: they find the library through their run path.
#
#   tests/packaging/installed_library_test.sh BUILD_DIR
#
# Runs in a session of its own: the server announces itself to the programs of
# its session, and here those are this test's children only.
set -euo pipefail
build="$(cd "$1" && pwd)"
source "$(dirname "$0")/../../script/private-bus.sh"

if [[ "$(ps -o sid= -p $$ | tr -d ' ')" != "$$" ]]; then
  exec setsid --wait bash "$0" "$@"
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-installed-XXXXXX")"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  private_bus_stop
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $2 tenths of a second for file $1 to hold a line matching $3.
wait_for_line() {
  local _
  for _ in $(seq "$2"); do
    grep -q -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# --- Install, as a user would, to a prefix of its own.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
examples="$prefix/share/doc/libtavelo-dev/examples"
[[ -f "$examples/report_failures.cpp" ]] || fail "no examples under share/doc/libtavelo-dev/examples"
libdir="$(dirname "$(find "$prefix" -name 'libtavelo.so.3' | head -n 1)")"
[[ -n "$libdir" && -L "$libdir/libtavelo.so" ]] || fail "libtavelo.so.3 or its development link not installed"
unset LD_LIBRARY_PATH

# --- The installed programs find the installed library from where they lie
# (their run path), with no LD_LIBRARY_PATH; they are run so below.
linked=0
for program in "$prefix"/bin/* "$prefix"/libexec/tavelo/*; do
  readelf -d "$program" 2>/dev/null | grep -q 'NEEDED.*\[libtavelo\.so\.3\]' || continue
  linked=$((linked + 1))
  found="$(ldd "$program" | awk '$1 == "libtavelo.so.3" { print $3 }')"
  [[ -n "$found" && "$(realpath "$found")" == "$(realpath "$libdir/libtavelo.so.3")" ]] ||
    fail "$program does not find the installed library: $(ldd "$program" | grep libtavelo)"
done
# The library's own programs link it whatever else the build made (the window
# program only in a build with Qt).
for program in bin/tavelo-errserver bin/tavelo-logread libexec/tavelo/KORVANE.EXE; do
  readelf -d "$prefix/$program" 2>/dev/null | grep -q 'NEEDED.*\[libtavelo\.so\.3\]' ||
    fail "$program does not link libtavelo.so.3"
done
((linked >= 3)) || fail "only $linked installed programs link libtavelo.so.3"

# --- Out of tree with CMake, and without pkg-config: the package finds its
# target with CMake alone (a find_package(PkgConfig) in it would fail here).
unset CMAKE_CXX_COMPILER_LAUNCHER
(cmake -S "$examples" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DPKG_CONFIG_EXECUTABLE=/nonexistent/pkg-config &&
  cmake --build "$work/with-cmake") > "$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "the examples do not build with CMake"; }

# --- Out of tree with pkg-config (and make, from a copy of the folder).
cp -r "$examples" "$work/with-pkg-config"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -C "$work/with-pkg-config" CXXFLAGS="-O1 -Wall -Wextra -Werror" \
  > "$work/make.log" 2>&1 || { cat "$work/make.log" >&2; fail "the examples do not build with pkg-config"; }

# --- A program with its own lib/, platform/ and tavelo_export.h, named as the
# library's headers, and its own folder first on the include path: the
# library's headers include each other as <tavelo/...> and never pick one of
# the program's up. With CMake, and with pkg-config (whose only -I is the
# installation's include directory).
consumer_src="$(dirname "$0")/own_headers_consumer"
(cmake -S "$consumer_src" -B "$work/own-headers-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" && cmake --build "$work/own-headers-cmake") > "$work/own-cmake.log" 2>&1 ||
  { cat "$work/own-cmake.log" >&2; fail "a program with its own lib/ and platform/ headers does not build with CMake"; }
cflags="$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags tavelo)"
read -r -a flags <<< "$cflags"
[[ ${#flags[@]} -eq 1 && "${flags[0]}" == -I* && "$(realpath "${flags[0]#-I}")" == "$(realpath "$prefix/include")" ]] ||
  fail "pkg-config --cflags gives '$cflags', not only -I of the installation's include directory"
c++ -std=c++20 -Wall -Wextra -Werror -I"$consumer_src" $cflags -o "$work/own-headers-pc" "$consumer_src/consumer.cpp" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --libs tavelo) > "$work/own-pc.log" 2>&1 ||
  { cat "$work/own-pc.log" >&2; fail "a program with its own lib/ and platform/ headers does not build with pkg-config"; }
for program in "$work/own-headers-cmake/consumer" "$work/own-headers-pc"; do
  [[ "$(LD_LIBRARY_PATH="$libdir" "$program")" == "0 7 0" ]] || fail "$program printed: $(LD_LIBRARY_PATH="$libdir" "$program")"
done
# Nothing but include/ of the installation on a consumer's path: no folder named
# lib/ or platform/ beside tavelo/ there.
for dir in "$prefix/include"/*; do
  [[ "$dir" == "$prefix/include/tavelo" ]] || fail "installed beside tavelo/: $dir"
done

# --- Every installed header compiles alone, as <tavelo/...>, and below C++20
# stops at once with the #error naming C++20 (each includes the check first).
# Below C++20 the compiler says only that: the #error, then the stop, both
# naming C++20, and nothing after them.
cxx17_only_says_cxx20() {
  local errors
  errors="$(grep -E 'error: ' "$1" || true)"
  [[ "$(grep -c . <<< "$errors")" -eq 2 && "$(head -n 1 <<< "$errors")" == *"#error"*"needs C++20"* &&
    "$(grep -c 'needs C++20' <<< "$errors")" -eq 2 ]]
}
while read -r header; do
  name="${header#"$prefix/include/"}"
  printf '#include <%s>\n' "$name" | c++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror $cflags -x c++ - ||
    fail "the installed $name does not compile alone"
  printf '#include <%s>\n' "$name" | c++ -std=c++17 -fsyntax-only $cflags -x c++ - > "$work/alone17.log" 2>&1 || true
  cxx17_only_says_cxx20 "$work/alone17.log" ||
    { cat "$work/alone17.log" >&2; fail "$name alone with -std=c++17: not only the #error naming C++20"; }
done < <(find "$prefix/include/tavelo" -name '*.h' | sort)

# --- Below C++20 the headers answer with the #error naming C++20, and the
# compilation stops there: no error about C++20 features or the program's own
# uses of the library's types after it.
if c++ -std=c++17 -fsyntax-only $cflags "$examples/report_failures.cpp" > "$work/cxx17.log" 2>&1; then
  fail "report_failures.cpp compiles with -std=c++17"
fi
cxx17_only_says_cxx20 "$work/cxx17.log" ||
  { cat "$work/cxx17.log" >&2; fail "not only the #error naming C++20, with -std=c++17"; }
# And with C++20 (and C++23) every example compiles with all warnings as errors.
for standard in c++20 c++23; do
  c++ -std="$standard" -fsyntax-only -Wall -Wextra -Wpedantic -Werror $cflags \
    "$examples/report_failures.cpp" || fail "report_failures.cpp does not compile with -std=$standard"
done

for dir in with-cmake with-pkg-config; do
  for program in item_emitter item_receiver report_failures; do
    readelf -d "$work/$dir/$program" | grep -q 'NEEDED.*\[libtavelo\.so\.3\]' ||
      fail "$dir/$program does not link libtavelo.so.3"
  done
done

# --- A private session bus.
private_bus_start "$work/bus" || fail "dbus-daemon gave no address"

# --- The installed mapping server, until it owns its name.
"$prefix/libexec/tavelo/KORVANE.EXE" 2> "$work/korvane.err" &
pids+=($!)
owned=no
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:net.tavelo.Automation.KorvaneHub 2>/dev/null | grep -q 'boolean true'; then
    owned=yes
    break
  fi
  sleep 0.1
done
[[ $owned == yes ]] || { cat "$work/korvane.err" >&2; fail "KORVANE.EXE did not take its bus name"; }

# --- Two programs linked: the emitter (CMake build) waits, the receiver announces.
mkdir "$work/run"
cd "$work/run"
"$work/with-cmake/item_emitter" hello "second item" > emitter.out 2>&1 &
emitter=$!
pids+=($emitter)
wait_for_line emitter.out 100 "waiting for a receiver" || { cat emitter.out >&2; fail "item_emitter did not start"; }
timeout 60 "$work/with-cmake/item_receiver" 2 > receiver.out 2> receiver.err ||
  { cat receiver.out receiver.err emitter.out >&2; fail "item_receiver did not get its two items"; }
wait "$emitter" || { cat emitter.out >&2; fail "item_emitter failed"; }
[[ "$(cat receiver.out)" == $'hello\nsecond item' ]] || fail "item_receiver printed: $(cat receiver.out)"
grep -qx "sent 2 items" emitter.out || fail "item_emitter said: $(cat emitter.out)"

# --- Failures reported live (pkg-config build) to the installed error server.
# A plain -ltavelo link carries no run path: this one is shown the library.
LD_LIBRARY_PATH="$libdir" "$work/with-pkg-config/report_failures" 3 > reporter.out 2>&1 &
reporter=$!
pids+=($reporter)
wait_for_line reporter.out 100 "waiting for the error server" || { cat reporter.out >&2; fail "report_failures did not start"; }
"$prefix/bin/tavelo-errserver" --log "$work/run/received.LOG" > server.out 2> server.err &
server=$!
pids+=($server)
wait "$reporter" || { cat reporter.out >&2; fail "report_failures failed"; }
grep -qx "3 failures reported to the error server" reporter.out ||
  { cat reporter.out server.err >&2; fail "report_failures did not link to the server"; }
for _ in $(seq 300); do
  [[ "$(wc -l < server.out)" -ge 3 ]] && break
  sleep 0.1
done
kill -TERM "$server"
wait "$server" || { cat server.err >&2; fail "tavelo-errserver did not end cleanly on SIGTERM"; }
[[ "$(wc -l < server.out)" -eq 3 ]] || { cat server.out server.err >&2; fail "the server printed $(wc -l < server.out) records, not 3"; }
for n in 1 2 3; do
  grep -q "division $n by zero refused" server.out || { cat server.out >&2; fail "record $n not printed by the server"; }
done
grep -q 'path="\\\\Divide"' server.out || { cat server.out >&2; fail "the records lack their call path"; }
[[ "$(stat -c %s received.LOG)" -eq $((3 * 720)) ]] || fail "the server's log holds $(stat -c %s received.LOG) bytes, not 3 records"
[[ ! -e report_failures.LOG ]] || fail "records went to the program's own log file"
grep -q "3 records received" server.err || { cat server.err >&2; fail "the server's summary: $(cat server.err)"; }

echo "PASS: built against the installed package with CMake and pkg-config; items linked; 3 records at the error server"
