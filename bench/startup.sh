#!/usr/bin/env bash
# Start-up of the program to its main window shown, against a minimal Qt window, measured in the same
# run. The program broadcasts, so it runs in a network namespace that has only loopback.
#   startup.sh PATH/TO/bench_startup [runs]
#       the built program (offscreen), each process ending as soon as its window is shown; beside the
#       ratio, the median time of each of the program's start-up phases (QM_STARTUP_TRACE)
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
runs=${1:-21}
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
  # timeit TAG COMMAND...: microseconds from the start until the process ended; the phases it reported,
  # each with the microseconds since the phase before, and its end ("exit") go to $tmp/phases under TAG.
  timeit() {
    local tag=$1 s e
    shift
    s=$(date +%s%N)
    QM_STARTUP_TRACE=$s ip netns exec "$ns" "$@" >/dev/null 2>"$tmp/err"
    e=$(date +%s%N)
    awk -v tag="$tag" -v end=$(((e - s) / 1000)) '$1 == "qm-phase" { print tag, ++n, $2, $3 - last; last = $3 }
      END { print tag, n + 1, "exit", end - last }' "$tmp/err" >>"$tmp/phases"
    echo $(((e - s) / 1000))
  }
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

: >"$tmp/app"; : >"$tmp/min"; : >"$tmp/phases"
for _ in $(seq "$runs"); do
  if [[ $installed == 0 ]]; then
    timeit minimal "$bin" minimal >>"$tmp/min"
    timeit program "$bin" >>"$tmp/app"
  else
    timeit bench_startup "$bin" minimal stay >>"$tmp/min"
    timeit quillmoor "$prog" >>"$tmp/app"
  fi
done
a=$(median <"$tmp/app"); m=$(median <"$tmp/min")
echo "minimal Qt window: ${m} us (median of $runs)"
echo "quillmoor $what: ${a} us (median of $runs)"
awk -v a="$a" -v m="$m" 'BEGIN { printf "ratio: %.2f (goal <= 1.3)\n", a / m }'
if [[ $installed == 0 ]]; then
  # Each phase: the median of its own time over the runs ("main": from the start of the process, with
  # loading the libraries; "exit": from the last phase until the process ended).
  for tag in minimal program; do
    echo "$tag, phases (median us):"
    awk -v tag="$tag" '$1 == tag { print $2, $3, $4 }' "$tmp/phases" | sort -k1,1n -k3,3n |
      awk '{ n[$1] = $2; v[$1, ++c[$1]] = $3 }
        END { for (i = 1; i in n; i++) printf "  %-16s %7d\n", n[i], v[i, int((c[i] + 1) / 2)] }'
  done
fi
