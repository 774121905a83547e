#!/usr/bin/env bash
# The product's sources stay readable: no file over 600 lines and no
# function over 60 (universal-ctags finds where each function ends).
# The tests, benchmarks and fuzz targets are not product files.
set -euo pipefail
cd "$(dirname "$0")/.."
max_file=600
max_function=60
bad=0
files=$(git ls-files -- 'platform/*.cpp' 'platform/*.h' 'door/*.cpp' 'door/*.h' 'bulletin/*.cpp' 'bulletin/*.h' \
    'doorconsole/*.cpp' 'doorconsole/*.h')
for f in $files; do
    lines=$(wc -l <"$f")
    if [ "$lines" -gt "$max_file" ]; then
        echo "sizes: $f has $lines lines (at most $max_file)"
        bad=1
    fi
done
long=$(ctags --languages=C++ --kinds-C++=f --fields=+ne -o - $files |
    awk -F'\t' -v max="$max_function" '{
        start = ""; end = ""
        for (i = 4; i <= NF; i++) {
            if ($i ~ /^line:/) start = substr($i, 6)
            if ($i ~ /^end:/) end = substr($i, 5)
        }
        if (end != "" && end - start + 1 > max) printf "sizes: %s: %s is %d lines (at most %d)\n", $2, $1, end - start + 1, max
    }')
if [ -n "$long" ]; then
    echo "$long"
    bad=1
fi
[ "$bad" -eq 0 ] && echo "sizes: no product file over $max_file lines, no function over $max_function"
exit "$bad"
