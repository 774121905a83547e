#!/usr/bin/env bash
# The benchmarks in CI: a short run that fails only when something in them
# no longer runs, never on a figure.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tests have their own builds; this one holds only what the benchmarks need.
cmake -S . -B build-bench -DDOOR_BENCH=ON -DDOOR_TESTS=OFF -DDOOR_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "${KIT_JOBS:-$(nproc 2>/dev/null || echo 2)}"
timeout 120 bash bench/run --smoke
