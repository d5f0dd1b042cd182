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
# whether the game's line is the only one (where SDL tries drivers, Wayland's library may add
# its own complaint: XDG_RUNTIME_DIR unset, as outside a desktop session) | a part the line
# must hold | another
while IFS='|' read -r name given alone part1 part2; do
  echo "--- $name"
  # Bounded: a game that runs on without a window is stopped after 20 s and the case fails.
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER $given SDL_AUDIODRIVER=dummy \
    timeout -k 5 20 "$GAME" >"$WORK/out" 2>"$WORK/err" </dev/null || status=$?
  cat "$WORK/err"
  [ $status -ne 124 ] && [ $status -ne 137 ] || fail "$name: still running after 20 s"
  [ $status -ne 0 ] || fail "$name: exited with status 0"
  [ $status -lt 128 ] || fail "$name: killed by signal $((status - 128))"
  ours=$(grep -c "^Erreur fatale: " "$WORK/err" || true)
  [ "$ours" -eq 1 ] || fail "$name: $ours lines of the game's on the error output, one expected"
  lines=$(grep -c . "$WORK/err" || true)
  [ "$alone" = no ] || [ "$lines" -eq 1 ] || fail "$name: $lines lines on the error output, one expected"
  line=$(grep "^Erreur fatale: " "$WORK/err")
  for part in "$part1" "$part2"; do
    grep -qF -- "$part" <<<"$line" || fail "$name: the line does not say \"$part\""
  done
done <<CASES
no display at all||yes|DISPLAY and WAYLAND_DISPLAY are unset|start KORVEL from a graphical session
a display nobody serves|DISPLAY=:$unused|no|cannot reach the display|SDL_VIDEODRIVER
x11 asked for, no display|SDL_VIDEODRIVER=x11|no|cannot start SDL|
CASES
echo PASS
