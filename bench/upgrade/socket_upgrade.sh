#!/usr/bin/env bash
# The socket upgrade against a bare request/answer loop with the same simulated CTP camera (as root),
# in one lab: on loopback (bench and simulator in the camera namespace) and from the PC namespace over
# a link with 1 ms of delay each way (the PC's cable runs through qm-linkdelay in the switch
# namespace). Prints each condition's ratio bare / session (median of alternating rounds, and their
# spread) and the transfer's time at 1 ms. The lab goes away on every exit; the run is bounded.
#
#   bash bench/upgrade/socket_upgrade.sh [BUILD] [LOOPBACK_ROUNDS] [DELAY_ROUNDS] [DELAY_MB]
#   (defaults: build-rel 7 3 16; 16 MB at 1 ms takes about 25 s a transfer)
set -euo pipefail

readonly MAC=02:00:00:00:05:99
readonly CAM_ADDR=192.168.77.10 # the lab's camera namespace
readonly DELAY_US=1000

if [ "${1:-}" != --inner ]; then
    build=$(realpath "${1:-build-rel}")
    here=$(cd "$(dirname "$0")" && pwd)
    for f in bench/bench_socket_upgrade tools/camsim/qm-camsim tools/lab/qm-linkdelay; do
        [ -x "$build/$f" ] || { echo "socket_upgrade.sh: $build/$f is missing" >&2; exit 2; }
    done
    # qm-lab removes the lab (and every process in it) on any exit, also when timeout stops it.
    exec timeout -k 10 1800 "$here/../../tools/lab/qm-lab" run --as-root --camsim "$build/tools/camsim/qm-camsim" \
        --sim "--tcp ports --restart-pause 50 --camera family=ctp,mac=$MAC,user=admin,password=tulve" \
        -- bash "$here/socket_upgrade.sh" --inner "$build" "${2:-7}" "${3:-3}" "${4:-16}"
fi

# Inside the lab, in the PC namespace.
build=$2 loop_rounds=$3 delay_rounds=$4 delay_mb=$5
bench=$build/bench/bench_socket_upgrade
port=$("$QM_CAMSIM" --ctl "$QM_SIM_CONTROL" ports | grep -o "http/$MAC=[0-9]*" | cut -d= -f2)
[ -n "$port" ] || { echo "socket_upgrade.sh: the simulator lists no port for $MAC" >&2; exit 1; }

# The PC's cable leaves the bridge and reaches it again through the delay: pc-lan <-> dly0, dly1 on
# the bridge.
sw=$QM_LAB_SW_NS
ip -n "$sw" link set pc-lan nomaster
ip -n "$sw" link add dly0 type veth peer name dly1
ip -n "$sw" link set dly1 master br-lan up
ip -n "$sw" link set dly0 up
ip netns exec "$sw" "$build/tools/lab/qm-linkdelay" pc-lan dly0 "$DELAY_US" 1800 &

out=$(mktemp)
trap 'rm -f "$out"' EXIT
ip netns exec "$QM_LAB_CAM_NS" "$bench" --target "127.0.0.1:$port" --rounds "$loop_rounds" \
    --label loopback | tee -a "$out"
"$bench" --target "$CAM_ADDR:$port" --rounds "$delay_rounds" --mb "$delay_mb" --label "1ms" | tee -a "$out"

echo
awk '$1 == "result" {
    for (i = 3; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    printf "%-9s ratio bare/session %s (rounds %s .. %s)   session %s s, bare %s s for %s MB\n",
        $2, v["ratio"], v["min"], v["max"], v["session"], v["bare"], v["mb"]
}' "$out"
