#!/usr/bin/env bash
# The demo: installs what is missing, builds, makes a lab with simulated cameras and runs the wizard in
# it, on $DISPLAY or, when there is none, on a virtual display (a screenshot is saved after a few
# seconds). Run as root. Options:
#   --cameras "ARGS"   simulator arguments (default: three cameras of each of the five families, "--mix 15 ...")
# The lab has a router (real miniupnpd) and an Internet side with the DDNS service and a download
# server; the DDNS accounts follow the cameras: the first camera of each family is registered and
# online, the second registered but offline, the third unknown to the service.
#   --seconds N        end the demo after N seconds (default: run until the window is closed or Ctrl-C)
#   --topology NAME    the LAN the PC sits in (tools/lab/qm-lab): flat (default), no-route (cabled straight
#                      to the cameras' switch, no default route), two-nics (a Wi-Fi adapter carries the
#                      default route, the cameras hang on the cable), foreign (two-nics with the cameras at
#                      factory addresses in another subnet)
#   --firewall         a desktop firewall in the PC (the list then says which ports to open)
#   --clutter          container bridges, a VPN and adapters without a usable address beside the LAN
set -euo pipefail
cd "$(dirname "$0")/.."
sim="--mix 15 --move-addresses lan0"
seconds=0
net=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --cameras) sim=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --topology) net+=(--topology "$2"); shift 2 ;;
    --firewall | --clutter) net+=("$1"); shift ;;
    *) echo "usage: demo.sh [--cameras \"ARGS\"] [--seconds N] [--topology flat|no-route|two-nics|foreign] [--firewall] [--clutter]" >&2; exit 2 ;;
  esac
done

bash tools/deps-dev.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_UI=ON >/dev/null
cmake --build build -j"$(nproc)" --target quillmoor quillmoor-plugin-host qm-camsim qm-ddns qm-www upnp_igd qm-mkpkg
mkdir -p build/demo

# Firmware files for the upgrade dialog (advanced window, "Other" tab): a CTP package that gives the
# camera version 9.9.9.9, an MO_I system firmware and a firmware file for the other HTTP families.
mkdir -p build/demo/packages
build/tools/mkpkg/qm-mkpkg ctp build/demo/packages/ctp-firmware.pk2 --version 9.9.9.9 >/dev/null
build/tools/mkpkg/qm-mkpkg moi-system build/demo/packages/moi-system.bin >/dev/null
build/tools/mkpkg/qm-mkpkg plain build/demo/packages/firmware.bin >/dev/null

# The lab's Internet: the DDNS service (its accounts follow the simulated cameras, see
# demo-session.sh) and the download server with the router catalogue and the UPnP plug-in.
www=build/demo/www
rm -rf "$www" && mkdir -p "$www/router"
cp build/src/app/Router/upnp_igd.so "$www/router/"
printf '[Router]\r\nCount=1\r\n[ROUTER]\r\n' >"$www/router/router.txt"
for lang in en cn b5 pl kr; do
  printf 'R%sName1=UPnP IGD router\r\n' "$lang" >>"$www/router/router.txt"
done
printf 'rpath1=upnp_igd.so\r\nVersion1=1.0.0.1\r\nsha2561=%s\r\n' \
  "$(sha256sum "$www/router/upnp_igd.so" | cut -d' ' -f1)" >>"$www/router/router.txt"
cp "$www/router/router.txt" "$www/router/Router.txt"
: >build/demo/ddns-accounts.txt

# Ctrl-C (or SIGTERM, SIGHUP) ends the demo: the lab is told to end, which ends the wizard and removes
# the lab; then the virtual display goes and the demo's folders are removed, and the demo ends with 0.
xvfb_pid=""
demo_config=""
demo_runtime=""
lab_pid=""
ended=0
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  set +e
  if [[ -n "$lab_pid" ]] && kill -0 "$lab_pid" 2>/dev/null; then
    kill -TERM "$lab_pid" 2>/dev/null
    wait "$lab_pid" 2>/dev/null
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  [[ -n "$demo_config" ]] && rm -rf "$demo_config"
  [[ -n "$demo_runtime" ]] && rm -rf "$demo_runtime"
  true
}
trap cleanup EXIT
trap 'ended=1; [[ -z "$lab_pid" ]] || kill -TERM "$lab_pid" 2>/dev/null || true' INT TERM HUP

# Under sudo the wizard runs as the invoking user (tools/lab/qm-lab): the demo's folders are theirs.
give_to_user() {
  if [[ -n "${SUDO_UID:-}" && "${SUDO_UID}" != 0 ]]; then chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$@"; fi
}

export QM_DEMO_HEADLESS=0
if [[ -z "${DISPLAY:-}" ]]; then
  n=90
  while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
  # A session of its own: Ctrl-C in the terminal must not end the display before the wizard.
  setsid Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
  export DISPLAY=":$n" QM_DEMO_HEADLESS=1
  echo "No display: the wizard runs on the virtual display $DISPLAY, in advanced mode so that the"
  echo "screenshot shows the cameras found."
  # A settings folder of the demo's own, so the user's settings stay as they are.
  demo_config=$(mktemp -d)
  XDG_CONFIG_HOME=$demo_config
  mkdir -p "$XDG_CONFIG_HOME/quillmoor"
  printf '[DevFind]\r\nadvmode=1\r\n' >"$XDG_CONFIG_HOME/quillmoor/option.ini"
  give_to_user "$demo_config"
  export XDG_CONFIG_HOME
fi
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  demo_runtime=$(mktemp -d)  # private (0700): the single-instance lock and socket live here
  give_to_user "$demo_runtime"
  export XDG_RUNTIME_DIR=$demo_runtime
fi
export QM_DEMO_SHOT="$PWD/build/demo/screenshot.png" QM_DEMO_SECONDS="$seconds"
# In the background, so that a signal reaches this script at once (it then ends the lab itself).
tools/lab/qm-lab run "${net[@]}" --cam-ips --camsim build/tools/camsim/qm-camsim --sim "$sim" \
  --ddns build/demo/ddns-accounts.txt --www "$www" -- \
  bash tools/demo-session.sh build/src/app/quillmoor &
lab_pid=$!
while :; do
  status=0
  wait "$lab_pid" || status=$?
  kill -0 "$lab_pid" 2>/dev/null || break  # a signal interrupted the wait: the lab is still ending
done
lab_pid=""
[[ $ended == 1 ]] && status=0
exit "$status"
