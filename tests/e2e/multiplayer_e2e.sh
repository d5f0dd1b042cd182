# Two players through the room server: two real game processes and korvel-rooms on this
# machine. One creates a room, the other types the code read from the server's log; both
# reach the shared run and show the other's blue marker; Escape on one brings the other
# back to the multiplayer menu.
#   multiplayer_e2e.sh KORVEL KORVEL_ROOMS SERVER_URL CERT_SCRIPT
source "$KORVEL_E2E_TOOLS/lib.sh"
KORVEL=$1 ROOMS=$2 URL=$3 CERTS=$4

# The game's room server address is built in; this test serves it on loopback.
hostport=${URL#wss://}
host=${hostport%:*}
port=${hostport##*:}
case "$host" in localhost|127.0.0.1) ;; *) echo "SKIP: the game is built for $URL"; exit 0 ;; esac

step "room server"
start_room_server "$ROOMS" "$CERTS" "$port"

# start_player NAME: the game trusting the test CA alone; sets its PID and window id.
start_player() {
  env -u SSL_CERT_DIR SSL_CERT_FILE="$E2E_WORK/certs/ca.pem" "$KORVEL" \
    >"$E2E_WORK/$1.out" 2>"$E2E_WORK/$1.err" &
  local pid=$!
  E2E_PIDS+=("$pid")
  local wid=""
  for i in $(seq 1 100); do
    wid=$(xdotool search --all --pid "$pid" --name '^KORVEL$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no window for $1"
  eval "${1}_PID=$pid ${1}_WID=$wid"
}

# marker_pixels WID: how many pixels of the window show the marker's blue.
marker_pixels() {
  xdotool windowraise "$1"
  sleep 0.4
  import -window "$1" "$E2E_WORK/shot.png"
  cp "$E2E_WORK/shot.png" "$E2E_WORK/shot-$1.png"
  convert "$E2E_WORK/shot.png" -fill black +opaque "#00B4FF" -fill white -opaque "#00B4FF" \
    -format '%[fx:round(mean*w*h)]' info:
}

step "two players"
start_player A
start_player B
xdotool windowmove "$B_WID" 600 340

step "A creates a room"
xdotool windowraise "$A_WID"
click "$A_WID" 640 645
sleep 0.5
press "$A_WID" 1
code=""
for i in $(seq 1 100); do
  code=$(sed -n 's/.*room created code=\([A-Z0-9]*\).*/\1/p' "$E2E_WORK/rooms.out" | tail -1)
  [ -n "$code" ] && break
  sleep 0.1
done
[ -n "$code" ] || fail "no room code in the server log: $(cat "$E2E_WORK/rooms.out")"
echo "room code $code"

step "B joins with the code typed in lower case"
xdotool windowraise "$B_WID"
click "$B_WID" 640 645
sleep 0.5
press "$B_WID" 2
sleep 0.3
xdotool windowfocus --sync "$B_WID" 2>/dev/null || true
xdotool type --window "$B_WID" --delay 80 "$(echo "$code" | tr 'A-Z' 'a-z')"
press "$B_WID" Return
for i in $(seq 1 50); do grep -q "room started" "$E2E_WORK/rooms.out" && break; sleep 0.1; done
grep -q "room started" "$E2E_WORK/rooms.out" || fail "the room did not start: $(cat "$E2E_WORK/rooms.out")"

step "both show the other's marker"
sleep 1
na=$(marker_pixels "$A_WID")
nb=$(marker_pixels "$B_WID")
echo "marker pixels: A $na, B $nb"
[ "$na" -ge 300 ] || fail "A shows no marker ($na pixels)"
[ "$nb" -ge 300 ] || fail "B shows no marker ($nb pixels)"

step "Escape on B: B on the title menu, A back on the multiplayer menu"
press "$B_WID" Escape
xdotool windowraise "$B_WID"
expect_pixel "$B_WID" 515 555 0 0 0 "B's JOUER button"
sleep 1
na=$(marker_pixels "$A_WID")
[ "$na" -eq 0 ] || fail "A still shows the shared run ($na marker pixels)"
expect_not_pixel "$A_WID" 515 555 0 0 0 "A is not on the title menu"
grep -q "room closed" "$E2E_WORK/rooms.out" || fail "the room was not closed"

step "A leaves multiplayer for the title menu"
press_until "$A_WID" Escape 515 555 0 0 0 "A's JOUER button"
# Closing the window is the title and bundle tests' part; the games end here by PID.
echo "PASS"
