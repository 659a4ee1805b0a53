#!/usr/bin/env bash
# Start-up of the program to its main window shown (offscreen), against a minimal Qt window, measured in
# the same run. The program broadcasts, so it runs in a network namespace that has only loopback.
set -euo pipefail
bin=${1:?usage: startup.sh PATH/TO/bench_startup [runs]}
runs=${2:-15}
ns=qm-bench-$$
ip netns add "$ns"
trap 'ip netns del "$ns" 2>/dev/null || true; rm -rf "$tmp"' EXIT INT TERM
ip -n "$ns" link set lo up
tmp=$(mktemp -d)
mkdir -m 700 "$tmp/run"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$tmp/run" HOME="$tmp" XDG_CONFIG_HOME="$tmp/cfg"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timeit() { local s e; s=$(date +%s%N); ip netns exec "$ns" "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000)); }
: >"$tmp/app"; : >"$tmp/min"
for _ in $(seq "$runs"); do
  timeit "$bin" minimal >>"$tmp/min"
  timeit "$bin" >>"$tmp/app"
done
a=$(median <"$tmp/app"); m=$(median <"$tmp/min")
echo "minimal Qt window: ${m} us (median of $runs)"
echo "quillmoor shown:   ${a} us (median of $runs)"
awk -v a="$a" -v m="$m" 'BEGIN { printf "ratio: %.2f (goal <= 1.5)\n", a / m }'
