#!/usr/bin/env bash
# Runs a command in the private network namespace this script was started in (by
# `unshare --user --map-root-user --net`), once its loopback interface is up:
#   unshare --user --map-root-user --net bash in_netns.sh COMMAND [ARGS...]
# The loopback there is the command's alone: a test can serve the game's built-in room server
# port without meeting, or disturbing, anything else that runs on this machine.
set -euo pipefail
ip link set lo up
exec "$@"
