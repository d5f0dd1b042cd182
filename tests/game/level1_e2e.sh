#!/usr/bin/env bash
# Level 1 in the real window: from the title, "JOUER" then Space shows the fog with its
# hole; holding Z, Q, S and D lifts it; the Up and Left arrows then move the view.
# Usage: level1_e2e.sh path/to/korvel   (wraps itself in xvfb-run when there is no display)
set -euo pipefail
if [ -z "${KORVEL_E2E_INNER:-}" ]; then
  exec env KORVEL_E2E_INNER=1 xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
exe=$(realpath "$1")
work=$(mktemp -d)
cd "$work"
SDL_AUDIODRIVER=dummy "$exe" >"$work/out.txt" 2>&1 &
pid=$!
trap 'kill -9 $pid 2>/dev/null || true; rm -rf "$work"' EXIT

win=$(timeout 20 xdotool search --sync --name '^KORVEL$' | head -1)
xdotool windowfocus --sync "$win"
sleep 1
shot() { import -window "$win" "$work/$1.png"; }
mean() { convert "$work/$1.png" -format '%[fx:mean]' info:; }
pixel() { convert "$work/$1.png" -format "%[pixel:p{$2}]" info:; }
fail() { echo "FAIL: $*"; cat "$work/out.txt"; exit 1; }
hold() { xdotool keydown "$1"; sleep "$2"; xdotool keyup "$1"; }

xdotool mousemove --window "$win" 640 555 click 1
sleep 0.5
xdotool key space
sleep 1.5
grep -q '^=== RESOURCE DEBUG ===$' "$work/out.txt" || fail "no diagnostics block"
grep -q '^exists(map)    : True$' "$work/out.txt" || fail "map not found"
grep -q 'ERREUR' "$work/out.txt" && fail "set-up failed"
shot fog
[ "$(pixel fog 630,350)" = "srgb(255,0,0)" ] || fail "no red marker at the centre: $(pixel fog 630,350)"
awk -v m="$(mean fog)" 'BEGIN { exit !(m < 0.12) }' || fail "the fog does not cover the view (mean $(mean fog))"

# Each of Z, Q, S and D held once; 5.4 s of growth later the fog has gone.
for k in z q s d; do hold "$k" 0.15; done
sleep 6.5
shot clear
awk -v a="$(mean fog)" -v b="$(mean clear)" 'BEGIN { exit !(b > a + 0.1) }' ||
  fail "the fog did not lift (mean $(mean fog) then $(mean clear))"

# The arrows move the player, so the view scrolls under the centred marker.
hold Up 0.4
sleep 0.3
shot up
cmp -s <(convert "$work/clear.png" rgb:-) <(convert "$work/up.png" rgb:-) && fail "the Up arrow moved nothing"
hold Left 0.4
sleep 0.3
shot left
cmp -s <(convert "$work/up.png" rgb:-) <(convert "$work/left.png" rgb:-) && fail "the Left arrow moved nothing"
echo "level 1 end to end: ok"
