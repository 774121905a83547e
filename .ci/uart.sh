#!/usr/bin/env bash
# The caller's line on a real UART: the bulletin door on Linux's own
# 8250/16550 driver in small QEMU guests (tests/uart/uart_test.py). Fails on
# any failed check, and also when the guests cannot be built or booted.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target bulletin
timeout 600 python3 tests/uart/uart_test.py build/bulletin
