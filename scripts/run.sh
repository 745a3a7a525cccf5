#!/usr/bin/env bash
# Opens the workbench on the demo database, creating the database on first
# use; without a display, the shell `zarvo` on the same database.
#   scripts/run.sh [BUILD_DIR]     (default build/release; `make run` builds it)
# The demo database lives in $XDG_DATA_HOME/zarvo/demo
# (~/.local/share/zarvo/demo when XDG_DATA_HOME is unset).
set -euo pipefail
build=${1:-build/release}
shell="$build/zarvo"
viewer="$build/zarvo-viewer"

if [[ ! -x "$shell" ]]; then
  echo "run.sh: $shell is missing; build first (make run does)" >&2
  exit 1
fi

data_home=${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}
demo="$data_home/zarvo/demo"
if [[ ! -d "$demo" ]] || [[ -z "$(ls -A "$demo" 2>/dev/null)" ]]; then
  mkdir -p "$(dirname "$demo")"
  "$shell" --create-demo "$demo"
fi

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]] && [[ -x "$viewer" ]]; then
  exec "$viewer" "$demo/"
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): opening the shell on the demo database."
else
  echo "The workbench was not built (Qt 6 missing): opening the shell on the demo database."
fi
echo "Type .help for the commands, .quit to leave."
exec "$shell" "$demo"
