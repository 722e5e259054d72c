#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for the
# given number of seconds (default 60) on its corpus in fuzz/corpus/<name>/.
# New inputs go to build-fuzz/corpus/<name>/ (the seeds stay as they are);
# a crash or round-trip mismatch leaves build-fuzz/crash-<name>-* to be
# copied into fuzz/corpus/<name>/ once fixed, where fuzz_replay_tests replays it.
#
#   scripts/fuzz.sh [seconds] [target ...]
# Runs at low priority: the machine is shared.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPTOOL_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
nice -n 19 cmake --build build-fuzz -j2 --target "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$t"
    log="build-fuzz/fuzz-$t.log"
    echo "== $t: ${seconds} s"
    if ! nice -n 19 "build-fuzz/bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crash-$t-" -max_len=65536 -rss_limit_mb=1024 \
        "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
        echo "   CRASH or mismatch, see $log"
        status=1
    fi
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -2 | sed 's/^/   /'
done
exit $status
