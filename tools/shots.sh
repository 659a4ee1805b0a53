#!/usr/bin/env bash
# Pictures of every window, wizard page and dialog in every language, at the normal size and at twice
# the size: build/shots/<lang>-<scale>x/<window>.png, with the list of texts that do not fit.
#   tools/shots.sh [BUILD_DIR] [-- LANG...]
# Off screen (no display needed), in a network namespace that has only loopback when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [[ $# -gt 0 && $1 != -- ]]; then build=$1; shift; fi
[[ ${1:-} == -- ]] && shift
[[ -f $build/build.ninja ]] || cmake -S . -B "$build" -G Ninja -DQM_BUILD_UI=ON >/dev/null
ninja -C "$build" -j2 qm-shots >/dev/null
out=$build/shots
run() {
  if [[ $(id -u) == 0 ]] && command -v unshare >/dev/null; then
    unshare --net bash -c 'ip link set lo up && exec "$@"' _ "$@"
  else
    "$@"
  fi
}
for scale in 1 2; do
  run env QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$scale "$build/tools/shots/qm-shots" "$out" "$@"
done
