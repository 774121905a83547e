#!/usr/bin/env bash
# The Debian packages for ARM boards, built on this PC and run under
# qemu-user, for arm64 and armhf (ARM_ARCHES="arm64" for one): `./kit package
# --arch ARCH` builds the package; lintian finds no error in it; its
# dependencies are the board's packages and apt could install it beside them;
# unpacked into a scratch root with dpkg-deb -x, `bulletin` and `doorconsole`
# answer --version under qemu-user, and the example door builds against the
# unpacked tree with the board's compiler and answers too. Then the test
# suite, cross-built for the board with warnings as errors, runs under
# qemu-user through ctest, but for the few tests that measure qemu-user
# rather than the door (named below with the reason); where the kernel cannot
# run the board's programs by itself (binfmt_misc), the end-to-end tests,
# which start them, are left out and said to be (ARM_NO_BINFMT=1 runs so).
# Last, ./kit package without --arch still builds the machine's package under
# its old name.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${KIT_JOBS:-$(nproc 2>/dev/null || echo 2)}  # KIT_JOBS: parallel build jobs
read -r -a arches <<<"${ARM_ARCHES:-arm64 armhf}"
work=$(mktemp -d /tmp/doorkit-arm.XXXXXX)
trap 'rm -rf "$work"' EXIT
started=$(date +%s)

fail() {
    echo "arm: FAIL: $*" >&2
    exit 1
}

# Tests left to the machine's own run, and why. Under qemu-user the door's
# memory is the emulator's too: an address-space limit counts qemu-user's own
# 128 MiB code buffer, so the door starts under none of the limits these
# tests set, or the limit no longer measures the door, and a peak resident
# size holds the emulator's 10 to 13 MiB beside the door's 5. And qemu-user
# cannot deliver SIGRTMAX (64) to the program it runs, one of the ending
# signals the signal test sends. Each entry: the architectures, the test,
# the reason.
left_out=(
    "arm64 armhf|TelnetHostileClientTest.QueuesStayBoundedAndOnlyKeysComeThrough|a 64 MiB address-space limit (qemu-user's code buffer alone is 128 MiB)"
    "arm64 armhf|MultiUserTest.AGigabyteConfigurationLineUnderAMemoryLimit|a 200 MiB address-space limit, which counts qemu-user's own memory"
    "arm64 armhf|CharsetFloodTest.MemoryStaysSmallWhateverTheCallerSends|a 16 MiB peak resident size, which counts qemu-user's own memory (14 to 18 MiB in all, the door alone about 5)"
    "arm64 armhf|SignalTest.OtherEndingSignalsRestoreTheTerminal|its SIGRTMAX case: qemu-user cannot deliver signal 64"
    "armhf|LineBlocksE2eTest.F5DuringAStalledWriteEndsTheSession|not reliable under qemu-arm on a loaded machine: seen failing twice in about 35 runs here, the operator's screen staying at the first 4 KB block while the caller stalls"
)

# binfmt_ready QEMU: the kernel runs the board's programs through qemu-user
# by itself, as the tests need when they start the door on a pty. Where it
# is not set up yet and this is root, binfmt_misc is mounted and Debian's
# qemu-user-static entry enabled.
binfmt_ready() {
    head -n 1 "/proc/sys/fs/binfmt_misc/$1" 2>/dev/null | grep -qx enabled
}
binfmt_setup() {
    binfmt_ready "$1" && return 0
    [ "$(id -u)" -eq 0 ] || return 1
    [ -e /proc/sys/fs/binfmt_misc/register ] ||
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || return 1
    update-binfmts --enable "$1" >/dev/null 2>&1 || true
    binfmt_ready "$1"
}

check_arch() {
    local arch=$1 triplet qemu machine
    case "$arch" in
    arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 machine="64-bit .*ARM aarch64" ;;
    armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm machine="32-bit .*ARM, EABI5" ;;
    *) fail "no ARM architecture '$arch' (arm64 or armhf)" ;;
    esac
    local t0
    t0=$(date +%s)

    # The package, as ./kit package --arch builds it (which installs the
    # cross compiler, the board's libraries and qemu-user where missing).
    KIT_JOBS=$jobs "$root/kit" package --arch "$arch" >"$work/package-$arch.log" 2>&1 ||
        { cat "$work/package-$arch.log" >&2; fail "$arch: ./kit package --arch $arch"; }
    local version deb
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build-package-$arch/CMakeCache.txt")
    [ -n "$version" ] || fail "$arch: no project version in the package's build"
    deb="$root/build-package-$arch/package/doorkit_${version}_$arch.deb"
    [ -f "$deb" ] || fail "$arch: no $deb"
    lintian --fail-on error "$deb" >"$work/lintian-$arch.txt" 2>&1 ||
        { cat "$work/lintian-$arch.txt" >&2; fail "$arch: lintian reports errors"; }
    grep -E '^[EW]:' "$work/lintian-$arch.txt" | sed "s/^/arm: $arch: lintian: /" || true
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$arch: the package is not for $arch"
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libncursesw6 libtinfo6 libtelnet2 libstdc++6; do
        [[ ", $depends" == *", $lib "* || ", $depends," == *", $lib,"* ]] ||
            fail "$arch: the package's Depends lacks $lib: $depends"
    done
    # Every dependency is a package of the board's architecture that apt has.
    apt-get install --simulate --no-install-recommends "$deb" >"$work/apt-$arch.txt" 2>&1 ||
        { cat "$work/apt-$arch.txt" >&2; fail "$arch: apt could not install the package"; }
    grep -q "^Inst doorkit:$arch " "$work/apt-$arch.txt" ||
        { cat "$work/apt-$arch.txt" >&2; fail "$arch: apt would not install doorkit:$arch"; }

    # The programs from the package, run under qemu-user with the board's
    # libraries of the machine's multiarch folders.
    local scratch="$work/root-$arch" emulator out
    emulator=$(command -v "$qemu-static" || command -v "$qemu") || fail "$arch: no $qemu"
    dpkg-deb -x "$deb" "$scratch"
    # A door gives its own version beside the library's.
    for program in bulletin doorconsole; do
        file -L "$scratch/usr/bin/$program" | grep -q "ELF $machine" ||
            fail "$arch: usr/bin/$program is not a program for $arch"
        out=$(timeout 60 "$emulator" "$scratch/usr/bin/$program" --version </dev/null) ||
            fail "$arch: $program --version under $qemu"
        [[ $out == "doorconsole $version" && $program == doorconsole ||
           $out == "bulletin "*" (doorkit $version)" && $program == bulletin ]] ||
            fail "$arch: $program --version says '$out'"
    done
    # A door author's build on the board: the example door against the
    # unpacked tree through its pkg-config file, with the board's compiler.
    local pc="env PKG_CONFIG_LIBDIR=$scratch/usr/lib/$triplet/pkgconfig:/usr/lib/$triplet/pkgconfig:/usr/share/pkgconfig pkg-config"
    # shellcheck disable=SC2046
    mkdir -p "$work/door-$arch"
    "$triplet-g++" -Wall -Wextra -Werror -o "$work/door-$arch/oneliner" \
        "$scratch/usr/share/doc/doorkit/examples/oneliner/main.cpp" $($pc --cflags --libs doorkit) ||
        fail "$arch: the example door does not build against the package"
    file "$work/door-$arch/oneliner" | grep -q "ELF $machine" || fail "$arch: the example door is not for $arch"
    out=$(timeout 60 "$emulator" "$work/door-$arch/oneliner" --version </dev/null) ||
        fail "$arch: the example door's --version under $qemu"
    [[ $out == "oneliner "*" (doorkit $version)" ]] || fail "$arch: the example door's --version says '$out'"
    echo "arm: $arch: $(basename "$deb"): lintian clean, Depends: $depends;" \
         "bulletin, doorconsole and the example door answer --version under $qemu"

    # The test suite for the board. ctest and the tests' discovery run the
    # test programs through qemu-user themselves; the end-to-end tests also
    # start the board's programs, which only binfmt_misc can run.
    local binfmt=yes
    if [ -n "${ARM_NO_BINFMT:-}" ] || ! binfmt_setup "$qemu"; then
        binfmt=no
    fi
    # In the tree, as the machine's own test build is: the tests run the
    # door as other users too, who cannot enter the scratch directory.
    local build="$root/build-arm-$arch"
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" \
        -DDOOR_WERROR=ON >"$work/configure-$arch.log" 2>&1 ||
        { cat "$work/configure-$arch.log" >&2; fail "$arch: the tests do not configure"; }
    cmake --build "$build" -j "$jobs" >"$work/build-$arch.log" 2>&1 ||
        { grep -E 'error|warning' "$work/build-$arch.log" >&2; fail "$arch: the tests do not build"; }
    local names=() entry which name reason
    for entry in "${left_out[@]}"; do
        IFS='|' read -r which name reason <<<"$entry"
        [[ " $which " == *" $arch "* ]] || continue
        names+=("$(sed 's/\./\\./g' <<<"$name")")
        echo "arm: $arch: left to the machine's own run: $name: $reason"
    done
    if [ "$binfmt" = no ]; then
        local e2e
        e2e=$(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, re, sys
tests = json.load(sys.stdin)["tests"]
print("|".join(re.escape(t["name"]) for t in tests
               if any(part.endswith("_e2e_test") for part in t.get("command", []))))')
        [ -n "$e2e" ] || fail "$arch: no end-to-end tests found to leave out"
        names+=("$e2e")
        local why="binfmt_misc has no enabled $qemu entry"
        [ -n "${ARM_NO_BINFMT:-}" ] && why="ARM_NO_BINFMT is set"
        echo "arm: $arch: SKIPPED: the end-to-end tests (*_e2e_test): they start the board's programs," \
             "which the kernel cannot run here ($why)"
    fi
    local exclude
    exclude="^($(IFS='|'; echo "${names[*]}"))\$"
    ctest --test-dir "$build" -j "$jobs" --output-on-failure -E "$exclude" ||
        fail "$arch: tests failed under $qemu"
    echo "arm: $arch: done in $(($(date +%s) - t0)) s"
}

for arch in "${arches[@]}"; do
    check_arch "$arch"
done

# Without --arch, ./kit package still builds the machine's package under its
# old name. In a copy of the tree, so that it cannot meet install.sh's build.
native=$(dpkg --print-architecture)
mkdir -p "$work/native"
(cd "$root" && git ls-files -z | xargs -0 cp --parents -t "$work/native")
KIT_JOBS=$jobs "$work/native/kit" package >"$work/native.log" 2>&1 ||
    { cat "$work/native.log" >&2; fail "./kit package"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/native/build-package/CMakeCache.txt")
debs=$(cd "$work/native" && ls build-package/package/*.deb)
[ "$debs" = "build-package/package/doorkit_${version}_$native.deb" ] ||
    fail "./kit package built '$debs', not build-package/package/doorkit_${version}_$native.deb"
[ "$(dpkg-deb -f "$work/native/$debs" Architecture)" = "$native" ] || fail "the machine's package is not for $native"
echo "arm: ./kit package still builds $debs"
echo "arm: all checks passed for ${arches[*]} in $(($(date +%s) - started)) s"
