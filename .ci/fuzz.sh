#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its seed
# corpus. Fails on any finding: a crash, a broken invariant, a leak, a hang or
# too much memory. Prints the executions each target reached.
#   FUZZ_SECONDS      seconds per target (default 20)
#   FUZZ_BUILD_DIR    build directory (default build-fuzz)
#   FUZZ_JOBS         targets run at once (default: the number of cores, at most 3)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-20}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cores=${KIT_JOBS:-$(nproc 2>/dev/null || echo 2)}
jobs=${FUZZ_JOBS:-$(( cores < 3 ? cores : 3 ))}
targets=(fuzz_ansi fuzz_strip_ansi fuzz_read_line fuzz_number fuzz_start fuzz_input fuzz_telnet fuzz_charset fuzz_console)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DDOOR_FUZZ=ON -DDOOR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$cores" --target "${targets[@]}"

work=$(mktemp -d /tmp/doorfuzz-ci-XXXXXX)
trap 'rm -rf "$work"' EXIT

run_target() {  # run_target NAME
    local name=$1 dict
    case $name in
        fuzz_ansi|fuzz_strip_ansi|fuzz_input) dict=$root/fuzz/ansi.dict ;;
        fuzz_telnet) dict=$root/fuzz/telnet.dict ;;
        fuzz_charset) dict=$root/fuzz/ansi.dict ;;
        fuzz_console) dict=$root/fuzz/console.dict ;;
        *) dict=$root/fuzz/files.dict ;;
    esac
    mkdir -p "$work/$name/corpus" "$work/$name/findings"
    # New inputs go to the scratch corpus; the seeds in the tree stay as they
    # are. Paths are absolute: the targets work in a scratch directory of their own.
    "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
        -malloc_limit_mb=256 -max_len=4096 -print_final_stats=1 -dict="$dict" \
        -artifact_prefix="$work/$name/findings/" \
        "$work/$name/corpus" "$root/fuzz/corpus/$name" >"$work/$name.log" 2>&1
}

failed=0
pids=()
names=()
for name in "${targets[@]}"; do
    run_target "$name" &
    pids+=($!)
    names+=("$name")
    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait "${pids[0]}" || echo "fuzz: ${names[0]} FAILED"
        pids=("${pids[@]:1}")
        names=("${names[@]:1}")
    fi
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || echo "fuzz: ${names[$i]} FAILED"
done

for name in "${targets[@]}"; do
    log=$work/$name.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    finding=$(ls "$work/$name/findings" 2>/dev/null | head -1)
    if [ -n "$finding" ] || ! grep -q '^Done ' "$log"; then
        failed=1
        echo "fuzz: $name: FINDING after ${runs:-?} executions"
        grep -E 'invariant broken|ERROR: |runtime error|SUMMARY' "$log" | head -5 || true
        if [ -n "$finding" ]; then
            mkdir -p "$build/findings"
            cp "$work/$name/findings/$finding" "$build/findings/$name-$finding"
            echo "fuzz: input kept as $build/findings/$name-$finding"
        else
            tail -20 "$log"
        fi
    else
        echo "fuzz: $name: ${runs} executions in ${seconds}s, clean"
    fi
done
[ "$failed" -eq 0 ] || { echo "fuzz: findings above"; exit 1; }
echo "fuzz: all targets clean"
