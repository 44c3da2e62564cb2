#!/usr/bin/env bash
# Screenshots of the standalone app's window at 960, 1280 and 1920 wide on a virtual display, cropped to the
# plug-in's own window, written to build/screenshots (or the folder given). Run scripts/build.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-build/screenshots}")
app=$root/build/Jovrin_artefacts/Release/Standalone/Jovrin
[ -x "$app" ] || { echo "No standalone app at $app: run scripts/build.sh first." >&2; exit 1; }
mkdir -p "$out"

# One virtual screen larger than the widest window and its frame, whatever display the caller has.
if [ -z "${JOVRIN_SCREENSHOT_DISPLAY:-}" ]; then
  exec env JOVRIN_SCREENSHOT_DISPLAY=1 xvfb-run -a -s '-screen 0 2000x1300x24' "$root/scripts/screenshot.sh" "$out"
fi

home=$(mktemp -d)   # a fresh settings file, so the app opens as a new user sees it
HOME=$home "$app" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$home"' EXIT

id=$(timeout 30 xdotool search --sync --name '^Jovrin$' | head -1)
xdotool mousemove 1999 1299   # off the window, so no tooltip or hover shows
for w in 960 1280 1920; do
  h=$((w * 720 / 1280))
  xdotool windowmove "$id" 0 0 windowsize "$id" $((w + 8)) $((h + 64))
  sleep 2
  eval "$(xdotool getwindowgeometry --shell "$id")"
  border=$(((WIDTH - w) / 2))
  if [ "$border" -lt 0 ] || [ "$border" -gt 8 ]; then
    echo "The window did not take width $w (it is ${WIDTH}x$HEIGHT)." >&2
    exit 1
  fi
  # The editor sits at the bottom of the frame, under the title bar and the wrapper's notice.
  import -window root -crop "${w}x${h}+$border+$((HEIGHT - border - h))" +repage "$out/jovrin-${w}x${h}.png"
  echo "$out/jovrin-${w}x${h}.png"
done
