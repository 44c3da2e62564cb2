#!/usr/bin/env bash
# Removes the plug-ins that install.sh put into the current user's ~/.vst3 and ~/.lv2.
set -euo pipefail
for bundle in "$HOME/.vst3/Jovrin.vst3" "$HOME/.lv2/Jovrin.lv2"; do
  if [ -e "$bundle" ]; then
    rm -rf "$bundle"
    echo "Removed $bundle"
  fi
done
