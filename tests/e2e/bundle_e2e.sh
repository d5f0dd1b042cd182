# The installed bundle: copied to an unrelated folder and started from yet another working
# folder, it finds its data; a file at the root wins over the one in _internal; a missing
# music file or map is reported and the game goes on.
source "$KORVEL_E2E_TOOLS/lib.sh"
BUILD=$1

step "install the bundle"
cmake --install "$BUILD" --prefix "$E2E_WORK/prefix" --component game >/dev/null
mkdir -p "$E2E_WORK/elsewhere" "$E2E_WORK/cwd"
cp -a "$E2E_WORK/prefix/lib/korvel" "$E2E_WORK/elsewhere/bundle"
BUNDLE=$E2E_WORK/elsewhere/bundle
[ -x "$BUNDLE/korvel" ] && [ -f "$BUNDLE/_internal/Jeux/assets/fond.png" ] || fail "bundle layout"
[ -L "$E2E_WORK/prefix/games/korvel" ] || fail "no games/korvel link"

run_from_cwd() { (cd "$E2E_WORK/cwd" && exec "$@"); }

step "the copied bundle, from another working folder, through a link"
ln -s "$BUNDLE/korvel" "$E2E_WORK/cwd/korvel-link"
start_game "$E2E_WORK/cwd/korvel-link" run1
expect_pixel "$WID" 515 555 0 0 0 "title menu button"
grep -q "Musique indisponible" "$E2E_WORK/run1.out" && fail "music should play: $(cat "$E2E_WORK/run1.out")"
close_and_wait "$GAME_PID" "$WID"

step "a file at the root wins over _internal"
mkdir -p "$BUNDLE/Jeux/assets"
convert -size 32x32 xc:'#00ff00' "$BUNDLE/Jeux/assets/fond.png"
start_game "$BUNDLE/korvel" run2
expect_pixel "$WID" 5 715 0 255 0 "background from the root"
close_and_wait "$GAME_PID" "$WID"
rm -rf "$BUNDLE/Jeux"

step "missing music and map: reported, the game goes on"
rm "$BUNDLE/_internal/Jeux/assets/niveau1.wav" "$BUNDLE/_internal/Maps/map1.tmx"
start_game "$BUNDLE/korvel" run3
expect_pixel "$WID" 515 555 0 0 0 "title menu without music"
grep -q "^Musique indisponible: " "$E2E_WORK/run3.out" || fail "no music failure line"
click "$WID" 640 555
expect_pixel "$WID" 5 5 70 10 10 "introduction"
press "$WID" space
for i in $(seq 1 50); do grep -q "^ERREUR pendant setup: " "$E2E_WORK/run3.out" && break; sleep 0.1; done
grep -q "^ERREUR pendant setup: " "$E2E_WORK/run3.out" || fail "no set-up failure line: $(cat "$E2E_WORK/run3.out")"
grep -q "_internal/Maps/map1.tmx" "$E2E_WORK/run3.out" || fail "the diagnostics should name the _internal path"
kill -0 "$GAME_PID" || fail "the game ended after a failed set-up"
close_and_wait "$GAME_PID" "$WID"
echo PASS
