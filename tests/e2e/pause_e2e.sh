# The first introduction and the pause menu in a real window, with a window manager
# (openbox) so that full screen really fills the screen: the introduction's page and box,
# Escape in level 1, "Réglages", "Full Screen" and Escape back to the level.
source "$KORVEL_E2E_TOOLS/lib.sh"
KORVEL=$1
# A game that outlives the test must not keep running on: end it for sure on every exit.
trap 'if [ -n "${GAME_PID:-}" ]; then kill -9 "$GAME_PID" 2>/dev/null || true; fi; cleanup' EXIT

# wait_until SECONDS WHAT CMD...: polls CMD until it succeeds, or fails with WHAT.
wait_until() {
  local limit=$1 what=$2 end
  shift 2
  end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || fail "$what"
    sleep 0.1
  done
}
# click_until WID X Y WHAT CMD...: clicks until CMD succeeds (up to 5 clicks, 2 s each). SDL
# drops a click that arrives with the window manager's focus change (a focus click), so a
# click made right as the window gets focus may have to be made again; every click used
# here does nothing more when repeated once it has acted.
click_until() {
  local wid=$1 x=$2 y=$3 what=$4 try end
  shift 4
  for try in 1 2 3 4 5; do
    click "$wid" "$x" "$y"
    end=$((SECONDS + 2))
    until "$@"; do
      [ "$SECONDS" -lt "$end" ] || break
      sleep 0.1
    done
    "$@" && return 0
  done
  fail "$what"
}
shows() { "$XPROBE" wait-pixel "$WID" "$1" "$2" "$3" "$4" "$5" 100; }
size_is() { [ "$(window_size "$WID")" = "$1" ]; }
printed() { grep -qx -e "$1" "$E2E_WORK/game.out"; }
# count_colour R G B X Y W H: pixels of exactly that colour in a region of a fresh screenshot.
count_colour() {
  import -window "$WID" "$E2E_WORK/shot.png"
  convert "$E2E_WORK/shot.png" -crop "$6x$7+$4+$5" +repage -fill black +opaque "rgb($1,$2,$3)" \
    -fill white -opaque "rgb($1,$2,$3)" -format '%[fx:int(mean*w*h+0.5)]' info:
}
text_grows() {
  local now
  now=$(count_colour 250 250 250 276 236 728 268)
  [ "$now" -gt "$1" ]
}

step "window manager"
openbox >"$E2E_WORK/openbox.out" 2>&1 &
E2E_PIDS+=("$!")
OPENBOX_PID=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
wait_until 10 "openbox did not start" wm_ready

step "start"
start_game "$KORVEL" game
wait_until 5 "window size $(window_size "$WID")" size_is 1280x720
expect_pixel "$WID" 515 555 0 0 0 "title menu"

step "the first introduction: dark red page, grey box with a black rounded outline, typing"
click_until "$WID" 640 555 "no introduction page after clicks on JOUER" shows 5 5 70 10 10
expect_pixel "$WID" 1010 260 46 46 46 "box face (right margin)"
expect_pixel "$WID" 257 360 0 0 0 "box outline, left edge"
expect_pixel "$WID" 1022 360 0 0 0 "box outline, right edge"
expect_pixel "$WID" 640 217 0 0 0 "box outline, top edge"
expect_pixel "$WID" 256 216 70 10 10 "rounded corner shows the page"
expect_pixel "$WID" 255 360 70 10 10 "page left of the box"
expect_pixel "$WID" 1024 360 70 10 10 "page right of the box"
first=$(count_colour 250 250 250 276 236 728 268)
wait_until 5 "the text is not being typed" text_grows "$first"

step "level 1"
press "$WID" space
expect_pixel "$WID" 635 355 255 0 0 "player marker in the middle"

step "Escape opens the pause menu: black page, grey buttons"
press "$WID" Escape
expect_pixel "$WID" 545 285 60 60 60 "Réglages button"
expect_pixel "$WID" 545 365 60 60 60 "Quitter button"
expect_pixel "$WID" 640 350 0 0 0 "gap between the buttons"
expect_pixel "$WID" 635 352 0 0 0 "black where the player was"
expect_pixel "$WID" 5 5 0 0 0 "black page"

step "Réglages opens the settings page"
# (560, 320) lies on "Réglages" and, on the settings page, on no button.
click_until "$WID" 560 320 "no '-> page reglage' line" printed "-> page reglage"
expect_pixel "$WID" 545 255 60 60 60 "Mute/Demute button"
expect_pixel "$WID" 545 335 60 60 60 "Full Screen button"
expect_pixel "$WID" 545 315 0 0 0 "gap between the settings buttons"

step "Full Screen fills the screen"
# Clicked again only while the click has not been handled (no line printed yet).
click_until "$WID" 560 380 "no 'fullscreen = True' line" printed "fullscreen = True"
wait_until 5 "window size $(window_size "$WID") after Full Screen" size_is 1920x1080
# The settings page follows the new size: Full Screen at ((1920 - 200) / 2, (1080 - 60) / 2).
expect_pixel "$WID" 865 515 60 60 60 "Full Screen button at the new size"
expect_pixel "$WID" 865 435 60 60 60 "Mute/Demute button at the new size"
expect_pixel "$WID" 545 335 0 0 0 "old Full Screen place"

step "Escape returns to level 1, still full screen"
press "$WID" Escape
expect_pixel "$WID" 955 535 255 0 0 "player marker in the middle of the full screen"
# Give a late notice of the mode change time to arrive: it must not undo full screen.
sleep 1
size_is 1920x1080 || fail "window size $(window_size "$WID") a second after the menu closed"
expect_pixel "$WID" 955 535 255 0 0 "player marker still in the middle"
[ "$(grep -c '^fullscreen = ' "$E2E_WORK/game.out")" -eq 1 ] || fail "fullscreen printed more than once"

step "a close request in the level, at full screen, ends the game"
close_and_wait "$GAME_PID" "$WID"
kill "$OPENBOX_PID" 2>/dev/null || true
wait "$OPENBOX_PID" 2>/dev/null || true
echo "PASS"
