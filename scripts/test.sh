#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the window tests and the host tests that load the built
# bundles. Without a display the window tests get a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/not-root.sh
bash scripts/setup.sh
bash scripts/build.sh
cd build
run=(ctest --output-on-failure --parallel "${JOBS:-$(nproc)}" "$@")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s '-screen 0 1920x1200x24' "${run[@]}"
fi
exec "${run[@]}"
