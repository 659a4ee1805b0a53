#!/usr/bin/env bash
# Builds the Debian package and prints its path (run as root for the package installs of deps.sh).
#   package.sh            installs what building needs, builds the program in build-pkg (Release, no
#                         tests) and packs build-pkg/quillmoor_VERSION_ARCH.deb
#   package.sh BUILD_DIR  packs an already built folder (tools/test.sh packs its normal build)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -eq 0 ]]; then
  bash tools/deps.sh
  dir=build-pkg
  # Debian's hardening flags, as its own packages are built with (bind now included).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF
  cmake --build "$dir" -j"$(nproc)"
else
  dir=$1
fi
rm -f "$dir"/quillmoor_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$PWD/$dir"/quillmoor_*.deb
