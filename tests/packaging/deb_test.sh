# Builds the .deb packages and the game's .tar.gz with CPack and checks what they declare
# and hold: runtime dependencies, the bundle layout, the desktop entry and icon, the link
# in bin/, the room server and its systemd unit.
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$BUILD" && cpack -G "DEB;TGZ" -B "$WORK" >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; fail "cpack"; }
game_deb=$(ls "$WORK"/korvel_*.deb)
rooms_deb=$(ls "$WORK"/korvel-rooms_*.deb)
tarball=$(ls "$WORK"/korvel-*-Linux.tar.gz | grep -v rooms)

echo "--- the room server address"
url=$(sed -n 's/^KORVEL_SERVER_URL:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
warned=0
grep -q "only find a room server" "$WORK/cpack.log" && warned=1
case $(tr 'A-Z' 'a-z' <<<"$url") in
  wss://localhost[:/]*|wss://localhost|wss://127.*|wss://\[::1\]*)
    [ $warned -eq 1 ] || fail "cpack made packages for $url without a warning" ;;
  *) [ $warned -eq 0 ] || fail "cpack warned about $url, which is not this machine" ;;
esac
echo "$url: warned=$warned"

info() { dpkg-deb --field "$1" "$2"; }
# The path column (file names may hold spaces), with " -> target" for links.
contents() { dpkg-deb --contents "$1" | sed -E 's/^([^ ]+ +){5}//'; }
has() { grep -qxF -- "$2" <<<"$1" || fail "$3 lacks $2"; }

echo "--- korvel"
[ "$(info "$game_deb" Package)" = korvel ] || fail "package name"
deps=$(info "$game_deb" Depends)
echo "Depends: $deps"
for d in libsdl2-2.0-0 libsdl2-image-2.0-0 libsdl2-mixer-2.0-0 libsdl2-ttf-2.0-0 libfontconfig1 \
         libpugixml1v5 libzstd1 zlib1g libicu72 libssl3 libstdc++6 fonts-liberation2; do
  grep -q "\b$d\b" <<<"$deps" || fail "korvel does not depend on $d"
done
c=$(contents "$game_deb")
has "$c" "./usr/lib/korvel/korvel" korvel
has "$c" "./usr/lib/korvel/_internal/Jeux/assets/fond.png" korvel
has "$c" "./usr/lib/korvel/_internal/Jeux/assets/niveau1.wav" korvel
has "$c" "./usr/lib/korvel/_internal/Maps/map1.tmx" korvel
has "$c" "./usr/lib/korvel/_internal/Maps/map2.tmx" korvel
has "$c" "./usr/lib/korvel/_internal/Maps/tile set niveau 1.tsx" korvel
has "$c" "./usr/lib/korvel/_internal/Jeux/assets/tilesets/château 128x128.PNG" korvel
has "$c" "./usr/bin/korvel -> ../lib/korvel/korvel" korvel
has "$c" "./usr/share/applications/korvel.desktop" korvel
has "$c" "./usr/share/icons/hicolor/64x64/apps/korvel.png" korvel
grep -q korvel-rooms <<<"$c" && fail "the game package holds the room server"

echo "--- korvel-rooms"
[ "$(info "$rooms_deb" Package)" = korvel-rooms ] || fail "package name"
rdeps=$(info "$rooms_deb" Depends)
echo "Depends: $rdeps"
# ssl-cert: the unit reads the key through that group.
for d in libssl3 libstdc++6 libc6 libprometheus-cpp-core1.0 ssl-cert; do
  grep -q "\b$d\b" <<<"$rdeps" || fail "korvel-rooms does not depend on $d"
done
grep -q libsdl2 <<<"$rdeps" && fail "the room server must not need SDL"
rc=$(contents "$rooms_deb")
has "$rc" "./usr/bin/korvel-rooms" korvel-rooms
has "$rc" "./usr/lib/systemd/system/korvel-rooms.service" korvel-rooms
has "$rc" "./usr/lib/systemd/system/korvel-rooms@.service" korvel-rooms
has "$rc" "./usr/share/doc/korvel-rooms/examples/haproxy-korvel-rooms.cfg" korvel-rooms
has "$rc" "./usr/share/doc/korvel-rooms/examples/redis-korvel-rooms.conf" korvel-rooms
grep -q libhiredis <<<"$rdeps" || fail "korvel-rooms does not depend on libhiredis"

echo "--- the archive"
tar -tzf "$tarball" >"$WORK/archive.txt"
grep -qE "(^|/)lib/korvel/_internal/Maps/map1.tmx$" "$WORK/archive.txt" || fail "archive lacks the maps"
grep -qE "(^|/)lib/korvel/korvel$" "$WORK/archive.txt" || fail "archive lacks the executable"
echo PASS
