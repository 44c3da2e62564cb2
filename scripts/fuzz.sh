#!/usr/bin/env bash
# Builds the two fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs both at once, one core each, for the given seconds (60 by default), starting from
# their seeds in fuzz/corpus/. Fails on any crash, leak, UB report or hang, and keeps the input that did
# it in build-fuzz/findings/. New inputs the run finds go to a temporary folder, not into the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/not-root.sh

seconds=${1:-60}
bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJOVRIN_FUZZ=ON \
  -DJOVRIN_BUILD_TESTS=OFF -DJOVRIN_BUILD_BENCH=OFF
cmake --build build-fuzz --parallel "${JOBS:-$(nproc)}" --target fuzz_session_state fuzz_user_preset

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The processor looks for the session bus and the user data folder in the home: keep the runs out of the real one.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME" build-fuzz/findings

declare -A seeds=([session_state]=fuzz/corpus/session [user_preset]=fuzz/corpus/preset)
pids=()
for target in session_state user_preset; do
  mkdir -p "$work/$target"
  build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$target-" "$work/$target" "${seeds[$target]}" \
    > "build-fuzz/fuzz_$target.log" 2>&1 &
  pids+=("$!")
done

status=0
for i in 0 1; do
  target=$([ "$i" = 0 ] && echo session_state || echo user_preset)
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/fuzz_$target.log")
    cov=$(grep -o 'cov: [0-9]*' "build-fuzz/fuzz_$target.log" | tail -1)
    echo "fuzz_$target: $runs inputs in $seconds s, $cov, nothing found"
  else
    status=1
    echo "fuzz_$target found a fault; its input is in build-fuzz/findings/:" >&2
    tail -n 60 "build-fuzz/fuzz_$target.log" >&2
  fi
done
exit $status
