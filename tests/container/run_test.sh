# The room server's image run as an operator would run it: read-only root, its own
# unprivileged user, no capability, no privilege gain, the certificate and key mounted
# read-only, options from the environment and the command line, players' port and health port
# published on loopback only. A real client plays a room through it; then `podman stop`, which
# sends the image's stop signal: the server must drain (ready no more, no new player, the room
# playing on) and, once the room ends, exit 0 by itself, long before the stop time-out.
#   run_test.sh SOURCE_DIR STATE_FILE NODE_MODULES
set -euo pipefail
src=$1 state=$2
export NODE_PATH=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -s "$state" ] || fail "no image: the fixture container_image_build did not run"
image=$(cat "$state")

work=$(mktemp -d)
name=korvel-rooms-run-$$-$RANDOM
cleanup() {
  podman rm --force --time 0 "$name" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

echo "--- the image"
user=$(podman image inspect --format '{{.Config.User}}' "$image")
[ "$user" = 10001:10001 ] || fail "the image runs as '$user'"
[ "$(podman image inspect --format '{{.Config.StopSignal}}' "$image")" = SIGTERM ] || fail "stop signal"
for label in version revision created title; do
  value=$(podman image inspect --format "{{index .Labels \"org.opencontainers.image.$label\"}}" "$image")
  [ -n "$value" ] && [ "$value" != "<no value>" ] || fail "no org.opencontainers.image.$label label"
  echo "org.opencontainers.image.$label=$value"
done

# The certificate as a Kubernetes secret volume with fsGroup gives it: root's files, the
# server's group may read them, nobody may write.
mkdir "$work/pki" && bash "$src/tests/support/make_test_certs.sh" "$work/pki"
mkdir "$work/etc"
cp "$work/pki/good.pem" "$work/etc/fullchain.pem"
cp "$work/pki/good.key" "$work/etc/privkey.pem"
chown root:10001 "$work/etc"/*.pem && chmod 0440 "$work/etc"/*.pem

echo "--- run"
# Options from both places: the environment for the log format, the command line for the
# drain (the image's own environment gives address, port, certificate and health address).
podman run --detach --name "$name" \
  --read-only --cap-drop ALL --security-opt no-new-privileges --stop-timeout 45 \
  --publish 127.0.0.1::8443 --publish 127.0.0.1::9464 \
  --volume "$work/etc:/etc/korvel-rooms:ro" \
  --env KORVEL_ROOMS_LOG_FORMAT=json \
  "$image" --drain-seconds 20 >/dev/null
wss=$(podman port "$name" 8443/tcp)
health=$(podman port "$name" 9464/tcp)
[[ $wss == 127.0.0.1:* && $health == 127.0.0.1:* ]] || fail "published on '$wss' and '$health'"
for _ in $(seq 100); do
  [ "$(curl -s --max-time 2 "http://$health/readyz" || true)" = ready ] && break
  [ "$(podman inspect --format '{{.State.Running}}' "$name")" = true ] ||
    { podman logs "$name" >&2; fail "the server stopped"; }
  sleep 0.2
done
[ "$(curl -s --max-time 2 "http://$health/readyz")" = ready ] || { podman logs "$name" >&2; fail "never ready"; }
[ "$(curl -s --max-time 2 "http://$health/healthz")" = ok ] || fail "healthz"

# What the container is: the process's own user, read-only root, no capability.
inspect=$(podman inspect --format '{{.HostConfig.ReadonlyRootfs}} {{json .HostConfig.CapDrop}} {{json .HostConfig.SecurityOpt}}' "$name")
echo "ReadonlyRootfs CapDrop SecurityOpt: $inspect"
[[ $inspect == "true "* ]] || fail "root not read-only"
[[ $inspect == *no-new-privileges* ]] || fail "no-new-privileges missing"
pid=$(podman inspect --format '{{.State.Pid}}' "$name")
ids=$(awk '/^Uid:|^Gid:/ {print $1, $2, $3, $4, $5}' "/proc/$pid/status")
echo "$ids"
[ "$ids" = $'Uid: 10001 10001 10001 10001\nGid: 10001 10001 10001 10001' ] || fail "the server does not run as 10001:10001"
[ "$(podman top "$name" capeff | sed -n 2p)" = none ] || fail "the server has capabilities"

# No shell and no package manager in the image: the server alone.
for tool in /bin/sh /usr/bin/apt-get /usr/bin/dpkg; do
  ! podman run --rm --entrypoint "$tool" "$image" --version >/dev/null 2>&1 || fail "the image has $tool"
done

echo "--- play, then podman stop"
start=$(date +%s)
timeout 120 node "$src/tests/container/room_client.cjs" --ca "$work/pki/ca.pem" --creator "wss://$wss" \
  --terminate "podman stop $name" --readyz "http://$health/readyz" || {
  podman logs "$name" >&2; fail "room_client"; }
# podman stop sends the image's stop signal and waits the container's stop time-out (45 s
# here) before it kills: the drain has ended it long before.
status=$(timeout 30 podman wait "$name") || fail "still running 30 s after the room ended"
echo "exit status $status, $(( $(date +%s) - start )) s from the first connection"
podman logs "$name" >"$work/log"
[ "$status" = 0 ] || { cat "$work/log" >&2; fail "exit status $status"; }

echo "--- the log (JSON, from the environment)"
cat "$work/log"
python3 - "$work/log" <<'PY' || fail "the log"
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
messages = [line["message"] for line in lines]
def seen(text):
    if not any(text in m for m in messages):
        sys.exit(f"no log line with {text!r}")
seen("listening on 0.0.0.0:8443")
seen("metrics on 0.0.0.0:9464")
seen("room started")
seen("draining: 1 rooms playing, closed in 20 s at the latest")
seen("drain over: no room is playing")
seen("stopped")
PY
echo PASS
