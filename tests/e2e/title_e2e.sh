# The title menu in a real window: caption, size, icon, picture, a click on JOUER, a resize,
# and a close request ending the program with status 0.
source "$KORVEL_E2E_TOOLS/lib.sh"
KORVEL=$1

step "start"
start_game "$KORVEL" game
[ "$(xdotool getwindowname "$WID")" = "KORVEL" ] || fail "caption"
[ "$(window_size "$WID")" = "1280x720" ] || fail "size $(window_size "$WID")"
grep -qx "menu est chargé" "$E2E_WORK/game.out" || fail "no load line"

step "the window's icon is the desktop entry's picture"
# _NET_WM_ICON: width, height, then one 0xAARRGGBB value a pixel, row by row.
xprop -id "$WID" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON >"$E2E_WORK/icon.txt"
convert "$KORVEL_E2E_TOOLS/../../packaging/icons/hicolor/128x128/apps/korvel.png" -depth 8 rgba:"$E2E_WORK/icon.rgba"
python3 - "$E2E_WORK/icon.txt" "$E2E_WORK/icon.rgba" <<'PY' || fail "the window's icon: $(head -c 80 "$E2E_WORK/icon.txt")"
import sys
text = open(sys.argv[1]).read()
shown = [int(v) for v in text.split("=", 1)[1].split(",")] if "=" in text else []
rgba = open(sys.argv[2], "rb").read()
picture = [128, 128] + [rgba[i + 3] << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2] for i in range(0, len(rgba), 4)]
sys.exit(shown != picture)
PY

step "title menu picture"
expect_pixel "$WID" 515 555 0 0 0 "JOUER button face"
expect_pixel "$WID" 515 645 0 0 0 "MULTIJOUEUR button face"
expect_not_pixel "$WID" 640 595 0 0 0 "gap between the buttons"
expect_not_pixel "$WID" 510 520 0 0 0 "rounded corner"

step "a click on JOUER opens the first introduction"
click "$WID" 640 555
expect_pixel "$WID" 5 5 70 10 10 "introduction page"
press "$WID" Escape
expect_pixel "$WID" 515 555 0 0 0 "back on the title menu"

step "a resize moves the buttons"
xdotool windowsize "$WID" 801 600
expect_pixel "$WID" 300 435 0 0 0 "JOUER at its new place"
expect_not_pixel "$WID" 700 555 0 0 0 "old JOUER place"
[ "$(window_size "$WID")" = "801x600" ] || fail "size after resize"

step "close request"
close_and_wait "$GAME_PID" "$WID"
echo "PASS"
