# scripts/play-together on this build folder, with real windows:
#   1. both windows appear and reach the multiplayer menu connected; a room is created in one
#      and joined in the other; each shows the other's marker; both go back to the title menu
#      and are closed there; the script exits 0 and leaves no process behind;
#   2. SIGTERM while a window is in the multiplayer screens (which ignore a close request):
#      exit 0, no process left;
#   3. the port is taken: a clear message, a failure status, no window, no process left.
# The game's room server address is built in (wss://localhost:8443 by default), and other
# tests or programs on this machine may hold that port. Each run therefore happens in a private
# network namespace (unshare), whose loopback is this test's alone: the build's own game and
# room server play on their real address, and nothing else can hold or see it.
#   play_together_e2e.sh PLAY_TOGETHER BUILD_DIR
source "$KORVEL_E2E_TOOLS/lib.sh"
PLAY=$1 BUILD=$2

url=$(sed -n 's/^KORVEL_SERVER_URL:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
case $url in
  wss://localhost:*|wss://localhost|wss://127.*) ;;
  *) echo "SKIP: the game is built for $url, not for this machine"; exit 77 ;;
esac
port=${url##*:}
[[ $port =~ ^[0-9]+$ ]] || port=443
if ! unshare --user --map-root-user --net true 2>/dev/null; then
  echo "SKIP: no private network namespace here (unshare -rn), and the built-in port may be in use"
  exit 77
fi

# "${in_netns[@]}" CMD...: runs CMD in a new network namespace with its loopback up. An array,
# not a function, so that CMD & gives CMD's own pid (unshare and bash exec it in place).
in_netns=(unshare --user --map-root-user --net bash -c 'ip link set lo up && exec "$@"' in_netns)

# start_play NAME: starts the script; sets PLAY_PID, ROOMS_PID, P1, P2, and the state folder.
start_play() {
  STATE=$E2E_WORK/$1
  "${in_netns[@]}" bash "$PLAY" --build-dir "$BUILD" --no-build --state-dir "$STATE" >"$E2E_WORK/$1.out" 2>&1 &
  PLAY_PID=$!
  E2E_PIDS+=("$PLAY_PID")
  local i
  for i in $(seq 1 200); do
    grep -q "player 2 started" "$E2E_WORK/$1.out" && break
    kill -0 "$PLAY_PID" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "player 2 started" "$E2E_WORK/$1.out" || fail "play-together did not start: $(cat "$E2E_WORK/$1.out")"
  ROOMS_PID=$(sed -n 's/.*korvel-rooms listening on .*(pid \([0-9]*\).*/\1/p' "$E2E_WORK/$1.out")
  P1=$(sed -n 's/.*player 1 started (pid \([0-9]*\).*/\1/p' "$E2E_WORK/$1.out")
  P2=$(sed -n 's/.*player 2 started (pid \([0-9]*\).*/\1/p' "$E2E_WORK/$1.out")
  [ -n "$ROOMS_PID" ] && [ -n "$P1" ] && [ -n "$P2" ] || fail "no pids in: $(cat "$E2E_WORK/$1.out")"
  E2E_PIDS+=("$ROOMS_PID" "$P1" "$P2")
  A_WID=$("$XPROBE" find KORVEL 10000 "$P1") || fail "no window for player 1"
  B_WID=$("$XPROBE" find KORVEL 10000 "$P2") || fail "no window for player 2"
  xdotool windowmove "$B_WID" 600 340
}

# end_play NAME: waits (bounded) for the script to end; it must exit 0 and leave no process.
end_play() {
  local i status=0 pid
  for i in $(seq 1 150); do kill -0 "$PLAY_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$PLAY_PID" 2>/dev/null && fail "play-together did not end: $(cat "$E2E_WORK/$1.out")"
  wait "$PLAY_PID" || status=$?
  [ $status -eq 0 ] || fail "play-together exit status $status: $(cat "$E2E_WORK/$1.out")"
  for pid in "$ROOMS_PID" "$P1" "$P2"; do
    kill -0 "$pid" 2>/dev/null && fail "process $pid ($(ps -o comm= -p "$pid")) is left behind"
  done
  grep -q "^stopped" "$STATE/rooms.log" || fail "the room server did not stop by itself: $(cat "$STATE/rooms.log")"
  return 0
}

# wait_log FILE PATTERN COUNT: waits up to 10 s for COUNT lines matching PATTERN.
wait_log() {
  local i
  for i in $(seq 1 100); do
    [ "$(grep -c "$2" "$1")" -ge "$3" ] && return 0
    sleep 0.1
  done
  fail "expected $3 × '$2' in $1: $(cat "$1")"
}

# marker_pixels WID: how many pixels of the window show the marker's blue.
marker_pixels() {
  xdotool windowraise "$1"
  sleep 0.4
  import -window "$1" "$E2E_WORK/shot.png"
  convert "$E2E_WORK/shot.png" -fill black +opaque "#00B4FF" -fill white -opaque "#00B4FF" \
    -format '%[fx:round(mean*w*h)]' info:
}

step "1. two players, one room"
start_play run1
grep -q "listening on 127.0.0.1:$port" "$STATE/rooms.log" || fail "not on the built-in port $port"
expect_pixel "$A_WID" 515 555 0 0 0 "player 1's title menu"
expect_pixel "$B_WID" 515 555 0 0 0 "player 2's title menu"

step "both reach the multiplayer menu connected"
xdotool windowraise "$A_WID"
click "$A_WID" 640 645
xdotool windowraise "$B_WID"
click "$B_WID" 640 645
wait_log "$STATE/rooms.log" "connection [0-9]* opened" 2

step "player 1 creates a room, player 2 joins it"
press "$A_WID" 1
wait_log "$STATE/rooms.log" "room created code=" 1
code=$(sed -n 's/.*room created code=\([A-Z0-9]*\).*/\1/p' "$STATE/rooms.log" | tail -1)
echo "room code $code"
press "$B_WID" 2
sleep 0.3
xdotool windowfocus --sync "$B_WID" 2>/dev/null || true
xdotool type --window "$B_WID" --delay 80 "$code"
press "$B_WID" Return
wait_log "$STATE/rooms.log" "room started" 1

step "each shows the other's marker"
sleep 1
na=$(marker_pixels "$A_WID")
nb=$(marker_pixels "$B_WID")
echo "marker pixels: player 1 $na, player 2 $nb"
[ "$na" -ge 300 ] || fail "player 1 shows no marker ($na pixels)"
[ "$nb" -ge 300 ] || fail "player 2 shows no marker ($nb pixels)"

step "both back on the title menu, both windows closed there"
press_until "$B_WID" Escape 515 555 0 0 0 "player 2's title menu"
press_until "$A_WID" Escape 515 555 0 0 0 "player 1's title menu"
"$XPROBE" close "$A_WID"
"$XPROBE" close "$B_WID"
end_play run1
grep -q "both windows are closed" "$E2E_WORK/run1.out" || fail "ended otherwise: $(cat "$E2E_WORK/run1.out")"

step "2. SIGTERM while player 1 is in the multiplayer screens"
start_play run2
xdotool windowraise "$A_WID"
click "$A_WID" 640 645
wait_log "$STATE/rooms.log" "connection [0-9]* opened" 1
kill -TERM "$PLAY_PID"
end_play run2

step "3. the port is taken"
# Another listener holds the built-in port in the namespace before the script starts.
hold='import socket, subprocess, sys
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
sys.exit(subprocess.run(sys.argv[2:]).returncode)'
status=0
"${in_netns[@]}" python3 -c "$hold" "$port" bash "$PLAY" --build-dir "$BUILD" --no-build --state-dir "$E2E_WORK/run3" \
  >"$E2E_WORK/run3.out" 2>&1 || status=$?
cat "$E2E_WORK/run3.out"
[ $status -ne 0 ] || fail "play-together succeeded on a taken port"
grep -q "port $port on 127.0.0.1 is taken" "$E2E_WORK/run3.out" || fail "no clear message about the port"
grep -q "player 1 started" "$E2E_WORK/run3.out" && fail "games were started"
[ -z "$(xdotool search --name '^KORVEL$' 2>/dev/null)" ] || fail "a KORVEL window is left"
echo "PASS"
