#!/usr/bin/env bash
# Every program the project's scripts and tests run comes from a package that
# kit installs (`./kit packages`), from one of those packages' dependencies,
# or from the minimal Debian system (Essential and required packages).
#
# The programs are found by their names: in the shell scripts every word
# outside comments; in the C++ and Python tests the first word of each
# string literal and every absolute path in one. A name is a program when
# this machine has it (on the PATH, or the path exists), and dpkg names the
# package it came from. So a program this machine lacks is not seen here;
# the runs on fresh systems (.ci/fresh-system) are what catch those.
set -euo pipefail
cd "$(dirname "$0")/.."

shell_files=(kit .ci/run .ci/fresh-system .ci/*.sh bench/run)
source_files=()
while IFS= read -r f; do source_files+=("$f"); done < <(git ls-files -- 'tests/*.cpp' 'tests/*.h' 'tests/*.py' 'bench/*.cpp' 'tools/*.py')

work=$(mktemp -d /tmp/doorkit-packages.XXXXXX)
trap 'rm -rf "$work"' EXIT
word='[A-Za-z0-9_][A-Za-z0-9_.+-]*'
path='/(usr|bin|sbin|lib)/[A-Za-z0-9_./+-]*[A-Za-z0-9_+-]'

# "FILE<TAB>NAME" for each name a file uses.
for f in "${shell_files[@]}"; do
    [ -f "$f" ] || continue
    sed -E 's/^[[:space:]]*#.*//; s/(^|[[:space:]])#([[:space:]].*)?$//' "$f" |
        grep -oE "$path|$word" | sed "s|^|$f\t|" || true
done > "$work/names"
for f in "${source_files[@]}"; do
    # The string literals, "..." and '...', one a line.
    grep -oE "\"([^\"\\\\]|\\\\.)*\"|'([^'\\\\]|\\\\.)*'" "$f" | sed -E 's/^.(.*).$/\1/' > "$work/literals" || true
    {
        grep -oE "^$word( |$)" "$work/literals" | sed 's/ $//' || true
        grep -oE "$path" "$work/literals" || true
    } | sed "s|^|$f\t|"
done >> "$work/names"
# Words that name programs on some machines but are not run as programs
# here: the PC character set and QEMU's machine type, the door's node, the
# time in messages, and the guest's own /sbin/init in the UART test. And
# sudo, which kit runs to install but cannot install itself: the README
# names it (or root) before the first command.
grep -vE $'\t(pc|node|time|init|sudo)$' "$work/names" | sort -u > "$work/names.kept"
mv "$work/names.kept" "$work/names"

# The file each name stands for on this machine, with its twin across the
# merged /usr (dpkg knows a file by the path its package put it at).
while IFS=$'\t' read -r file name; do
    if [[ $name == /* ]]; then
        [ -f "$name" ] || continue
        at=$name
    else
        at=$(type -P -- "$name" 2>/dev/null) || continue
    fi
    for p in "$at" "$(readlink -f "$at")"; do
        case $p in
            /usr/*) printf '%s\t%s\t%s\n' "$file" "$name" "$p" "$file" "$name" "${p#/usr}" ;;
            *) printf '%s\t%s\t%s\n' "$file" "$name" "$p" "$file" "$name" "/usr$p" ;;
        esac
    done
done < "$work/names" > "$work/paths"
cut -f3 "$work/paths" | sort -u > "$work/files"
# "PACKAGE<TAB>PATH" for every path dpkg knows.
xargs -a "$work/files" dpkg-query -S 2>/dev/null | grep -v '^diversion ' |
    sed -E 's/^([^:]+)(:[a-z0-9]+)?: (.*)$/\1\t\3/' | sed -E 's/, /\n/g' > "$work/owners" || true

# What a fresh system has after kit's installs.
./kit packages > "$work/listed"
# (A listed package apt does not know here only has no dependencies to add.)
{ apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $(cat "$work/listed") 2>/dev/null || true; } | { grep -v -e '^ ' -e '^<' || true; } |
    sed 's/:.*//' > "$work/allowed"
dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' | awk '$2 == "yes" || $3 == "required" { print $1 }' \
    >> "$work/allowed"
cat "$work/listed" >> "$work/allowed"
sort -u -o "$work/allowed" "$work/allowed"

bad=0
while IFS=$'\t' read -r package at; do
    grep -qxF "$package" "$work/allowed" && continue
    awk -F'\t' -v at="$at" '$3 == at { print $1 "\t" $2 }' "$work/paths" | sort -u | while IFS=$'\t' read -r file name; do
        echo "packages: $file runs $name ($at), from the package $package, which kit does not install"
    done
    bad=1
done < <(sort -u "$work/owners")
if [ "$bad" -ne 0 ]; then
    echo "packages: add the packages above to a list in kit"
    exit 1
fi
echo "packages: the $(cut -f2 "$work/paths" | sort -u | wc -l) programs the scripts and tests name come from packages kit installs or the minimal system"
