# Helpers for the end-to-end scripts: start the game, look at its window, drive it.
# Every script runs under its own Xvfb display (xvfb-run) with SDL_AUDIODRIVER=dummy.
set -euo pipefail

E2E_WORK=$(mktemp -d)
E2E_PIDS=()
cleanup() {
  local pid
  # SIGKILL: whatever state a failed test left the game in, it ends here.
  for pid in "${E2E_PIDS[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$E2E_WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }

# start_game BINARY NAME: starts the game, stdout to $E2E_WORK/NAME.out; sets GAME_PID, WID.
start_game() {
  local bin=$1 name=$2
  "$bin" >"$E2E_WORK/$name.out" 2>"$E2E_WORK/$name.err" &
  GAME_PID=$!
  E2E_PIDS+=("$GAME_PID")
  WID=$("$XPROBE" find KORVEL 10000 "$GAME_PID") || fail "no window named KORVEL appeared"
}

# start_room_server ROOMS CERT_SCRIPT PORT: test certificates in $E2E_WORK/certs and korvel-rooms
# on 127.0.0.1:PORT logging room codes to $E2E_WORK/rooms.out; returns once it listens.
start_room_server() {
  local rooms=$1 certs=$2 port=$3
  mkdir -p "$E2E_WORK/certs"
  bash "$certs" "$E2E_WORK/certs" || fail "test certificates"
  "$rooms" --cert "$E2E_WORK/certs/good.pem" --key "$E2E_WORK/certs/good.key" --address 127.0.0.1 \
    --port "$port" --log-codes >"$E2E_WORK/rooms.out" 2>&1 &
  E2E_PIDS+=($!)
  for i in $(seq 1 100); do grep -q "listening on" "$E2E_WORK/rooms.out" && break; sleep 0.1; done
  grep -q "listening on" "$E2E_WORK/rooms.out" || fail "korvel-rooms did not start: $(cat "$E2E_WORK/rooms.out")"
}

# pixel WID X Y: prints "r,g,b" of one window pixel (from a fresh screenshot).
pixel() {
  import -window "$1" "$E2E_WORK/shot.png"
  convert "$E2E_WORK/shot.png" -format '%[fx:int(255*p{'"$2,$3"'}.r)],%[fx:int(255*p{'"$2,$3"'}.g)],%[fx:int(255*p{'"$2,$3"'}.b)]' info:
}

# expect_pixel WID X Y R G B [what]: waits up to 5 s for the pixel to show that colour.
expect_pixel() {
  "$XPROBE" wait-pixel "$1" "$2" "$3" "$4" "$5" "$6" 5000 ||
    fail "${7:-pixel} at ($2,$3): expected $4,$5,$6, got $(pixel "$1" "$2" "$3")"
}

# expect_not_pixel WID X Y R G B [what]
expect_not_pixel() {
  sleep 0.3
  local got
  got=$(pixel "$1" "$2" "$3")
  [ "$got" != "$4,$5,$6" ] || fail "${7:-pixel} at ($2,$3) should not be $4,$5,$6"
}

click() { xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"; }
press() { xdotool windowfocus --sync "$1" 2>/dev/null || true; xdotool key --window "$1" "$2"; }

# press_until WID KEY X Y R G B [what]: presses KEY until the pixel shows that colour (a key
# sent while the window system is still moving the focus can be lost; the game is not at fault).
press_until() {
  local try
  # Raised first: without a compositor, pixels of a covered window are those of the window on top.
  xdotool windowraise "$1"
  for try in 1 2 3; do
    press "$1" "$2"
    "$XPROBE" wait-pixel "$1" "$3" "$4" "$5" "$6" "$7" 3000 && return 0
  done
  fail "${8:-pixel} at ($3,$4) after $2: expected $5,$6,$7, got $(pixel "$1" "$3" "$4")"
}

# close_and_wait PID WID: a real close request, then the exit status must be 0.
close_and_wait() {
  local pid=$1 wid=$2 status=0 i
  "$XPROBE" close "$wid"
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    # Where it is stuck, for whoever reads the failure.
    command -v gdb >/dev/null && gdb -p "$pid" -batch -ex "thread apply all bt 12" 2>/dev/null | grep -E '^(Thread|#)' | head -60 >&2
    fail "the game (pid $pid) did not exit after a close request"
  fi
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after a close request"
}

window_size() { xdotool getwindowgeometry "$1" | awk '/Geometry/ {print $2}'; }
