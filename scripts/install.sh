#!/usr/bin/env bash
# Sets up, builds the VST3 and LV2 plug-ins and installs them for the current user, where hosts look:
# ~/.vst3/Jovrin.vst3 and ~/.lv2/Jovrin.lv2. An older copy there is replaced.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/not-root.sh
bash scripts/setup.sh
bash scripts/build.sh Jovrin_VST3 Jovrin_LV2
built=build/Jovrin_artefacts/Release
for bundle in "VST3/Jovrin.vst3:$HOME/.vst3" "LV2/Jovrin.lv2:$HOME/.lv2"; do
  from=$built/${bundle%%:*}
  to=${bundle#*:}
  mkdir -p "$to"
  rm -rf "$to/$(basename "$from")"
  cp -R "$from" "$to/"
  echo "Installed $to/$(basename "$from")"
done
