# The ways a player ends the game, each in a fresh game: "Quitter" in the pause menu and a
# close request inside it end the game at once with status 0, and so does a close request
# after a visit to multiplayer, whose connection attempts (nothing listens at the room
# server's address here, or something does: either way) are stopped and their thread joined.
source "$KORVEL_E2E_TOOLS/lib.sh"
KORVEL=$1
trap 'if [ -n "${GAME_PID:-}" ]; then kill -9 "$GAME_PID" 2>/dev/null || true; fi; cleanup' EXIT

# wait_exit: the game must be gone within 5 s, with status 0.
wait_exit() {
  local status=0 i
  for i in $(seq 1 100); do
    kill -0 "$GAME_PID" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$GAME_PID" 2>/dev/null && fail "the game (pid $GAME_PID) did not exit: $1"
  wait "$GAME_PID" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status: $1"
  grep -qx "menu est chargé" "$E2E_WORK/game.out" || fail "no load line: $1"
}

# pause_menu_of_level1: a fresh game, JOUER, Space, then Escape opens the pause menu.
pause_menu_of_level1() {
  start_game "$KORVEL" game
  expect_pixel "$WID" 515 555 0 0 0 "title menu"
  xdotool windowraise "$WID"
  click "$WID" 640 555
  expect_pixel "$WID" 5 5 70 10 10 "first introduction"
  press_until "$WID" space 635 355 255 0 0 "player marker in level 1"
  press_until "$WID" Escape 545 365 60 60 60 "Quitter button"
}

step "Quitter in the pause menu"
pause_menu_of_level1
click "$WID" 640 390
wait_exit "Quitter"

step "a close request in the pause menu"
pause_menu_of_level1
"$XPROBE" close "$WID"
wait_exit "close request in the pause menu"

step "a close request after a visit to multiplayer"
start_game "$KORVEL" game
expect_pixel "$WID" 515 555 0 0 0 "title menu"
xdotool windowraise "$WID"
click "$WID" 640 645
expect_not_pixel "$WID" 515 555 0 0 0 "multiplayer menu"
sleep 2  # a few attempts, or an open connection
press "$WID" Escape
expect_pixel "$WID" 515 555 0 0 0 "title menu again"
close_and_wait "$GAME_PID" "$WID"
echo "PASS"
