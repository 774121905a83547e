#!/usr/bin/env bash
# The door library's folders are layers: session at the bottom, then end,
# output, input, and start-up on top. A file may include its own folder and
# the folders below it, never one above.
set -euo pipefail
cd "$(dirname "$0")/.."
order=(session end output input start)
rank() { local i; for i in "${!order[@]}"; do [ "${order[$i]}" = "$1" ] && echo "$i" && return; done; echo -1; }
bad=0
for f in door/*/*.cpp door/*/*.h; do
    from=$(cut -d/ -f2 <<<"$f")
    for to in $(grep -o '#include "door/[a-z_]*/' "$f" | cut -d/ -f2 | sort -u); do
        if [ "$(rank "$to")" -lt 0 ] || [ "$(rank "$from")" -lt 0 ]; then
            echo "layers: $f: folder door/$from or door/$to is not one of the layers"; bad=1
        elif [ "$(rank "$to")" -gt "$(rank "$from")" ]; then
            echo "layers: $f includes door/$to/, a layer above door/$from/"; bad=1
        fi
    done
done
[ "$bad" -eq 0 ] && echo "layers: door/ includes only downward (${order[*]})"
exit "$bad"
