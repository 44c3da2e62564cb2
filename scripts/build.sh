#!/usr/bin/env bash
# Configures and builds in build/: the targets named on the command line (e.g. Jovrin_Standalone), or
# everything (plug-in formats, standalone app, tests, benchmarks) when none are named.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/not-root.sh
jobs=${JOBS:-$(nproc)}
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs" "${targets[@]}"
