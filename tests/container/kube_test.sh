# The shipped Kubernetes Deployment run by `podman play kube` with host networking: two
# instances of the image sharing one real Redis (with a password, read from its mounted file),
# a room created on one and joined on the other, then everything torn down.
#   kube_test.sh SOURCE_DIR STATE_FILE NODE_MODULES
set -euo pipefail
src=$1 state=$2
export NODE_PATH=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -s "$state" ] || fail "no image: the fixture container_image_build did not run"
image=$(cat "$state")
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

work=$(mktemp -d)
suffix=$$-$RANDOM
redis_pid=""
played=0
cleanup() {
  if [ $played -eq 1 ]; then timeout 60 podman play kube --down "$work/play.yaml" >/dev/null 2>&1 || true; fi
  [ -z "$redis_pid" ] || kill "$redis_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

mkdir "$work/pki" && bash "$src/tests/support/make_test_certs.sh" "$work/pki"
mkdir "$work/tls" "$work/redis"
cp "$work/pki/good.pem" "$work/tls/fullchain.pem"
cp "$work/pki/good.key" "$work/tls/privkey.pem"
password=$(openssl rand -hex 24)
printf '%s\n' "$password" >"$work/redis/redis.password"
chown root:10001 "$work/tls"/* "$work/redis"/* && chmod 0440 "$work/tls"/* "$work/redis"/*

redis_port=$(free_port)
printf 'port %s\nbind 127.0.0.1\nsave ""\nappendonly no\nrequirepass %s\n' "$redis_port" "$password" >"$work/redis.conf"
redis-server "$work/redis.conf" >"$work/redis.log" 2>&1 &
redis_pid=$!

a=rooms-a-$suffix b=rooms-b-$suffix
a_wss=$(free_port) a_health=$(free_port) b_wss=$(free_port) b_health=$(free_port)
python3 "$src/tests/container/kube_play.py" "$src/packaging/kubernetes/korvel-rooms.yaml" "$image" \
  "$work/tls" "$work/redis" "$a:$a_wss:$a_health" "$b:$b_wss:$b_health" "redis://127.0.0.1:$redis_port" \
  >"$work/play.yaml" 2>"$work/probes"
cat "$work/probes"
grep -qx "$a readinessProbe /readyz 9464" "$work/probes" && grep -qx "$a livenessProbe /healthz 9464" "$work/probes" ||
  fail "the Deployment's probes are not /readyz and /healthz on the health port"

echo "--- podman play kube"
start=$(date +%s)
played=1
timeout 120 podman play kube "$work/play.yaml" || fail "podman play kube"
for health in $a_health $b_health; do
  for _ in $(seq 150); do
    [ "$(curl -s --max-time 2 "http://127.0.0.1:$health/readyz" || true)" = ready ] && break
    sleep 0.2
  done
  [ "$(curl -s --max-time 2 "http://127.0.0.1:$health/readyz")" = ready ] || {
    podman pod logs "$a-pod-0" >&2 || true; podman pod logs "$b-pod-0" >&2 || true; fail "127.0.0.1:$health never ready"; }
  [ "$(curl -s --max-time 2 "http://127.0.0.1:$health/healthz")" = ok ] || fail "healthz on $health"
done
echo "both instances ready in $(( $(date +%s) - start )) s"

# The security context as podman applied it.
for pod in "$a-pod-0" "$b-pod-0"; do
  ctr=$(podman pod inspect --format '{{range .Containers}}{{.Name}} {{end}}' "$pod" | tr ' ' '\n' | grep -v -- '-infra$' | grep .)
  inspect=$(podman inspect --format '{{.Config.User}} {{.HostConfig.ReadonlyRootfs}} {{json .HostConfig.SecurityOpt}} {{.HostConfig.Memory}}' "$ctr")
  echo "$ctr: $inspect"
  [[ $inspect == "10001:10001 true "*no-new-privileges* ]] || fail "$ctr: not as the Deployment asks"
  [[ $inspect == *" 2147483648" ]] || fail "$ctr: not the Deployment's memory limit"
  [ "$(podman top "$ctr" capeff | sed -n 2p)" = none ] || fail "$ctr has capabilities"
done

echo "--- a room across the two instances"
timeout 120 node "$src/tests/container/room_client.cjs" --ca "$work/pki/ca.pem" \
  --creator "wss://127.0.0.1:$a_wss" --joiner "wss://127.0.0.1:$b_wss" || {
  podman pod logs "$a-pod-0" >&2 || true; podman pod logs "$b-pod-0" >&2 || true; fail "room_client"; }

echo "--- tear down"
timeout 120 podman play kube --down "$work/play.yaml" >/dev/null || fail "podman play kube --down"
played=0
for pod in "$a-pod-0" "$b-pod-0"; do
  ! podman pod exists "$pod" || fail "$pod is still there"
done
echo "played and torn down in $(( $(date +%s) - start )) s"
echo PASS
