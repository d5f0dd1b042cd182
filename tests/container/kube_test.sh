# The shipped Kubernetes manifests on one host: the room server's Deployment run by `podman
# play kube` with host networking as two instances; the two Redis servers and three Sentinels
# of redis.yaml run by its own start scripts, with its configuration and the secrets its
# instructions make; HAProxy with haproxy.yaml's configuration (all of these as plain
# processes: there is no registry to pull their images from). The instances find the master
# through the Sentinels. A room is created and joined through HAProxy, its two players landing
# on the two instances, which share it through Redis; the Sentinels then fail the master over
# to the replica, both instances follow, and a second room is played across them; then
# everything is torn down.
#   kube_test.sh SOURCE_DIR STATE_FILE NODE_MODULES
set -euo pipefail
src=$1 state=$2
export NODE_PATH=$3
manifests=$src/packaging/kubernetes
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -s "$state" ] || fail "no image: the fixture container_image_build did not run"
image=$(cat "$state")
# Free ports, distinct, below the kernel's range of ephemeral ports: a port that bind(0) finds
# free there may be taken by any process's outgoing connection before the server binds it
# (seen here, where other tests open thousands of connections).
free_ports() {  # free_ports N
  local low port picked=" " tries=0
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)
  while [ "$(wc -w <<<"$picked")" -lt "$1" ]; do
    (( ++tries < 1000 )) || fail "no free ports"
    port=$(( 10000 + RANDOM % (low - 10000) ))
    [[ $picked == *" $port "* ]] || [ -n "$(ss -Htln "sport = :$port")" ] || picked+="$port "
  done
  echo $picked
}
play() { python3 "$src/tests/container/kube_play.py" "$@"; }

work=$(mktemp -d)
suffix=$$-$RANDOM
a=rooms-a-$suffix b=rooms-b-$suffix
redis_pids=() haproxy_pid="" played=0
# podman play kube builds a pause image for its pods on first use: removed again at the end if
# this test is what made it.
pause_images() { podman images --quiet --filter reference=localhost/podman-pause; }
pause_before=$(pause_images)
logs() {
  local pod
  for pod in "$a-pod-0" "$b-pod-0"; do echo "--- $pod"; podman pod logs "$pod" 2>&1 || true; done
  echo "--- haproxy"; cat "$work/haproxy.log" 2>/dev/null || true
  for log in "$work"/korvel-rooms-*/log; do echo "--- $log"; tail -n 30 "$log" 2>/dev/null || true; done
}
cleanup() {
  if [ $played -eq 1 ]; then timeout 60 podman play kube --down "$work/play.yaml" >/dev/null 2>&1 || true; fi
  [ -z "$haproxy_pid" ] || kill "$haproxy_pid" 2>/dev/null || true
  for pid in "${redis_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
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
mkdir "$work/tls" "$work/secret"
cp "$work/pki/good.pem" "$work/tls/fullchain.pem"
cp "$work/pki/good.key" "$work/tls/privkey.pem"
chown root:10001 "$work/tls"/* && chmod 0440 "$work/tls"/*
# The Secret korvel-rooms-redis as redis.yaml's instructions make it, one file per key: four
# fresh passwords, and the ACL of the packaged examples holding only their SHA-256.
for key in password replica.password sentinel-user.password sentinel.password; do
  openssl rand -hex 32 | tr -d '\n' >"$work/secret/$key"
done
sha() { sha256sum <"$work/secret/$1" | cut -d' ' -f1; }
{ sed -n "s/^\(user default .*\)#PASSWORD_SHA256/\1#$(sha password)/p" "$src/packaging/redis-korvel-rooms.conf"
  sed -n -e "s/#REPLICA_PASSWORD_SHA256/#$(sha replica.password)/p" \
         -e "s/#SENTINEL_USER_PASSWORD_SHA256/#$(sha sentinel-user.password)/p" \
         "$src/packaging/redis-failover/redis-korvel.conf"
} >"$work/secret/users.acl"
[ "$(grep -c '^user [a-z]* .*#[0-9a-f]\{64\} ' "$work/secret/users.acl")" = 3 ] ||
  fail "not three ACL users from packaging/redis-korvel-rooms.conf and redis-failover/redis-korvel.conf"

# The two Redis servers and three Sentinels, each started by its StatefulSet's script with its
# environment (loopback ports for the pods' names), its configuration and its secret items.
read -r r0 r1 s0 s1 s2 a_wss a_health b_wss b_health proxy_port <<<"$(free_ports 10)"
sentinels="127.0.0.1:$s0 127.0.0.1:$s1 127.0.0.1:$s2"
start_pod() {  # start_pod STATEFULSET PORT SCRIPT NAME=VALUE...
  local set=$1 port=$2 script=$3 dir=$work/$1-$2-${#redis_pids[@]} vars
  shift 3
  mapfile -t vars < <(play statefulset "$manifests/redis.yaml" "$set" "$port" "$work/secret" "$dir" \
                        "KORVEL_SENTINELS=$sentinels" CONF="$dir/conf" SECRETS="$dir/secrets" RUN="$dir/run" "$@")
  [ ${#vars[@]} -gt 0 ] || fail "no environment for $set"
  env -i PATH="$PATH" "${vars[@]}" sh "$dir/conf/$script" >"$dir/log" 2>&1 &
  redis_pids+=($!) pod_log=$dir/log
}
for port in $r0 $r1; do
  start_pod korvel-rooms-redis "$port" start-redis.sh KORVEL_REDIS_SELF=127.0.0.1 KORVEL_REDIS_FIRST="127.0.0.1:$r0"
done
for port in $s0 $s1 $s2; do
  start_pod korvel-rooms-sentinel "$port" start-sentinel.sh KORVEL_SENTINEL_SELF="127.0.0.1:$port" KORVEL_REDIS_FIRST="127.0.0.1:$r0"
done
sentinel_cli() { REDISCLI_AUTH=$(cat "$work/secret/sentinel.password") redis-cli -p "$1" --raw "${@:2}" 2>&1 || true; }
redis_cli() { REDISCLI_AUTH=$(cat "$work/secret/password") redis-cli -p "$1" --raw "${@:2}" 2>&1 || true; }
# Up when the replica copies the master (its password and ACL user work) and the Sentinels
# know it and each other (theirs do).
start=$(date +%s)
for _ in $(seq 150); do
  [[ $(redis_cli "$r1" ROLE | tr '\n' ' ') == "slave 127.0.0.1 $r0 connected "* ]] &&
    [[ $(sentinel_cli "$s0" SENTINEL ckquorum korvel-rooms) == "OK 3 usable Sentinels"* ]] &&
    sentinel_cli "$s0" SENTINEL replicas korvel-rooms | grep -qx "127.0.0.1:$r1" && break
  sleep 0.2
done
[[ $(redis_cli "$r1" ROLE | tr '\n' ' ') == "slave 127.0.0.1 $r0 connected "* ]] || { logs >&2; fail "the replica does not copy the master"; }
[[ $(sentinel_cli "$s0" SENTINEL ckquorum korvel-rooms) == "OK 3 usable Sentinels"* ]] ||
  { logs >&2; fail "the Sentinels do not see each other: $(sentinel_cli "$s0" SENTINEL ckquorum korvel-rooms)"; }
sentinel_cli "$s0" SENTINEL replicas korvel-rooms | grep -qx "127.0.0.1:$r1" || { logs >&2; fail "the Sentinels do not know the replica"; }
echo "Redis and its Sentinels up in $(( $(date +%s) - start )) s: master 127.0.0.1:$r0, replica 127.0.0.1:$r1"
# Without the password, a Sentinel answers nothing.
[[ $(redis-cli -p "$s0" SENTINEL get-master-addr-by-name korvel-rooms 2>&1) == *NOAUTH* ]] || fail "a Sentinel answers without its password"

play deployment "$manifests/korvel-rooms.yaml" "$image" "$work/tls" "$work/secret" "$work/instance-secret" \
  "$(echo "$sentinels" | tr ' ' ,)" "$a:$a_wss:$a_health" "$b:$b_wss:$b_health" >"$work/play.yaml" 2>"$work/probes" ||
  { cat "$work/probes" >&2; fail "the Deployment"; }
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
echo "both instances ready (Redis reached through the Sentinels, with the passwords) in $(( $(date +%s) - start )) s"

# The security context as podman applied it.
for pod in "$a-pod-0" "$b-pod-0"; do
  ctr=$pod-korvel-rooms
  inspect=$(podman inspect --format '{{.Config.User}} {{.HostConfig.ReadonlyRootfs}} {{json .HostConfig.SecurityOpt}} {{.HostConfig.Memory}} StopTimeout={{.Config.StopTimeout}}' "$ctr")
  echo "$ctr: $inspect"
  # (Podman 4.3 leaves terminationGracePeriodSeconds aside: its stop time-out stays at 10 s.)
  [[ $inspect == "10001:10001 true "*no-new-privileges*" 2147483648 "* ]] || fail "$ctr: not as the Deployment asks"
  [ "$(podman top "$ctr" capeff | sed -n 2p)" = none ] || fail "$ctr has capabilities"
done

play haproxy "$manifests/haproxy.yaml" "$proxy_port" "$a_wss:$a_health" "$b_wss:$b_health" >"$work/haproxy.cfg"
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
haproxy_pid=$!

wait_ready() {
  local health
  for health in $a_health $b_health; do
    for _ in $(seq 150); do
      [ "$(curl -s --max-time 2 "http://127.0.0.1:$health/readyz" || true)" = ready ] && break
      sleep 0.2
    done
    [ "$(curl -s --max-time 2 "http://127.0.0.1:$health/readyz")" = ready ] || { logs >&2; fail "127.0.0.1:$health not ready"; }
  done
}
play_room() {  # play_room ROOMS: one more room across the two instances, ROOMS in all so far
  timeout 120 node "$src/tests/container/room_client.cjs" --ca "$work/pki/ca.pem" \
    --creator "wss://127.0.0.1:$proxy_port" --joiner "wss://127.0.0.1:$proxy_port" || { logs >&2; fail "room_client"; }
  podman logs "$a-pod-0-korvel-rooms" >"$work/a.log" 2>&1
  podman logs "$b-pod-0-korvel-rooms" >"$work/b.log" 2>&1
  # Each instance took one player, named by HAProxy's PROXY header; the room lives on one.
  for log in "$work/a.log" "$work/b.log"; do
    grep -q "\"connection $1 opened from 127.0.0.1 via 127.0.0.1\"" "$log" || { logs >&2; fail "$(basename "$log"): no player via HAProxy"; }
  done
  [ "$(cat "$work/a.log" "$work/b.log" | grep -c '"room created"')" = "$1" ] || { logs >&2; fail "not $1 rooms"; }
  [ "$(cat "$work/a.log" "$work/b.log" | grep -c '"room started with a player of another instance"')" = "$1" ] ||
    { logs >&2; fail "the room did not start across the instances"; }
}

echo "--- a room through HAProxy, across the two instances"
play_room 1

echo "--- failover to the replica"
start=$(date +%s)
[ "$(sentinel_cli "$s1" SENTINEL failover korvel-rooms)" = OK ] || { logs >&2; fail "SENTINEL failover"; }
switched="Sentinel says the master korvel-rooms is now at 127.0.0.1:$r1"
# Followed: the switch heard, then a connection to the new master and none to the old one,
# which still says it is the master until the Sentinels demote it.
followed() {
  podman logs "$1-pod-0-korvel-rooms" 2>&1 | awk -v switched="$switched" -v new="connected to 127.0.0.1:$r1\"" \
    -v old="connected to 127.0.0.1:$r0\"" '
    index($0, switched) { heard = 1 }
    heard && index($0, new) { to_new = 1 }
    heard && index($0, old) { to_old = 1 }
    END { exit !(to_new && !to_old) }'
}
for _ in $(seq 150); do
  followed "$a" && followed "$b" && break
  sleep 0.2
done
for name in "$a" "$b"; do
  followed "$name" || { logs >&2; fail "$name did not follow the failover"; }
done
[ "$(redis_cli "$r1" ROLE | head -n 1)" = master ] || { logs >&2; fail "the replica was not promoted"; }
wait_ready
echo "both instances on the new master and ready in $(( $(date +%s) - start )) s"
play_room 2

echo "--- the old master restarted"
# As a pod would be: its start script asks the Sentinels and joins the new master as its
# replica, instead of starting as the master it was first given.
kill "${redis_pids[0]}" && wait "${redis_pids[0]}" || true
start_pod korvel-rooms-redis "$r0" start-redis.sh KORVEL_REDIS_SELF=127.0.0.1 KORVEL_REDIS_FIRST="127.0.0.1:$r0"
for _ in $(seq 150); do
  [[ $(redis_cli "$r0" ROLE | tr '\n' ' ') == "slave 127.0.0.1 $r1 connected "* ]] && break
  sleep 0.2
done
[[ $(redis_cli "$r0" ROLE | tr '\n' ' ') == "slave 127.0.0.1 $r1 connected "* ]] ||
  { logs >&2; fail "the restarted server does not copy the new master: $(redis_cli "$r0" ROLE | tr '\n' ' ')"; }
# (The Sentinels would demote a server that came back as master, in time: its start script
# must not need them to.)
grep -qx "start-redis: 127.0.0.1, master 127.0.0.1 $r1" "$pod_log" ||
  { logs >&2; fail "the restarted server did not start as the new master's replica"; }
echo "127.0.0.1:$r0 came back as the replica of 127.0.0.1:$r1"

echo "--- tear down"
timeout 120 podman play kube --down "$work/play.yaml" >/dev/null || fail "podman play kube --down"
played=0
for pod in "$a-pod-0" "$b-pod-0"; do
  ! podman pod exists "$pod" || fail "$pod is still there"
done
echo "played and torn down in $(( $(date +%s) - start )) s"
echo PASS
