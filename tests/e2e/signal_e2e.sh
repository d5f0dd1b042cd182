# SIGTERM and SIGINT end the game in every screen: the title menu, level 1, the pause menu
# and each multiplayer screen. The game must be gone within 2 s with exit status 0, and a
# game in a room must leave it ("room closed (leave)" in the room server's log), not drop it.
#   signal_e2e.sh KORVEL KORVEL_ROOMS SERVER_URL CERT_SCRIPT
source "$KORVEL_E2E_TOOLS/lib.sh"
KORVEL=$1 ROOMS=$2 URL=$3 CERTS=$4

# The game's room server address is built in; the multiplayer rows serve it on loopback.
hostport=${URL#wss://}
host=${hostport%:*}
port=${hostport##*:}
multi=yes
case "$host" in localhost|127.0.0.1) ;; *) multi=no; echo "multiplayer rows skipped: the game is built for $URL" ;; esac

if [ "$multi" = yes ]; then start_room_server "$ROOMS" "$CERTS" "$port"; fi

# start NAME: the game trusting the test CA alone; sets NAME_PID and NAME_WID.
start() {
  env -u SSL_CERT_DIR SSL_CERT_FILE="$E2E_WORK/certs/ca.pem" "$KORVEL" \
    >"$E2E_WORK/$1.out" 2>"$E2E_WORK/$1.err" &
  local pid=$!
  E2E_PIDS+=("$pid")
  local wid
  wid=$("$XPROBE" find KORVEL 10000 "$pid") || fail "no window for $1"
  eval "${1}_PID=$pid ${1}_WID=$wid"
  expect_pixel "$wid" 515 555 0 0 0 "$1's title menu"
}

# log_count TEXT: how many lines of the room server's log hold TEXT.
log_count() { grep -c -- "$1" "$E2E_WORK/rooms.out" || true; }
wait_log() {
  local text=$1 want=$2 i
  for i in $(seq 1 100); do [ "$(log_count "$text")" -ge "$want" ] && return 0; sleep 0.1; done
  fail "no '$text' in the room server's log: $(cat "$E2E_WORK/rooms.out")"
}

# end_by SIGNAL NAME: the game must be gone within 2 s of the signal, with exit status 0.
end_by() {
  local sig=$1 pid status=0 start_ns i
  eval "pid=\$${2}_PID"
  start_ns=$(date +%s%N)
  kill -"$sig" "$pid"
  for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
  local ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
  if kill -0 "$pid" 2>/dev/null; then
    command -v gdb >/dev/null && gdb -p "$pid" -batch -ex "thread apply all bt 12" 2>/dev/null | grep -E '^(Thread|#)' | head -60 >&2
    fail "$2 still runs 2 s after SIG$sig"
  fi
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$2: exit status $status after SIG$sig ($(tail -3 "$E2E_WORK/$2.err"))"
  echo "$2: SIG$sig, gone after $ms ms, exit status 0"
}

# not_black WID X Y: waits up to 5 s for the pixel to show anything but black.
not_black() {
  local i
  for i in $(seq 1 50); do [ "$(pixel "$1" "$2" "$3")" != "0,0,0" ] && return 0; sleep 0.1; done
  fail "pixel ($2,$3) stays black"
}

to_title() { start "$1"; }
to_level1() {
  start "$1"; local wid; eval "wid=\$${1}_WID"
  click "$wid" 640 555
  expect_pixel "$wid" 5 5 70 10 10 "first introduction"
  press_until "$wid" space 630 350 255 0 0 "the player's marker in level 1"
}
to_pause() {
  to_level1 "$1"; local wid; eval "wid=\$${1}_WID"
  press_until "$wid" Escape 545 285 60 60 60 "the pause menu's \"Réglages\" button"
}
to_multi_menu() {
  start "$1"; local wid; eval "wid=\$${1}_WID"
  click "$wid" 640 645
  not_black "$wid" 515 555
}
to_multi_join() {
  to_multi_menu "$1"; local wid; eval "wid=\$${1}_WID"
  press_until "$wid" 2 5 5 18 18 18 "the join screen"
}
to_multi_wait() {
  local before; before=$(log_count "room created")
  to_multi_menu "$1"; local wid; eval "wid=\$${1}_WID"
  press_until "$wid" 1 5 5 10 10 10 "the waiting screen"
  wait_log "room created" $((before + 1))
}
# A creates a room, B joins it: both in the shared run; the row ends B.
to_multi_game() {
  to_multi_wait A
  local code
  code=$(sed -n 's/.*room created code=\([A-Z0-9]*\).*/\1/p' "$E2E_WORK/rooms.out" | tail -1)
  [ -n "$code" ] || fail "no room code in the server log"
  local before; before=$(log_count "room started")
  to_multi_menu "$1"; local wid; eval "wid=\$${1}_WID"
  press_until "$wid" 2 5 5 18 18 18 "the join screen"
  xdotool type --window "$wid" --delay 80 "$code"
  press "$wid" Return
  wait_log "room started" $((before + 1))
}

# screen, how to get there, signal, whether a room must be left
rows=(
  "title      to_title      TERM no"
  "level1     to_level1     TERM no"
  "pause      to_pause      INT  no"
)
[ "$multi" = yes ] && rows+=(
  "multi_menu to_multi_menu TERM no"
  "multi_join to_multi_join INT  no"
  "multi_wait to_multi_wait TERM yes"
  "multi_game to_multi_game TERM yes"
)
for row in "${rows[@]}"; do
  read -r screen how sig room <<<"$row"
  step "$screen: SIG$sig"
  name=G_$screen
  left=$( [ "$multi" = yes ] && log_count "room closed (leave)" || echo 0)
  "$how" "$name"
  end_by "$sig" "$name"
  if [ "$room" = yes ]; then
    wait_log "room closed (leave)" $((left + 1))
  fi
done
if [ "$multi" = yes ]; then
  # The other player of the shared run is back on its multiplayer menu; it ends as well.
  step "the other player: SIGTERM"
  end_by TERM A
  [ "$(log_count "room closed (disconnect)")" -eq 0 ] || fail "a room was dropped rather than left"
fi
echo "PASS"
