# The image the container tests run, built once for both and removed after them:
#   image_fixture.sh build SOURCE_DIR BUILD_DIR STATE_FILE
#   image_fixture.sh remove STATE_FILE
# "build" makes the room server's .deb from BUILD_DIR and the image from it with
# packaging/container/build-image, under a name of this run's own, written to STATE_FILE;
# "remove" removes exactly that image (both its tags).
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }

case $1 in
  build)
    src=$2 build=$3 state=$4
    name=localhost/korvel-rooms-test-$$-$RANDOM
    # Written first: should the build stop half-way, the clean-up still knows the name.
    echo "$name" >"$state"
    start=$(date +%s)
    "$src/packaging/container/build-image" --build-dir "$build" --name "$name" || fail "build-image"
    echo "image built in $(( $(date +%s) - start )) s"
    version=$(podman image inspect --format '{{index .Labels "org.opencontainers.image.version"}}' "$name:latest")
    echo "$name:$version" >"$state"
    echo "--- podman image inspect (labels, user, entry point, stop signal, size)"
    podman image inspect --format '{{json .Labels}}' "$name:latest" | python3 -m json.tool
    podman image inspect --format 'User={{.Config.User}} Entrypoint={{json .Config.Entrypoint}} StopSignal={{.Config.StopSignal}} Size={{.Size}}' "$name:latest"
    ;;
  remove)
    state=$2
    [ -s "$state" ] || exit 0
    ref=$(cat "$state")
    name=${ref%%:*}
    podman rmi --ignore "$name:latest" "$ref" >/dev/null
    rm -f "$state"
    echo "removed $name"
    ;;
  *) fail "usage: image_fixture.sh build|remove ..." ;;
esac
