#!/usr/bin/env bash
# Runs an end-to-end test, and runs it a second time if the first attempt fails.
#   retry_once.sh COMMAND [ARGS...]
# Only end-to-end tests (real windows under Xvfb, driven by xdotool) come through here: a
# synthetic key press or click sent while the window system is still moving the focus can be
# lost, and the game is not at fault. Every other test counts at its first failure. Status 77
# (skipped) is passed on as it is. The first attempt's failure stays in the test's output:
#   grep -B3 'first attempt failed' build/Testing/Temporary/LastTest.log
set -uo pipefail
"$@"
status=$?
if [ $status -eq 0 ] || [ $status -eq 77 ]; then exit $status; fi
echo "=== e2e: first attempt failed (status $status); running it once more ==="
"$@"
