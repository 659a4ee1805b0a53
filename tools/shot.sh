#!/usr/bin/env bash
# Screenshots of the program for a look at its windows: runs it on a virtual display in a network
# namespace of its own that has only loopback (nothing leaves it), with a settings folder of its own.
#   shot.sh PROGRAM OUT.png [--lan CODE] [--adv] [--click X,Y]... [--wait S]
# Clicks are made with xdotool, in screen coordinates (the window sits at 0,0), one second apart.
set -euo pipefail
app=$(realpath "$1"); out=$2; shift 2
lan=""; adv=0; wait=3; clicks=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --lan) lan=$2; shift 2 ;;
    --adv) adv=1; shift ;;
    --click) clicks+=("$2"); shift 2 ;;
    --wait) wait=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
tmp=$(mktemp -d); ns=qm-shot-$$
n=100; while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
app_pid=""
cleanup() {
  # The program closes on SIGTERM as from its window; the display must outlive that.
  if [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null; then timeout 10 tail --pid="$app_pid" -f /dev/null || true; fi
  ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null; ip netns del "$ns" 2>/dev/null
  kill "$xvfb" 2>/dev/null; rm -rf "$tmp"
}
trap cleanup EXIT
Xvfb ":$n" -screen 0 660x500x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
ip netns add "$ns"; ip -n "$ns" link set lo up
mkdir -p "$tmp/cfg/quillmoor" "$tmp/run" "$tmp/tmp"; chmod 700 "$tmp/run"
{ printf '[Global]\r\nlan=%s\r\n' "$lan"; printf '[DevFind]\r\nadvmode=%s\r\n' "$adv"; } >"$tmp/cfg/quillmoor/option.ini"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
ip netns exec "$ns" env DISPLAY=":$n" XDG_CONFIG_HOME="$tmp/cfg" XDG_RUNTIME_DIR="$tmp/run" TMPDIR="$tmp/tmp" \
  "$app" >/dev/null 2>&1 &
app_pid=$!
sleep "$wait"
for c in "${clicks[@]}"; do
  DISPLAY=":$n" xdotool mousemove "${c%,*}" "${c#*,}" click 1; sleep 1
done
DISPLAY=":$n" import -window root "$out"
