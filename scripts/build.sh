#!/usr/bin/env bash
# Configures and builds everything (plug-in formats, standalone app, tests, benchmarks) in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"
