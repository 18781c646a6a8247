#!/usr/bin/env bash
# Builds the Debian packages from debian/ (dpkg-buildpackage -us -uc -b, in a
# copy of the source tree, so that nothing is written into it) and checks them
# as a user's machine would get them, without installing them: their control
# fields, their file lists, hardened binaries, the programs linking the shared
# library, the mapping server's activation file, the installed headers
# compiling alone, lintian, a manual page for every program in usr/bin, and,
# the programs and the library unpacked with `dpkg-deb -x` into a temporary
# directory, the converter answering on the command line and the window
# finding its help file on a private X server.
#
#   tests/packaging/debian_package_test.sh SOURCE_DIR [--debs DIR]
# --debs DIR checks the packages a dpkg-buildpackage run already left in DIR
# (with its .changes file) instead of building them.
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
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
    LD_LIBRARY_PATH="$TAVELO_UNPACKED_LIBS" \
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

# --- Build the packages from a copy of the tree (without build folders or
# the repository): the programs, the shared library, its development files.
if [[ "${2:-}" == --debs ]]; then
  cp "${3:?--debs needs a folder}"/*.deb "$3"/*.changes "$3"/*.buildinfo "$work/"
else
  mkdir "$work/src"
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git --exclude='./obj-*' -cf - . | tar -C "$work/src" -xf -
  (cd "$work/src" && timeout 3000 env DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
    > "$work/build.log" 2>&1 || { tail -n 60 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
fi
arch="$(dpkg --print-architecture)"
package_file() {
  local found=("$work"/"$1"_*_"$arch".deb)
  [[ ${#found[@]} -eq 1 && -f "${found[0]}" ]] || fail "dpkg-buildpackage made no single $1 package"
  [[ "$(basename "${found[0]}")" =~ ^$1_[0-9.]+_${arch}\.deb$ ]] || fail "unexpected package file name $(basename "${found[0]}")"
  echo "${found[0]}"
}
deb="$(package_file tavelo)"
libdeb="$(package_file libtavelo3)"
devdeb="$(package_file libtavelo-dev)"
# Besides the three, only the detached debugging symbols (dh_strip's -dbgsym).
others="$(find "$work" -maxdepth 1 -name '*.deb' ! -name '*-dbgsym_*' | wc -l)"
[[ "$others" -eq 3 ]] || fail "dpkg-buildpackage made $others packages, not 3"

# --- Control fields: dependencies come from the binaries, and each package
# depends on the library of the same version.
field() { dpkg-deb --field "$1" "$2"; }
version="$(field "$deb" Version)"
for d in "$deb" "$libdeb" "$devdeb"; do
  [[ "$(field "$d" Architecture)" == "$arch" ]] || fail "$(basename "$d"): Architecture is $(field "$d" Architecture)"
  [[ "$(field "$d" Version)" == "$version" ]] || fail "$(basename "$d"): Version is not $version"
  [[ -n "$(field "$d" Maintainer)" && -n "$(field "$d" Description)" ]] || fail "$(basename "$d"): Maintainer or Description missing"
done
[[ "$(field "$deb" Package)" == tavelo ]] || fail "Package is $(field "$deb" Package)"
depends="$(field "$deb" Depends)"
for library in libc6 libstdc++6 libqt6core6 libqt6widgets6 libtavelo3; do
  [[ ", $depends," == *", $library ("* ]] || fail "Depends lacks $library: $depends"
done
[[ ", $depends," == *", libtavelo3 (= $version),"* ]] || fail "tavelo does not depend on libtavelo3 (= $version): $depends"
libdepends="$(field "$libdeb" Depends)"
for library in libc6 libstdc++6 libsystemd0; do
  [[ ", $libdepends," == *", $library ("* ]] || fail "libtavelo3's Depends lacks $library: $libdepends"
done
[[ "$(field "$libdeb" Multi-Arch)" == same ]] || fail "libtavelo3 is not Multi-Arch: same"
devdepends="$(field "$devdeb" Depends)"
[[ ", $devdepends," == *", libtavelo3 (= $version),"* ]] || fail "libtavelo-dev does not depend on libtavelo3 (= $version)"
# The CMake package and tavelo.pc need nothing but the library itself.
[[ ", $devdepends," != *"pkg-config"* && ", $devdepends," != *"libsystemd-dev"* ]] ||
  fail "libtavelo-dev depends on more than it needs: $devdepends"
[[ "$(field "$libdeb" Section)" == libs && "$(field "$devdeb" Section)" == libdevel ]] || fail "library sections"
# Programs built against libtavelo3 depend on it from this version on.
dpkg-deb --ctrl-tarfile "$libdeb" | tar -xOf - ./shlibs | grep -qx "libtavelo 3 libtavelo3 (>= ${version%%-*})" ||
  fail "libtavelo3's shlibs: $(dpkg-deb --ctrl-tarfile "$libdeb" | tar -xOf - ./shlibs)"

# --- The file lists (files and links, without directories).
list_files() {
  dpkg-deb --contents "$1" > "$work/contents"
  awk '$1 !~ /^d/ && $2 != "root/root" { bad = 1; print "not owned by root: " $6 } END { exit bad }' "$work/contents" >&2 ||
    fail "$(basename "$1"): files not owned by root"
  awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sed 's|^\./|/|' | sort
}
files="$(list_files "$deb")"
for path in /usr/bin/tavelo /usr/bin/tavelo-convert /usr/bin/tavelo-logread /usr/bin/tavelo-errserver \
  /usr/bin/tavelo-inspect /usr/share/man/man1/tavelo-inspect.1.gz \
  /usr/libexec/tavelo/KORVANE.EXE /usr/share/tavelo/Tavelo.hlp \
  /usr/share/applications/tavelo.desktop /usr/share/icons/hicolor/scalable/apps/tavelo.svg \
  /usr/share/metainfo/org.example.tavelo.metainfo.xml /usr/share/doc/tavelo/copyright \
  /usr/share/dbus-1/services/net.tavelo.Automation.KorvaneHub.service; do
  grep -qx "$path" <<< "$files" || fail "the package lacks $path"
done
while read -r path; do
  [[ "$path" =~ ^/usr/(bin|libexec|share)/ ]] || fail "the package holds $path, outside bin, libexec and share"
  [[ "$path" != /usr/share/doc/libtavelo* ]] || fail "the programs' package holds $path"
done <<< "$files"

# The library's package: the library, its SONAME link, its documents; nothing else.
libfiles="$(list_files "$libdeb")"
libdir="$(grep -m1 '/libtavelo\.so\.3$' <<< "$libfiles" | xargs dirname)"
[[ "$libdir" == "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ]] || fail "the library lies in $libdir"
expected="$(printf '%s\n' "$libdir/libtavelo.so.3" "$libdir/libtavelo.so.${version}.0" \
  /usr/share/doc/libtavelo3/changelog.gz /usr/share/doc/libtavelo3/copyright | sort)"
[[ "$libfiles" == "$expected" ]] || fail "libtavelo3 holds:"$'\n'"$libfiles"$'\n'"expected:"$'\n'"$expected"

# The development package: every public header and only those, the link for
# the linker, the CMake package, tavelo.pc, the examples.
devfiles="$(list_files "$devdeb")"
for path in "$libdir/libtavelo.so" "$libdir/pkgconfig/tavelo.pc" "$libdir/cmake/Tavelo/TaveloConfig.cmake" \
  "$libdir/cmake/Tavelo/TaveloConfigVersion.cmake" "$libdir/cmake/Tavelo/TaveloTargets.cmake" \
  /usr/include/tavelo/tavelo_export.h /usr/include/tavelo/messaging/gest_msg.h \
  /usr/include/tavelo/errors/trace.h /usr/include/tavelo/platform/thread_messages.h \
  /usr/share/doc/libtavelo-dev/copyright /usr/share/doc/libtavelo-dev/examples/CMakeLists.txt \
  /usr/share/doc/libtavelo-dev/examples/Makefile /usr/share/doc/libtavelo-dev/examples/report_failures.cpp \
  /usr/share/doc/libtavelo-dev/examples/item_emitter.cpp /usr/share/doc/libtavelo-dev/examples/item_receiver.cpp; do
  grep -qx "$path" <<< "$devfiles" || fail "libtavelo-dev lacks $path"
done
headers="$(grep '^/usr/include/' <<< "$devfiles" | sed 's|^/usr/include/||')"
# Every installed header is self-contained in the installed tree: each
# compiles alone as <tavelo/...> against /usr/include of the package.
dpkg-deb -x "$devdeb" "$work/dev"
while read -r header; do
  [[ "$header" != *fake* && "$header" != *_faults.h && "$header" != tavelo/platform/named_mapping_request.h && "$header" != tavelo/buffer/local_heap.h && "$header" != tavelo/platform/process_snapshot_proc.h ]] ||
    fail "an internal header is installed: $header"
  printf '#include <%s>\n' "$header" | c++ -std=c++20 -fsyntax-only -I"$work/dev/usr/include" -x c++ - ||
    fail "the installed $header does not compile alone"
done <<< "$headers"
while read -r path; do
  [[ "$path" =~ ^(/usr/include/tavelo/|$libdir/|/usr/share/doc/libtavelo-dev/) ]] || fail "libtavelo-dev holds $path"
done <<< "$devfiles"

# Lintian reads the packages offline, from the .changes file (the three
# packages, their debugging symbols and the build information), with no tag
# suppressed; only information tags (I:) are left, such as the library
# having a shlibs file rather than a symbols file, which C++ names make
# unhelpful.
changes=("$work"/*.changes)
[[ ${#changes[@]} -eq 1 && -f "${changes[0]}" ]] || fail "no single .changes file"
lintian --tag-display-limit 0 --fail-on error,warning "${changes[0]}" > "$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian finds faults in the packages"; }

# Hardened binaries (dpkg-buildflags with hardening=+all): position-
# independent, read-only relocations bound at start, a stack protector, and
# fortified C library calls where the library makes any.
hardening="$work/hardening"
mkdir "$hardening"
dpkg-deb -x "$deb" "$hardening"
dpkg-deb -x "$libdeb" "$hardening"
# (Each output is read whole before it is searched: grep -q on a pipe would
# end the writer early, which pipefail counts as a failure.)
for file in "$hardening"/usr/bin/* "$hardening"/usr/libexec/tavelo/* "$hardening"/usr/lib/*/libtavelo.so.3; do
  name="${file#"$hardening"}"
  dynamic="$(readelf -d "$file")"
  grep -qE 'BIND_NOW|FLAGS.*NOW' <<< "$dynamic" || fail "$name is not bound at start (-z now)"
  grep -q GNU_RELRO <<< "$(readelf -lW "$file")" || fail "$name has no read-only relocations (-z relro)"
  [[ "$(readelf -hW "$file" | awk '$1 == "Type:" { print $2 }')" == DYN ]] || fail "$name is not position-independent"
done
library_symbols="$(readelf --dyn-syms -W "$hardening"/usr/lib/*/libtavelo.so.3)"
grep -q '__stack_chk_fail' <<< "$library_symbols" || fail "libtavelo.so.3 has no stack protector"
grep -qE '__[a-z]+_chk@' <<< "$library_symbols" || fail "libtavelo.so.3 calls no fortified function"

# The programs that use the library link the shared one (tavelo-convert, on
# purpose, only the C library: debian/README.source says why).
for program in usr/bin/tavelo usr/bin/tavelo-errserver usr/bin/tavelo-logread usr/bin/tavelo-inspect \
  usr/libexec/tavelo/KORVANE.EXE; do
  grep -q 'NEEDED.*\[libtavelo\.so\.3\]' <<< "$(readelf -d "$hardening/$program")" || fail "/$program does not link libtavelo.so.3"
done

# --- Unpacked, never installed.
root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$libdeb" "$root"
# The programs find libtavelo.so.3 in the unpacked tree, as they would in /usr.
export TAVELO_UNPACKED_LIBS="$root$libdir"

# No binary of the packages carries a run path (lintian's
# custom-library-search-path, checked here also where lintian is missing):
# installed elsewhere the programs have one, under /usr none.
for file in "$root"/usr/bin/* "$root"/usr/libexec/tavelo/* "$root$libdir"/*.so*; do
  if readelf -d "$file" 2>/dev/null | grep -qE '\((RPATH|RUNPATH)\)'; then
    fail "${file#"$root"} carries a run path: $(readelf -d "$file" | grep -E 'RPATH|RUNPATH')"
  fi
done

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
converted="$(env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 LD_LIBRARY_PATH="$TAVELO_UNPACKED_LIBS" "$root/usr/bin/tavelo-convert" 100 FRF)" ||
  fail "tavelo-convert 100 FRF failed"
[[ "$converted" == 15.24 ]] || fail "tavelo-convert 100 FRF printed '$converted'"

# The window finds the help file the package put beside it, and, with that file
# taken away, shows none: what it found came from the unpacked tree.
xserver=(xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp")
found="$(timeout 120 "${xserver[@]}" bash "$here/debian_package_test.sh" "$source_dir" --window "$root" "$work/home1" 150)"
[[ "$found" == shown ]] || fail "the unpacked program did not open its help file"
rm "$root/usr/share/tavelo/Tavelo.hlp"
found="$(timeout 120 "${xserver[@]}" bash "$here/debian_package_test.sh" "$source_dir" --window "$root" "$work/home2" 30)"
[[ "$found" == absent ]] || fail "a help window came up without the package's help file"

echo "PASS: $(basename "$deb"), $(basename "$libdeb"), $(basename "$devdeb"): $programs programs with manual pages; help file found from the unpacked tree"
