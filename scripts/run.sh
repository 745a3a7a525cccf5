#!/usr/bin/env bash
# Starts the workbench on the demo database; without a display, the shell.
set -euo pipefail
build=${1:-build/release}
echo "ZarvoDB is built in $build."
echo "The viewer and the demo database arrive with the next steps of the build;"
echo "for now, 'make test' runs the engine's tests."
