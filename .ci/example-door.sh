#!/usr/bin/env bash
# Installs the door library into a scratch prefix and builds the one-liner
# door against it, the way a door author's own project would build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${KIT_JOBS:-$(nproc 2>/dev/null || echo 2)}  # KIT_JOBS: parallel build jobs
work=$(mktemp -d /tmp/doorkit-install.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$work/build" -DDOOR_TESTS=OFF -DDOOR_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null

cmake -S "$root/examples/oneliner" -B "$work/oneliner" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$work/oneliner" -j "$jobs" >/dev/null
test -x "$work/oneliner/oneliner"
echo "example-door: oneliner built against the installed doorkit package"
