#!/usr/bin/env bash
# Installs what building, packaging and running the program needs and is not installed yet (as root):
# compiler and build tools, the libraries' development packages, dpkg-dev and file for the package,
# fonts for the Chinese and Korean texts. The lab, the demo and the tests need more: tools/deps-dev.sh.
# With --print the packages are only listed.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config dpkg-dev file
  qt6-base-dev libcurl4-openssl-dev libssl-dev libpugixml-dev libminiupnpc-dev libelf-dev libseccomp-dev
  fonts-dejavu-core fonts-wqy-zenhei
)
if [[ ${1:-} == --print ]]; then printf '%s\n' "${packages[@]}"; exit 0; fi
exec bash "$(dirname "$0")/apt-install.sh" "${packages[@]}"
