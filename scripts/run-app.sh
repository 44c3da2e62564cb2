#!/usr/bin/env bash
# Sets up, builds the standalone app alone and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/not-root.sh
bash scripts/setup.sh
bash scripts/build.sh Jovrin_Standalone
exec ./build/Jovrin_artefacts/Release/Standalone/Jovrin "$@"
