#!/usr/bin/env bash
# The install and the Debian package, checked as a sysop and a door author
# meet them: cmake --install into a scratch prefix, then the package built by
# ./kit package and unpacked with dpkg-deb -x. In each tree: the programs
# answer --help and --version, the man pages render without warnings, the
# pkg-config file and the docs are there, and the example door builds against
# the tree with CMake and with pkg-config. Last, the recipes of the sysop
# guide: the systemd units verified with the installed door, then the guide's
# own lines for the door's user and folders, its systemd-socket-activate and
# socat telnet services (each called by Debian's telnet and busybox's) and
# its DOOR32.SYS trial by hand (loopback only).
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
        # Rendered in UTF-8 as lintian renders them, whatever the locale here
        # (a fresh system's root has none, which draws in ASCII).
        warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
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

# The sysop guide's recipes as printed, on the loopback. Each line is taken
# from the guide's sh blocks by a pattern that names it, so a line that is
# gone or changed fails here; only the folders, the installed paths, the port
# and the door's user are put in. The user is a throwaway system user made by
# the guide's own useradd line (runuser needs root; without it the lines run
# as the calling user, without runuser and the ownership steps).
guide="$root/docs/sysop-guide.md"
prefix="$work/prefix"
chmod 0711 "$work"  # the door's user reaches the installed door and the sites
site="$work/srv/doors/bulletin"
bbs_site="$work/srv/doors/bbs-bulletin"
user=""
as_root=false
[ "$(id -u)" = 0 ] && command -v runuser >/dev/null && command -v useradd >/dev/null && as_root=true
if $as_root; then
    user="doorkit-trial-$$"
else
    user=$(id -un)
    echo "install: not root: the guide's recipes run as $user, without runuser, useradd, chown and install -o"
fi
cleanup_user() {
    [ -n "$server" ] && { kill -- -"$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
    server=""
    if $as_root && id "$user" >/dev/null 2>&1; then
        local uid
        uid=$(id -u "$user")
        userdel "$user" 2>/dev/null || true
        if getent group "$user" >/dev/null; then groupdel "$user" 2>/dev/null || true; fi
        rm -rf "/tmp/doorkit-$uid"
    fi
}
# The exit status the script ends with passes through to cleanup.
trap 'status=$?; cleanup_user; set +e; (exit "$status"); cleanup' EXIT

# guide_line ERE: the one line of the guide's sh blocks that matches (the same
# line printed twice counts once).
guide_line() {
    local found
    found=$(awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$guide" | grep -E -- "$1" | sort -u) ||
        fail "no line of the sysop guide's sh blocks matches '$1'"
    [ "$(printf '%s\n' "$found" | wc -l)" = 1 ] || fail "several lines of the sysop guide match '$1': $found"
    printf '%s\n' "$found"
}
# here LINE: the line with this check's folders, paths, port and user.
here() {
    local line
    line=$(printf '%s\n' "$1" | sed -e 's|/srv/bbs/doors/bbs-bulletin|@BBSSITE@|g' -e 's|/srv/bbs/doors/bulletin|@SITE@|g' \
        -e 's|/srv/bbs|@HOME@|g' -e 's|/usr/bin/bulletin|@DOOR@|g' -e 's|/usr/share/doc/doorkit|@DOC@|g' \
        -e 's/\b2323\b/@PORT@/g' -e 's/\bbbs\b/@USER@/g')
    if ! $as_root; then
        line=$(printf '%s\n' "$line" | sed -e 's/runuser -u @USER@ -- //')
    fi
    printf '%s\n' "$line" | sed -e "s|@BBSSITE@|$bbs_site|g" -e "s|@SITE@|$site|g" -e "s|@HOME@|$work/srv|g" \
        -e "s|@DOOR@|$prefix/bin/bulletin|g" -e "s|@DOC@|$prefix/share/doc/doorkit|g" -e "s|@PORT@|$port|g" \
        -e "s|@USER@|$user|g"
}
# run_guide ERE...: runs the guide's lines one after the other in one shell.
run_guide() {
    local script="" pattern
    for pattern in "$@"; do script+="$(here "$(guide_line "$pattern")")"$'\n'; done
    PATH="$prefix/bin:$PATH" bash -euo pipefail -c "$script" || fail "the guide's lines failed: $script"
}
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# The door's user and the telnet service's folder, as the guide sets them up.
run_guide '^mkdir -p /srv/bbs/doors/bulletin$' '^cp -r .*/examples/bulletin/\. /srv/bbs/doors/bulletin/$' \
    "^sed -i '1s/COM0:/COM1:/' /srv/bbs/doors/bulletin/layout1.drp\$"
if $as_root; then
    run_guide '^useradd --system --home-dir /srv/bbs ' '^chown -R root:bbs /srv/bbs/doors/bulletin$' \
        '^chmod -R g-w,o-rwx /srv/bbs/doors/bulletin$' '^install -o bbs -g bbs -m 0640 /dev/null /srv/bbs/doors/bulletin/error\.log$'
fi
# The bulletin without paging and a one-second wait, so that each caller
# only has to read (the folder's owner may change its own configuration).
sed -i '10s/.*/N/; 11s/.*/1/' "$site/door.cfg"

# call_service NAME: the service on $port, called by Debian's telnet and by
# busybox's one after the other; each sees the bulletin and the door ends the call.
call_service() {
    local name=$1 clients=(telnet) caller
    if command -v busybox >/dev/null && busybox --list | grep -qx telnet; then clients+=("busybox telnet"); fi
    for _ in $(seq 100); do
        ss -ltn | grep -q "127.0.0.1:$port " && break
        sleep 0.1
    done
    for caller in "${clients[@]}"; do
        # The client's input stays open; the door ends the call by itself.
        exec 3< <(exec sleep 30)
        local sleeper=$! out="$work/$name-${caller// /-}.txt"
        # shellcheck disable=SC2086
        timeout 20 $caller 127.0.0.1 "$port" <&3 > "$out" 2>&1 || true
        exec 3<&-
        kill "$sleeper" 2>/dev/null || true
        grep -q 'Captain Moray' "$out" || { cat "$out" >&2; fail "$name: $caller saw no bulletin"; }
        grep -q 'Connection closed by foreign host' "$out" || { cat "$out" >&2; fail "$name: the door did not end $caller's call"; }
    done
    kill -0 "$server" 2>/dev/null || { cat "$work/server.log" >&2; fail "$name stopped serving after the callers"; }
    kill -- -"$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
    if [ -s "$site/error.log" ]; then cat "$site/error.log" >&2; fail "$name: the door logged an abnormal end"; fi
    if $as_root; then
        [ "$(stat -c %U "$site/error.log")" = "$user" ] || fail "$name: error.log now belongs to $(stat -c %U "$site/error.log")"
    fi
    echo "install: the guide's $name recipe: ${clients[*]} served one after the other as $user"
}
# serve ERE: the guide's line, started in the folder as the guide does, in a
# process group of its own so that it ends with everything it started.
serve() {
    local line
    line=$(here "$(guide_line "$1")")
    (cd "$site" && PATH="$prefix/bin:$PATH" exec setsid bash -c "exec $line") >"$work/server.log" 2>&1 &
    server=$!
}
guide_line '^cd /srv/bbs/doors/bulletin$' >/dev/null
serve '^runuser -u bbs -- systemd-socket-activate --accept --inetd -l 127\.0\.0\.1:2323 '
call_service systemd-socket-activate
serve '^runuser -u bbs -- env DOOR_COM1=telnet socat TCP-LISTEN:2323,'
call_service socat
# The BBS's door folder and the guide's DOOR32.SYS trial by hand: --check
# finds the sample's descriptor 5 unusable, and the run on a terminal that
# answers the door's question as a UTF-8 terminal does shows the bulletin in
# UTF-8 and ends at a key.
run_guide '^mkdir -p /srv/bbs/doors/bbs-bulletin$' '^cp -r .*/examples/bulletin/\. /srv/bbs/doors/bbs-bulletin/$'
if $as_root; then
    run_guide '^chown -R root:bbs /srv/bbs/doors/bbs-bulletin && chmod ' \
        '^install -o bbs -g bbs -m 0640 /dev/null /srv/bbs/doors/bbs-bulletin/error\.log$'
fi
check_line=$(here "$(guide_line '^cd /srv/bbs/doors/bbs-bulletin && runuser -u bbs -- bulletin --check door4\.cfg$')")
status=0
PATH="$prefix/bin:$PATH" bash -c "$check_line" > "$work/trial-check.txt" 2>&1 5<&- || status=$?
[ "$status" = 1 ] || { cat "$work/trial-check.txt" >&2; fail "the guide's --check of door4.cfg ended with $status, not 1"; }
grep -q 'descriptor 5.*NOT usable' "$work/trial-check.txt" ||
    { cat "$work/trial-check.txt" >&2; fail "the guide's --check of door4.cfg does not report descriptor 5 as not usable"; }
cat > "$work/terminal.py" <<'PY'
# A shell line on a pty whose terminal answers the door's cursor-position
# questions as a UTF-8 terminal does (the probe's character one column) and
# presses Enter whenever the door rests at a prompt. Prints the exit status,
# then everything the terminal received.
import os, pty, select, sys, time

pid, fd = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", "-c", sys.argv[1]])
out, answered = b"", 0
deadline = time.time() + 20
while time.time() < deadline:
    if not select.select([fd], [], [], 0.3)[0]:
        # Quiet at a prompt: a key (again, if the first came too early).
        tail = out[-200:]
        if tail.endswith(b"for More") or b"Press a key" in tail:
            os.write(fd, b"\r")
        continue
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break  # the door and everything on the terminal ended
    if not chunk:
        break
    out += chunk
    while out.count(b"\x1b[6n") > answered:
        answered += 1  # the probe's character took one column
        os.write(fd, b"\x1b[5;%dR" % (10 + answered))
done, status = os.waitpid(pid, os.WNOHANG)
if done == 0:
    time.sleep(1)
    done, status = os.waitpid(pid, os.WNOHANG)
if done == 0:
    os.kill(pid, 9)  # the run did not end: reported as -9
    _, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(b"%d\n" % os.waitstatus_to_exitcode(status) + out)
PY
trial_line=$(here "$(guide_line '^runuser -u bbs -- bulletin --line stdio --charset auto door4\.cfg$')")
(cd "$bbs_site" && PATH="$prefix/bin:$PATH" timeout 60 python3 "$work/terminal.py" "$trial_line") > "$work/trial-run.txt" 5<&- ||
    fail "the guide's door4.cfg trial could not be run on a terminal"
[ "$(head -n 1 "$work/trial-run.txt")" = 0 ] || fail "the guide's door4.cfg trial ended with $(head -n 1 "$work/trial-run.txt"), not 0"
python3 - "$work/trial-run.txt" <<'PY' || fail "the guide's door4.cfg trial did not show the bulletin in UTF-8"
import sys
text = open(sys.argv[1], "rb").read().decode("utf-8")  # PC bytes left as they are fail here
sys.exit(0 if "\u2550" in text and "Captain Moray" in text and "Press a key" in text else 1)
PY
if [ -s "$bbs_site/error.log" ]; then cat "$bbs_site/error.log" >&2; fail "the guide's door4.cfg trial logged an abnormal end"; fi
if $as_root; then
    [ "$(stat -c %U "$bbs_site/error.log")" = "$user" ] || fail "the door4.cfg trial: error.log now belongs to $(stat -c %U "$bbs_site/error.log")"
fi
echo "install: the guide's DOOR32.SYS trial: --check exit 1 naming descriptor 5; the run on a UTF-8 terminal as $user"
echo "install: all checks passed"
