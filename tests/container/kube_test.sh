# The shipped Kubernetes manifests on one host: the room server's Deployment run by `podman
# play kube` with host networking as two instances, Redis run with redis.yaml's configuration
# and the ACL its instructions make, HAProxy with haproxy.yaml's (each as a plain process:
# there is no registry to pull their images from). A room is created and joined through
# HAProxy, its two players landing on the two instances, which share it through Redis; then
# everything is torn down.
#   kube_test.sh SOURCE_DIR STATE_FILE NODE_MODULES
set -euo pipefail
src=$1 state=$2
export NODE_PATH=$3
manifests=$src/packaging/kubernetes
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -s "$state" ] || fail "no image: the fixture container_image_build did not run"
image=$(cat "$state")
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
play() { python3 "$src/tests/container/kube_play.py" "$@"; }

work=$(mktemp -d)
suffix=$$-$RANDOM
a=rooms-a-$suffix b=rooms-b-$suffix
redis_pid="" haproxy_pid="" played=0
# podman play kube builds a pause image for its pods on first use: removed again at the end if
# this test is what made it.
pause_images() { podman images --quiet --filter reference=localhost/podman-pause; }
pause_before=$(pause_images)
logs() {
  local pod
  for pod in "$a-pod-0" "$b-pod-0"; do echo "--- $pod"; podman pod logs "$pod" 2>&1 || true; done
  echo "--- haproxy"; cat "$work/haproxy.log" 2>/dev/null || true
}
cleanup() {
  if [ $played -eq 1 ]; then timeout 60 podman play kube --down "$work/play.yaml" >/dev/null 2>&1 || true; fi
  [ -z "$haproxy_pid" ] || kill "$haproxy_pid" 2>/dev/null || true
  [ -z "$redis_pid" ] || kill "$redis_pid" 2>/dev/null || true
  if [ -z "$pause_before" ]; then
    for id in $(pause_images); do podman rmi --ignore "$id" >/dev/null 2>&1 || true; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

echo "--- HAProxy's configuration, as shipped"
play haproxy "$manifests/haproxy.yaml" 8443 >/dev/null  # the lines the test changes are there
python3 -c 'import sys, yaml; print(next(d for d in yaml.safe_load_all(open(sys.argv[1])) if d["kind"] == "ConfigMap")["data"]["haproxy.cfg"])' \
  "$manifests/haproxy.yaml" >"$work/shipped.cfg"
haproxy -c -q -f "$work/shipped.cfg" || fail "haproxy.yaml's configuration is not valid"

mkdir "$work/pki" && bash "$src/tests/support/make_test_certs.sh" "$work/pki"
mkdir "$work/tls" "$work/redis"
cp "$work/pki/good.pem" "$work/tls/fullchain.pem"
cp "$work/pki/good.key" "$work/tls/privkey.pem"
# The Redis secret as redis.yaml's instructions make it: one password, the instances given it
# as is, Redis its SHA-256 in the ACL of the packaged example.
password=$(openssl rand -hex 32)
printf '%s' "$password" >"$work/redis/redis.password"
sha=$(printf %s "$password" | sha256sum | cut -d' ' -f1)
sed -n "s/^\(user default .*\)#PASSWORD_SHA256/\1#$sha/p" "$src/packaging/redis-korvel-rooms.conf" >"$work/users.acl"
[ "$(wc -l <"$work/users.acl")" = 1 ] || fail "no ACL line in packaging/redis-korvel-rooms.conf"
chown root:10001 "$work/tls"/* "$work/redis"/* && chmod 0440 "$work/tls"/* "$work/redis"/*

redis_port=$(free_port)
play redis "$manifests/redis.yaml" "$redis_port" "$work/users.acl" >"$work/redis.conf"
redis-server "$work/redis.conf" >"$work/redis.log" 2>&1 &
redis_pid=$!

a_wss=$(free_port) a_health=$(free_port) b_wss=$(free_port) b_health=$(free_port)
play deployment "$manifests/korvel-rooms.yaml" "$image" "$work/tls" "$work/redis" "redis://127.0.0.1:$redis_port" \
  "$a:$a_wss:$a_health" "$b:$b_wss:$b_health" >"$work/play.yaml" 2>"$work/probes"
cat "$work/probes"
grep -qx "$a readinessProbe /readyz 9464" "$work/probes" && grep -qx "$a livenessProbe /healthz 9464" "$work/probes" ||
  fail "the Deployment's probes are not /readyz and /healthz on the health port"

echo "--- podman play kube"
start=$(date +%s)
played=1
timeout 120 podman play kube "$work/play.yaml" >/dev/null || fail "podman play kube"
for health in $a_health $b_health; do
  for _ in $(seq 150); do
    [ "$(curl -s --max-time 2 "http://127.0.0.1:$health/readyz" || true)" = ready ] && break
    sleep 0.2
  done
  [ "$(curl -s --max-time 2 "http://127.0.0.1:$health/readyz")" = ready ] || { logs >&2; fail "127.0.0.1:$health never ready"; }
  [ "$(curl -s --max-time 2 "http://127.0.0.1:$health/healthz")" = ok ] || fail "healthz on $health"
done
echo "both instances ready (Redis reached with the password) in $(( $(date +%s) - start )) s"

# The security context as podman applied it.
for pod in "$a-pod-0" "$b-pod-0"; do
  ctr=$pod-korvel-rooms
  inspect=$(podman inspect --format '{{.Config.User}} {{.HostConfig.ReadonlyRootfs}} {{json .HostConfig.SecurityOpt}} {{.HostConfig.Memory}} StopTimeout={{.Config.StopTimeout}}' "$ctr")
  echo "$ctr: $inspect"
  # (Podman 4.3 leaves terminationGracePeriodSeconds aside: its stop time-out stays at 10 s.)
  [[ $inspect == "10001:10001 true "*no-new-privileges*" 2147483648 "* ]] || fail "$ctr: not as the Deployment asks"
  [ "$(podman top "$ctr" capeff | sed -n 2p)" = none ] || fail "$ctr has capabilities"
done

proxy_port=$(free_port)
play haproxy "$manifests/haproxy.yaml" "$proxy_port" "$a_wss:$a_health" "$b_wss:$b_health" >"$work/haproxy.cfg"
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
haproxy_pid=$!

echo "--- a room through HAProxy, across the two instances"
timeout 120 node "$src/tests/container/room_client.cjs" --ca "$work/pki/ca.pem" \
  --creator "wss://127.0.0.1:$proxy_port" --joiner "wss://127.0.0.1:$proxy_port" || { logs >&2; fail "room_client"; }
podman logs "$a-pod-0-korvel-rooms" >"$work/a.log" 2>&1
podman logs "$b-pod-0-korvel-rooms" >"$work/b.log" 2>&1
# Each instance took one player, named by HAProxy's PROXY header; the room lives on one.
for log in "$work/a.log" "$work/b.log"; do
  grep -q '"connection 1 opened from 127.0.0.1 via 127.0.0.1"' "$log" || { logs >&2; fail "$(basename "$log"): no player via HAProxy"; }
done
[ "$(cat "$work/a.log" "$work/b.log" | grep -c '"room created"')" = 1 ] || { logs >&2; fail "not one room"; }
grep -q '"room started with a player of another instance"' "$work/a.log" "$work/b.log" ||
  { logs >&2; fail "the room did not start across the instances"; }

echo "--- tear down"
timeout 120 podman play kube --down "$work/play.yaml" >/dev/null || fail "podman play kube --down"
played=0
for pod in "$a-pod-0" "$b-pod-0"; do
  ! podman pod exists "$pod" || fail "$pod is still there"
done
echo "played and torn down in $(( $(date +%s) - start )) s"
echo PASS
