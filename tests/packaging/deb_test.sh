# Builds the .deb packages and the game's .tar.gz with CPack and checks what they declare
# and hold: runtime dependencies, the bundle layout, the desktop entry and icons, the link
# in games/, the room server and its systemd units, what Debian asks of every package
# (copyright, changelog, manual pages, lintian), the certificate folder and what the
# maintainer scripts do, the distribution's hardening of both executables, and the archive's
# single top folder. cpack runs in the POSIX locale (LANG unset, as in many build
# environments), where the tileset whose name holds "â" must be packaged all the same.
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$BUILD" && env -u LANG -u LANGUAGE -u LC_ALL -u LC_CTYPE LC_ALL=C cpack -G "DEB;TGZ" -B "$WORK" \
  >"$WORK/cpack.log" 2>&1) || { cat "$WORK/cpack.log"; fail "cpack in the POSIX locale"; }
game_deb=$(ls "$WORK"/korvel_*.deb)
rooms_deb=$(ls "$WORK"/korvel-rooms_*.deb)
tarball=$(ls "$WORK"/*.tar.gz)
[[ "$(basename "$tarball")" =~ ^korvel-[0-9.]+-Linux\.tar\.gz$ ]] ||
  fail "cpack should make the game's archive alone, made: $(basename -a $tarball)"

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
# The mode and owner columns of one path.
mode_of() { dpkg-deb --contents "$1" | sed -nE "s|^([^ ]+) +([^ ]+) +([^ ]+ +){3}$2\$|\1 \2|p"; }

# Debian's documentation: the machine-readable copyright file, and the changelog compressed
# with gzip -9n (no name or time in the header) whose latest entry is this version.
check_docs() {
  local deb=$1 pkg=$2 dir=$WORK/docs-$2
  mkdir -p "$dir" && dpkg-deb --extract "$deb" "$dir"
  local doc=$dir/usr/share/doc/$pkg
  head -1 "$doc/copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "$pkg: copyright is not in the machine-readable format"
  grep -q "^License: " "$doc/copyright" || fail "$pkg: copyright names no licence"
  zcat "$doc/changelog.gz" | head -1 | grep -q "^korvel ($(info "$deb" Version)) " ||
    fail "$pkg: the changelog's latest entry is not version $(info "$deb" Version)"
  local page
  for page in "$doc/changelog.gz" "$dir"/usr/share/man/man*/*.gz; do
    # Header: flags (byte 3; 8 = a file name follows), time stamp (bytes 4-7), then 2 in
    # byte 8 for the best compression.
    [ "$(od -An -tx1 -j3 -N6 "$page" | tr -d ' \n')" = 000000000002 ] ||
      fail "$pkg: ${page#$dir} is not compressed with gzip -9n"
  done
}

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
# Debian keeps games' commands in /usr/games.
has "$c" "./usr/games/korvel -> ../lib/korvel/korvel" korvel
grep -q "^\./usr/bin/" <<<"$c" && fail "the game's command belongs in /usr/games"
has "$c" "./usr/share/applications/korvel.desktop" korvel
for size in 16 24 32 48 64 128 256; do
  has "$c" "./usr/share/icons/hicolor/${size}x${size}/apps/korvel.png" korvel
done
has "$c" "./usr/share/man/man6/korvel.6.gz" korvel
check_docs "$game_deb" korvel
grep -qF "$url" <(zcat "$WORK/docs-korvel/usr/share/man/man6/korvel.6.gz") ||
  fail "korvel(6) does not name the room server $url"
grep -q korvel-rooms <<<"$c" && fail "the game package holds the room server"
[ -z "$(dpkg-deb --ctrl-tarfile "$game_deb" | tar -t | grep -E 'inst$|rm$')" ] ||
  fail "the game package needs no maintainer scripts"

echo "--- korvel-rooms"
[ "$(info "$rooms_deb" Package)" = korvel-rooms ] || fail "package name"
[ "$(info "$rooms_deb" Description | head -1)" != "$(info "$game_deb" Description | head -1)" ] ||
  fail "the room server's summary is the game's"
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
has "$rc" "./usr/share/doc/korvel-rooms/examples/redis-password.conf" korvel-rooms
has "$rc" "./usr/share/doc/korvel-rooms/examples/redis-korvel-rooms.conf" korvel-rooms
has "$rc" "./usr/share/doc/korvel-rooms/examples/korvel-rooms-alerts.yml" korvel-rooms
has "$rc" "./usr/share/doc/korvel-rooms/examples/korvel-rooms-dashboard.json" korvel-rooms
has "$rc" "./usr/share/man/man8/korvel-rooms.8.gz" korvel-rooms
grep -q libhiredis <<<"$rdeps" || fail "korvel-rooms does not depend on libhiredis"
# The key's folder, shipped as every folder is; the postinst closes it (below).
[ "$(mode_of "$rooms_deb" ./etc/korvel-rooms/)" = "drwxr-xr-x root/root" ] ||
  fail "/etc/korvel-rooms/ is $(mode_of "$rooms_deb" ./etc/korvel-rooms/)"
check_docs "$rooms_deb" korvel-rooms
# The page is the server's own --help: every option it lists is there.
page=$(zcat "$WORK/docs-korvel-rooms/usr/share/man/man8/korvel-rooms.8.gz" | sed 's/\\-/-/g')
for opt in $("$BUILD/src/rooms/korvel-rooms" --help | grep -oE '^  --[a-z-]+'); do
  grep -q -- "$opt" <<<"$page" || fail "korvel-rooms(8) lacks $opt"
done

echo "--- korvel-rooms maintainer scripts"
ctrl=$WORK/ctrl
mkdir -p "$ctrl" && dpkg-deb --control "$rooms_deb" "$ctrl"
for s in postinst prerm postrm; do
  [ "$(stat -c %a "$ctrl/$s")" = 755 ] || fail "$s is not mode 755"
done
# Each script runs for real in a namespace of its own, where /run is a fresh tmpfs (with or
# without systemd's folder) and the commands it calls are stand-ins that note their arguments.
stubs=$WORK/stubs
mkdir -p "$stubs"
for cmd in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$cmd" >"$stubs/$cmd"
done
# dpkg-statoverride --list shows $OVERRIDE, the folder's registered owner and mode, if any.
cat >"$stubs/dpkg-statoverride" <<'STUB'
#!/bin/sh
if [ "$1" = --list ]; then [ -n "$OVERRIDE" ] && echo "$OVERRIDE $2"; exit; fi
echo "dpkg-statoverride $*" >>"$CALLS"
STUB
chmod +x "$stubs"/*
run_script() {  # script arg systemd(yes|no) override(text|-) → the calls it made, |-separated
  : >"$WORK/calls"
  CALLS=$WORK/calls OVERRIDE=${4#-} PATH="$stubs:$PATH" \
    unshare --user --map-root-user --mount sh -c '
      mount -t tmpfs none /run && { [ "$3" = no ] || mkdir -p /run/systemd/system; } && exec sh "$1" "$2"' \
    sh "$ctrl/$1" "$2" "$3" || fail "$1 $2 failed"
  paste -sd '|' "$WORK/calls"
}
reload="systemctl --system daemon-reload"
register="dpkg-statoverride --update --add root ssl-cert 750 /etc/korvel-rooms"
stop="deb-systemd-invoke stop korvel-rooms.service korvel-rooms@*.service"
ours="root ssl-cert 750"
admins="root root 700"
while IFS=';' read -r script arg systemd override want; do
  got=$(run_script "$script" "$arg" "$systemd" "$override")
  [ "$got" = "$want" ] || fail "$script $arg (systemd: $systemd, override: $override): ran \"$got\", expected \"$want\""
done <<EOF
postinst;configure;yes;-;$register|$reload
postinst;configure;no;-;$register
postinst;configure;yes;$admins;$reload
postinst;configure;yes;$ours;$reload
postinst;abort-upgrade;yes;$ours;$reload
prerm;remove;yes;$ours;$stop
prerm;remove;no;$ours;
prerm;upgrade;yes;$ours;
postrm;remove;yes;$ours;$reload
postrm;remove;no;$ours;
postrm;upgrade;yes;$ours;
postrm;purge;yes;$ours;$reload|dpkg-statoverride --remove /etc/korvel-rooms
postrm;purge;no;$admins;
EOF

echo "--- hardening"
# What Debian builds every package with: PIE, stack protector, fortified glibc calls, full
# RELRO with BIND_NOW; hardening-check fails if one is missing, and each must say yes.
# Its "control flow integrity" (the executable marked for Intel CET) cannot be had on Debian
# 12: the C library's start files (Scrt1.o, crti.o, crtn.o) carry no CET marks, so the linker
# marks no executable, /usr/bin/ls included. What -fcf-protection does to our own code is
# checked instead: an endbr64 landing pad at the start of functions (a build without it has
# a handful, from the start files' neighbours).
for exe in "$WORK/docs-korvel/usr/lib/korvel/korvel" "$WORK/docs-korvel-rooms/usr/bin/korvel-rooms"; do
  report=$(hardening-check --nocfprotection "$exe" 2>&1) || { echo "$report"; fail "hardening-check $(basename "$exe")"; }
  echo "$report"
  for check in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
               "Read-only relocations" "Immediate binding"; do
    grep -qE "^ $check: yes" <<<"$report" || fail "$(basename "$exe"): $check is not yes"
  done
  pads=$(objdump -d --no-show-raw-insn "$exe" | grep -c endbr64 || true)
  echo " endbr64 landing pads: $pads"
  [ "$pads" -ge 500 ] || fail "$(basename "$exe"): $pads endbr64 instructions, not built with -fcf-protection"
done

echo "--- lintian"
# Neither an error nor a warning; and at the informational level, no hardening tag.
for deb in "$game_deb" "$rooms_deb"; do
  lintian --fail-on error,warning "$deb" || fail "lintian finds errors or warnings in $(basename "$deb")"
  tags=$(lintian -I --pedantic "$deb" | grep -E ": hardening-" || true)
  [ -z "$tags" ] || fail "lintian notes missing hardening in $(basename "$deb"): $tags"
done

echo "--- the archive"
tar -tzf "$tarball" >"$WORK/archive.txt"
top=$(sed 's|/.*||' "$WORK/archive.txt" | sort -u)
[ "$top" = "$(basename "$tarball" .tar.gz)" ] || fail "the archive should unpack into one folder, holds: $top"
grep -qE "^$top/lib/korvel/_internal/Maps/map1.tmx$" "$WORK/archive.txt" || fail "archive lacks the maps"
grep -qE "^$top/lib/korvel/korvel$" "$WORK/archive.txt" || fail "archive lacks the executable"
grep -q "korvel-rooms" "$WORK/archive.txt" && fail "the archive holds the room server"
echo PASS
