#!/usr/bin/env bash
# The install and the Debian package, checked as a sysop and a door author
# meet them: cmake --install into a scratch prefix, then the package built by
# ./kit package and unpacked with dpkg-deb -x. In each tree: the programs
# answer --help and --version, the man pages render without warnings, the
# pkg-config file and the docs are there, and the example door builds against
# the tree with CMake and with pkg-config. Last, the recipes of the sysop
# guide: the systemd units verified with the installed door, and the socat
# telnet service serving two callers one after the other (loopback only).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${KIT_JOBS:-$(nproc 2>/dev/null || echo 2)}  # KIT_JOBS: parallel build jobs
work=$(mktemp -d /tmp/doorkit-install.XXXXXX)
server=""
cleanup() {
    local code=$?
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$code"
}
trap cleanup EXIT

fail() {
    echo "install: FAIL: $*" >&2
    exit 1
}

cmake -S "$root" -B "$work/build" -DDOOR_TESTS=OFF -DDOOR_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in the build"

# check_tree PREFIX: everything an install puts in place, and that it works.
check_tree() {
    local prefix=$1 label=$2
    local pcdir
    pcdir=$(dirname "$(find "$prefix/lib" -name doorkit.pc -path '*/pkgconfig/*' | head -n 1)")
    [ -f "$pcdir/doorkit.pc" ] || fail "$label: no lib/pkgconfig/doorkit.pc"
    for f in bin/bulletin bin/doorconsole; do
        [ -x "$prefix/$f" ] || fail "$label: $f is missing or not executable"
    done
    for f in share/man/man1/bulletin.1.gz share/man/man1/doorconsole.1.gz share/man/man5/doorkit.5.gz \
             share/doc/doorkit/README.md share/doc/doorkit/docs/sysop-guide.md share/doc/doorkit/docs/writing-a-door.md share/doc/doorkit/docs/lines.md share/doc/doorkit/docs/pictures/caller.png \
             share/doc/doorkit/copyright share/doc/doorkit/changelog.gz \
             share/doc/doorkit/examples/bulletin/door.cfg share/doc/doorkit/examples/oneliner/main.cpp \
             share/doc/doorkit/examples/telnet/bulletin.socket share/doc/doorkit/examples/telnet/bulletin@.service \
             include/door/door.h include/platform/platform.h; do
        [ -s "$prefix/$f" ] || fail "$label: $f is missing or empty"
    done
    for page in "$prefix"/share/man/man*/*.gz; do
        local warnings
        warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$label: man --warnings -l $page: $warnings"
        zcat "$page" | grep -q '^\.SH SEE ALSO' || fail "$label: $page has no SEE ALSO"
    done

    # The guides' links to each other and to the examples lead somewhere,
    # installed as in the tree.
    local guide link
    for guide in "$prefix"/share/doc/doorkit/docs/*.md "$prefix"/share/doc/doorkit/examples/*/README.md; do
        for link in $(grep -o '](\([^)#]*\))' "$guide" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:'); do
            [ -e "$(dirname "$guide")/$link" ] || fail "$label: ${guide#"$prefix"/}: the link $link leads nowhere"
        done
    done

    # The programs' own options (stdin not a terminal: nothing may wait).
    local out
    out=$(timeout 10 "$prefix/bin/doorconsole" --version </dev/null) || fail "$label: doorconsole --version failed"
    [ "$out" = "doorconsole $version" ] || fail "$label: doorconsole --version says '$out'"
    out=$(timeout 10 "$prefix/bin/doorconsole" --help </dev/null) || fail "$label: doorconsole --help failed"
    [[ $out == usage:* ]] || fail "$label: doorconsole --help says '$out'"
    out=$(timeout 10 "$prefix/bin/bulletin" --version </dev/null) || fail "$label: bulletin --version failed"
    [[ $out == "bulletin "*" (doorkit $version)" ]] || fail "$label: bulletin --version says '$out'"
    out=$(timeout 10 "$prefix/bin/bulletin" --help </dev/null) || fail "$label: bulletin --help failed"
    [[ $out == "Usage: bulletin "* ]] || fail "$label: bulletin --help says '$out'"

    # The units name the door this tree installs.
    grep -qx "ExecStart=$3/bulletin --charset auto door.cfg" "$prefix/share/doc/doorkit/examples/telnet/bulletin@.service" ||
        fail "$label: bulletin@.service does not run $3/bulletin"

    # The example door as shipped, built with CMake against the tree.
    local scratch="$work/$label"
    mkdir -p "$scratch"
    cp -r "$prefix/share/doc/doorkit/examples/oneliner" "$scratch/oneliner"
    cmake -S "$scratch/oneliner" -B "$scratch/oneliner-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_CXX_FLAGS=-Werror >/dev/null || fail "$label: the example door does not configure"
    cmake --build "$scratch/oneliner-cmake" -j "$jobs" >/dev/null || fail "$label: the example door does not build with CMake"
    [ -x "$scratch/oneliner-cmake/oneliner" ] || fail "$label: no oneliner from CMake"

    # And with pkg-config alone, as a plain command line; then fully static.
    local pc
    pc="env PKG_CONFIG_PATH=$pcdir pkg-config"
    $pc --exists doorkit || fail "$label: pkg-config does not know doorkit"
    [ "$($pc --modversion doorkit)" = "$version" ] || fail "$label: doorkit.pc has the wrong version"
    # shellcheck disable=SC2046
    c++ -Wall -Wextra -Werror -o "$scratch/oneliner-pc" "$scratch/oneliner/main.cpp" $($pc --cflags --libs doorkit) ||
        fail "$label: the example door does not build with pkg-config"
    local static_libs
    static_libs=$($pc --static --libs doorkit)
    for lib in -ldoor -ldoorplatform -lncursesw -ltinfo -ltelnet -lz; do
        [[ " $static_libs " == *" $lib "* ]] || fail "$label: pkg-config --static --libs lacks $lib: $static_libs"
    done
    # shellcheck disable=SC2046
    c++ -static -o "$scratch/oneliner-static" "$scratch/oneliner/main.cpp" $($pc --static --cflags --libs doorkit) \
        2>"$scratch/static.log" || { cat "$scratch/static.log" >&2; fail "$label: no static link with pkg-config --static"; }
    file "$scratch/oneliner-static" | grep -q 'statically linked' || fail "$label: the static door is not static"

    # The minimal door of the guide for door authors compiles as printed.
    sed -n '/^## A minimal door/,/^## /{/^    /s/^    //p}' "$prefix/share/doc/doorkit/docs/writing-a-door.md" \
        > "$scratch/minimal.cpp"
    grep -q 'DoorStart' "$scratch/minimal.cpp" || fail "$label: no minimal door in writing-a-door.md"
    # shellcheck disable=SC2046
    c++ -Wall -Wextra -Werror -o "$scratch/minimal" "$scratch/minimal.cpp" $($pc --cflags --libs doorkit) ||
        fail "$label: the minimal door of writing-a-door.md does not build"
    echo "install: $label: programs, man pages, doorkit.pc, docs; the example door built with CMake and pkg-config"
}

check_tree "$work/prefix" prefix "$work/prefix/bin"

# The package, as ./kit package builds it.
KIT_JOBS=$jobs "$root/kit" package >/dev/null
deb=$(ls "$root"/build-package/package/doorkit_"$version"_*.deb)
lintian --fail-on error "$deb" > "$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt" >&2; fail "lintian reports errors"; }
grep -E '^[EW]:' "$work/lintian.txt" | sed 's/^/install: lintian: /' || true
dpkg-deb -I "$deb" > "$work/control.txt"
for field in "Package: doorkit" "Version: $version" "Section: comm" "Maintainer: " "Depends: .*libc6"; do
    grep -q "^ $field" "$work/control.txt" || fail "the package's control lacks '$field'"
done
dpkg-deb -c "$deb" > "$work/contents.txt"
for f in ./usr/bin/bulletin ./usr/bin/doorconsole ./usr/share/man/man1/bulletin.1.gz \
         ./usr/share/doc/doorkit/copyright; do
    grep -q " $f\$" "$work/contents.txt" || fail "the package lacks $f"
done
dpkg-deb -x "$deb" "$work/deb"
check_tree "$work/deb/usr" package /usr/bin

# The units, as installed, with the installed door.
if command -v systemd-analyze >/dev/null; then
    mkdir -p "$work/units"
    cp "$work/prefix/share/doc/doorkit/examples/telnet/"* "$work/units/"
    systemd-analyze verify "$work/units/bulletin.socket" "$work/units/bulletin@.service" > "$work/verify.txt" 2>&1 ||
        { cat "$work/verify.txt" >&2; fail "systemd-analyze verify of the installed units"; }
    echo "install: systemd-analyze verify: the installed units pass with $work/prefix/bin/bulletin"
else
    echo "install: no systemd-analyze; the units are not verified"
fi

# The socat recipe of the sysop guide, on the loopback: one listener, two
# callers one after the other. The bulletin without paging and a one-second
# wait, so that each caller only has to read.
site="$work/site"
cp -r "$work/prefix/share/doc/doorkit/examples/bulletin" "$site"
sed -i '1s/COM0:/COM1:/' "$site/layout1.drp"
sed -i '10s/.*/N/; 11s/.*/1/' "$site/door.cfg"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$site" && DOOR_COM1=telnet exec socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork \
    EXEC:"$work/prefix/bin/bulletin door.cfg") &
server=$!
if command -v ss >/dev/null; then
    for _ in $(seq 100); do
        ss -ltn | grep -q "127.0.0.1:$port " && break
        sleep 0.1
    done
else
    sleep 1
fi
for caller in 1 2; do
    # The client's input stays open; the door ends the call by itself.
    exec 3< <(exec sleep 30)
    sleeper=$!
    timeout 20 telnet 127.0.0.1 "$port" <&3 > "$work/caller$caller.txt" 2>&1 || true
    exec 3<&-
    kill "$sleeper" 2>/dev/null || true
    grep -q 'Captain Moray' "$work/caller$caller.txt" || { cat "$work/caller$caller.txt" >&2; fail "caller $caller saw no bulletin"; }
    grep -q 'Connection closed by foreign host' "$work/caller$caller.txt" ||
        fail "caller $caller: the door did not end the call"
done
kill -0 "$server" 2>/dev/null || fail "socat stopped serving after the callers"
[ ! -e "$site/error.log" ] || { cat "$site/error.log" >&2; fail "the socat recipe logged an abnormal end"; }
echo "install: socat recipe: two telnet callers served one after the other"
echo "install: all checks passed"
