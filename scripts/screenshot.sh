#!/usr/bin/env bash
# Takes the README's screenshot: the window under a virtual X server, a text typed into the
# editor and "Generate" pressed.   scripts/screenshot.sh [OUT.png] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/screenshot.png}
bin=${2:-$root/build-run}/bin/korvane
"$root/scripts/install-deps.sh" test >/dev/null
xvfb-run -a -s "-screen 0 980x780x24" sh -c "
  '$bin' & app=\$!
  sleep 2
  xdotool mousemove 400 210 click 1
  xdotool type --delay 20 'The quick brown fox jumps over the lazy dog. It'\''s a well-known pangram!'
  xdotool mousemove 50 306 click 1
  sleep 1
  import -window root -crop 980x760+0+0 '$out'
  kill \$app
"
echo "screenshot: $out"
