#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests and the host tests that load the built bundles.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/not-root.sh
bash scripts/setup.sh
bash scripts/build.sh
cd build
ctest --output-on-failure --parallel "${JOBS:-$(nproc)}" "$@"
