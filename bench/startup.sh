#!/usr/bin/env bash
# Start-up of the program to its main window shown, against a minimal Qt window, measured in the same
# run. The program broadcasts, so it runs in a network namespace that has only loopback.
#   startup.sh PATH/TO/bench_startup [runs]
#       the built program (offscreen), each process ending as soon as its window is shown
#   startup.sh --installed PATH/TO/bench_startup [PROGRAM] [runs]
#       the installed program (default /usr/bin/quillmoor) on a virtual display: from the start of the
#       process until its window is visible on the display (polled every 10 ms), then it is ended;
#       the minimal window is timed the same way
set -euo pipefail
installed=0
if [[ ${1:-} == --installed ]]; then installed=1; shift; fi
bin=${1:?usage: startup.sh [--installed] PATH/TO/bench_startup [PROGRAM] [runs]}
shift
prog=/usr/bin/quillmoor
if [[ $installed == 1 && $# -gt 0 && ! $1 =~ ^[0-9]+$ ]]; then prog=$1; shift; fi
runs=${1:-15}
bin=$(realpath "$bin")
ns=qm-bench-$$
tmp=$(mktemp -d)
xvfb=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  [[ -z "$xvfb" ]] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM
ip netns add "$ns"
ip -n "$ns" link set lo up
mkdir -m 700 "$tmp/run"
export XDG_RUNTIME_DIR="$tmp/run" HOME="$tmp" XDG_CONFIG_HOME="$tmp/cfg"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if [[ $installed == 0 ]]; then
  export QT_QPA_PLATFORM=offscreen
  timeit() { local s e; s=$(date +%s%N); ip netns exec "$ns" "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000)); }
  what="shown"
else
  n=130; while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
  export DISPLAY=":$n"
  # timeit CLASS COMMAND...: microseconds from the start until a visible window of that class shows.
  timeit() {
    local class=$1 s e pid
    shift
    s=$(date +%s%N)
    ip netns exec "$ns" "$@" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 3000); do
      [[ -n $(xdotool search --onlyvisible --classname "^$class\$" 2>/dev/null) ]] && break
      kill -0 "$pid" 2>/dev/null || { echo "startup.sh: $* ended before its window showed" >&2; exit 1; }
      sleep 0.01
    done
    e=$(date +%s%N)
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    echo $(((e - s) / 1000))
  }
  what="window ($prog)"
fi

: >"$tmp/app"; : >"$tmp/min"
for _ in $(seq "$runs"); do
  if [[ $installed == 0 ]]; then
    timeit "$bin" minimal >>"$tmp/min"
    timeit "$bin" >>"$tmp/app"
  else
    timeit bench_startup "$bin" minimal stay >>"$tmp/min"
    timeit quillmoor "$prog" >>"$tmp/app"
  fi
done
a=$(median <"$tmp/app"); m=$(median <"$tmp/min")
echo "minimal Qt window: ${m} us (median of $runs)"
echo "quillmoor $what: ${a} us (median of $runs)"
awk -v a="$a" -v m="$m" 'BEGIN { printf "ratio: %.2f (goal <= 1.5)\n", a / m }'
