#!/usr/bin/env bash
# Installs what the lab, the demo, the tests, the fuzz targets, the benchmarks and the package checks
# need on top of tools/deps.sh (as root): test and benchmark libraries, clang with libFuzzer,
# clang-format, network namespaces and the real miniupnpd for the lab's router, a virtual display with
# screenshot and click tools (xdotool for tools/shot.sh --click), and lintian, desktop-file-validate,
# appstreamcli and rsvg-convert.
set -euo pipefail
here=$(dirname "$0")
mapfile -t base < <(bash "$here/deps.sh" --print)
exec bash "$here/apt-install.sh" "${base[@]}" \
  git clang-format-14 libgtest-dev libgmock-dev libbenchmark-dev clang-14 libfuzzer-14-dev libclang-rt-14-dev \
  iproute2 nftables miniupnpd-nftables miniupnpc \
  xvfb xauth xdotool imagemagick x11-utils \
  lintian desktop-file-utils appstream librsvg2-bin
