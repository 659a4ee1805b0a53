#!/usr/bin/env bash
# Installs the Debian packages the project needs that are not installed yet (as root).
# With CI=true the package lists are always refreshed first.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config git clang-format-14
  qt6-base-dev libcurl4-openssl-dev libssl-dev libpugixml-dev libelf-dev libseccomp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 nftables miniupnpd-nftables libminiupnpc-dev miniupnpc xvfb xauth xdotool imagemagick x11-utils fonts-dejavu-core fonts-wqy-zenhei
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 || "${CI:-}" == "true" ]]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if [[ ${#missing[@]} -gt 0 ]]; then
    echo "Installing: ${missing[*]}"
    # Package scripts must not start a daemon (miniupnpd) on this machine's real network: the lab
    # starts it inside its own namespaces only.
    policy=/usr/sbin/policy-rc.d
    had_policy=false; [[ -e $policy ]] && had_policy=true
    $had_policy || { printf '#!/bin/sh\nexit 101\n' >"$policy"; chmod +x "$policy"; }
    echo "miniupnpd miniupnpd/start_daemon boolean false" | debconf-set-selections 2>/dev/null || true
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    $had_policy || rm -f "$policy"
  fi
fi
