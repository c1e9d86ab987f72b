#!/usr/bin/env bash
# The viewer with a real screen reader: Orca reading a browser on an X display of its own (Xvfb),
# in a D-Bus session of its own, driven by the keyboard alone (screen_reader_pass.mjs says what
# it does and checks). Skips, saying why, with status 77 where a piece is missing or another
# Orca already runs for this user (Orca allows one a user, on any display).
#
#   tests/web/screen_reader_pass.sh [chromium|firefox [VIEWER_DIR [TOOL [SAMPLE_MAP]]]]
#
# The defaults are Chromium, the web preset's page, the release preset's tool and the sample
# map. Debian's packages: orca xvfb xdotool dbus at-spi2-core nodejs, and chromium or
# firefox-esr.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
browser=${1:-chromium}
viewer=${2:-$root/build/web/viewer}
tool=${3:-$root/build/release/zonepix}
sample=${4:-$root/examples/coast.MAP}

skip() {
  echo "SKIP: $*"
  exit 77
}
for program in orca Xvfb xdotool dbus-run-session node; do
  command -v "$program" >/dev/null || skip "no $program (apt-get install orca xvfb xdotool dbus-x11 at-spi2-core nodejs)"
done
[ -f "$viewer/index.html" ] || skip "no viewer at $viewer (cmake --workflow --preset web builds it)"
[ -x "$tool" ] || skip "no tool at $tool to compare with (cmake --workflow --preset release makes it)"
if pgrep -u "$(id -u)" -x orca >/dev/null; then
  skip "another Orca runs for this user, and Orca allows one"
fi

# An X display of its own: Xvfb picks a free number and writes it to the pipe.
work=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
read -r number <"$work/display" || true
[ -n "$number" ] || { cat "$work/xvfb.log"; echo "FAILED: Xvfb did not start"; exit 1; }

# A session bus of its own, on which the accessibility bus starts when Orca asks for it.
DISPLAY=":$number" dbus-run-session -- node "$here/screen_reader_pass.mjs" "$browser" "$viewer" "$tool" "$sample" \
  2> >(grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Successfully activated' \
       -e 'SpiRegistry daemon' >&2)
