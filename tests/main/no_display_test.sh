# The real game started where it cannot show a window: it must say so in one line on its error
# output, naming what is missing and what to do, and exit with a failure status rather than
# run unseen. A video driver named in SDL_VIDEODRIVER is SDL's business: asked for x11 with no
# display, SDL's own failure is what the player reads.
set -euo pipefail
GAME=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A display number nobody serves: no socket of that number in /tmp/.X11-unix.
unused=99
while [ -e "/tmp/.X11-unix/X$unused" ] || [ -e "/tmp/.X$unused-lock" ]; do unused=$((unused + 1)); done

# name | environment given (on top of DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER unset) |
# a part the one line must hold | another
while IFS='|' read -r name given part1 part2; do
  echo "--- $name"
  # Bounded: a game that runs on without a window is stopped after 20 s and the case fails.
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER $given SDL_AUDIODRIVER=dummy \
    timeout -k 5 20 "$GAME" >"$WORK/out" 2>"$WORK/err" </dev/null || status=$?
  cat "$WORK/err"
  [ $status -ne 124 ] && [ $status -ne 137 ] || fail "$name: still running after 20 s"
  [ $status -ne 0 ] || fail "$name: exited with status 0"
  [ $status -lt 128 ] || fail "$name: killed by signal $((status - 128))"
  lines=$(grep -c . "$WORK/err" || true)
  [ "$lines" -eq 1 ] || fail "$name: $lines lines on the error output, one expected"
  for part in "$part1" "$part2"; do
    grep -qF -- "$part" "$WORK/err" || fail "$name: the line does not say \"$part\""
  done
done <<CASES
no display at all||DISPLAY and WAYLAND_DISPLAY are unset|start KORVEL from a graphical session
a display nobody serves|DISPLAY=:$unused|cannot reach the display|SDL_VIDEODRIVER
x11 asked for, no display|SDL_VIDEODRIVER=x11|cannot start SDL|
CASES
echo PASS
