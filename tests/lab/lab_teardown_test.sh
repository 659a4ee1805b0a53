#!/usr/bin/env bash
# qm-lab leaves nothing behind: after a failing command, a simulator that does not start, SIGTERM,
# "down", and "cleanup" after a run that was killed outright. Needs root.
#   lab_teardown_test.sh QM_LAB QM_CAMSIM
# shellcheck disable=SC2016 # the single-quoted commands expand inside the lab
set -u -o pipefail

QM_LAB=$1
CAMSIM=$2
WORK=$(mktemp -d /tmp/qm-lab-test.XXXXXX)
CHILD=""
trap '[ -n "$CHILD" ] && kill -KILL "$CHILD" 2>/dev/null; rm -rf "$WORK"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}
step() { echo "--- $*"; }

lab_id_from() { sed -n 's/^qm-lab: lab \([0-9a-f]\{6\}\) up$/\1/p' "$1" | head -n 1; }

assert_gone() { # id
    [ -n "$1" ] || fail "no lab id seen"
    if ip netns list | grep -q "^qmlab-$1-"; then fail "namespaces of lab $1 left: $(ip netns list | grep "qmlab-$1-")"; fi
    [ ! -e "/run/qm-lab/$1" ] || fail "state of lab $1 left"
}

assert_no_process() { # pid...
    local pid
    for pid in "$@"; do
        # A zombie is gone for our purpose: it holds no namespace.
        if [ -e "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ]; then
            fail "process $pid still runs: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
        fi
    done
}

wait_for() { # seconds, test command...: polls until the command succeeds
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

step "a failing command: its exit code comes back, the lab is removed"
"$QM_LAB" run -- false 2>"$WORK/err1"
rc=$?
[ "$rc" = 1 ] || fail "exit code $rc, expected 1"
assert_gone "$(lab_id_from "$WORK/err1")"

step "the command sees the lab and runs in the PC namespace"
"$QM_LAB" run -- sh -c 'echo "$QM_LAB_ID $QM_LAB_PC_NS $QM_LAB_CAM_NS"; ip -4 -o addr show dev lan0; ip route show default' \
    >"$WORK/out2" 2>"$WORK/err2" || fail "run failed: $(cat "$WORK/err2")"
id=$(lab_id_from "$WORK/err2")
grep -q "^$id qmlab-$id-pc qmlab-$id-cam\$" "$WORK/out2" || fail "environment: $(cat "$WORK/out2")"
grep -q "inet 192.168.77.2/24" "$WORK/out2" || fail "PC address: $(cat "$WORK/out2")"
grep -q "default via 192.168.77.1 dev lan0 onlink" "$WORK/out2" || fail "PC route: $(cat "$WORK/out2")"
assert_gone "$id"

step "a simulator that cannot start fails the run before the command, the lab is removed"
"$QM_LAB" run --camsim "$CAMSIM" --sim "--no-such-option" -- touch "$WORK/ran" 2>"$WORK/err3"
rc=$?
[ "$rc" = 125 ] || fail "exit code $rc, expected 125"
[ ! -e "$WORK/ran" ] || fail "the command ran"
assert_gone "$(lab_id_from "$WORK/err3")"

step "SIGTERM while the command runs: command and simulator are killed, the lab is removed"
"$QM_LAB" run --camsim "$CAMSIM" --sim "--ctp 1" -- sh -c 'echo $$ >"$0"; exec sleep 60' "$WORK/cmdpid" \
    2>"$WORK/err4" &
CHILD=$!
wait_for 20 test -s "$WORK/cmdpid" || fail "the command did not start: $(cat "$WORK/err4")"
id=$(lab_id_from "$WORK/err4")
cmd_pid=$(cat "$WORK/cmdpid")
mapfile -t sim_pids < <(ip netns pids "qmlab-$id-cam")
[ ${#sim_pids[@]} -gt 0 ] || fail "no simulator in the camera namespace"
kill -TERM "$CHILD"
wait_for 20 eval '! kill -0 "$CHILD" 2>/dev/null' || fail "qm-lab still runs 20 s after SIGTERM"
wait "$CHILD"
rc=$?
CHILD=""
[ "$rc" = 143 ] || fail "exit code $rc, expected 143"
assert_gone "$id"
assert_no_process "$cmd_pid" "${sim_pids[@]}"

step "up (each camera with its own address), exec, down"
eval "$("$QM_LAB" up --camsim "$CAMSIM" --sim "--ctp 2" --cam-ips)" || fail "up failed"
id=$QM_LAB_ID
addrs=$("$QM_LAB" exec "$id" cam -- ip -4 -o addr show dev lan0)
for a in 192.168.77.10 192.168.77.101 192.168.77.102; do
    grep -q "inet $a/24" <<<"$addrs" || fail "camera namespace lacks $a: $addrs"
done
answer=$("$QM_LAB" exec "$id" pc -- "$CAMSIM" --ctl "$QM_SIM_CONTROL" list) || fail "control socket: $answer"
[[ $answer == "OK 2 "* ]] || fail "list: $answer"
mapfile -t sim_pids < <(ip netns pids "qmlab-$id-cam")
"$QM_LAB" down "$id" || fail "down failed"
assert_gone "$id"
assert_no_process "${sim_pids[@]}"

step "cleanup removes the lab of a run that was killed outright, and leaves an up lab alone"
"$QM_LAB" run -- sh -c 'echo $$ >"$0"; exec sleep 60' "$WORK/cmdpid5" 2>"$WORK/err5" &
CHILD=$!
wait_for 20 test -s "$WORK/cmdpid5" || fail "the command did not start: $(cat "$WORK/err5")"
crashed=$(lab_id_from "$WORK/err5")
kill -KILL "$CHILD"
wait "$CHILD" 2>/dev/null
CHILD=""
"$QM_LAB" list | grep -q "^$crashed leftover " || fail "list: $("$QM_LAB" list)"
kept=$("$QM_LAB" up | sed -n 's/^QM_LAB_ID=//p')
"$QM_LAB" cleanup 2>"$WORK/err6" || fail "cleanup failed: $(cat "$WORK/err6")"
assert_gone "$crashed"
assert_no_process "$(cat "$WORK/cmdpid5")"
ip netns list | grep -q "^qmlab-$kept-pc" || fail "cleanup removed the up lab $kept"
"$QM_LAB" down "$kept" || fail "down $kept failed"
assert_gone "$kept"

echo "PASS"
