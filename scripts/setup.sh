#!/usr/bin/env bash
# Installs the Debian packages ZarvoDB needs, and only those that are missing,
# so that it costs a second on a prepared machine.
#   scripts/setup.sh          packages for building, testing and running
#   scripts/setup.sh --fuzz   also clang and its fuzzing runtime
#   scripts/setup.sh --checks also clang and clang-format (the checks CI runs
#                             beside the tests)
set -euo pipefail

packages=(
  g++ make cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libjpeg-dev libgif-dev libsqlite3-dev libffi-dev libreadline-dev
  qt6-base-dev
  xvfb xauth imagemagick
)
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [[ "${1:-}" == "--checks" ]]; then
  packages+=(clang clang-format git)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
