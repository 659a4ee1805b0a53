#!/usr/bin/env bash
# qm-lab leaves nothing behind: after a failing command, a simulator that does not start, SIGTERM,
# "down", and "cleanup" after a run that was killed outright. Needs root.
#   lab_teardown_test.sh QM_LAB QM_CAMSIM
# Other labs may be up on the machine meanwhile (a demo, another test run): this test looks at and
# removes only the labs it made itself, and ends its own processes, also when it fails half-way.
# shellcheck disable=SC2016 # the single-quoted commands expand inside the lab
set -u -o pipefail

QM_LAB=$1
CAMSIM=$2
WORK=$(mktemp -d /tmp/qm-lab-test.XXXXXX)
CHILD=""     # a "qm-lab run" in the background
OWN_LABS=()  # every lab id this test made
OWN_PIDS=()  # processes started in those labs, as "PID START-TIME" (a PID alone may be reused)

proc_start() { # pid -> its start time, empty when it is gone
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    awk '{print $20}' <<<"$stat"
}
own_pid() { # pid...
    local pid
    for pid in "$@"; do OWN_PIDS+=("$pid $(proc_start "$pid")"); done
}

lab_exists() { # id
    local spaces
    spaces=$(ip netns list 2>/dev/null)
    grep -q "^qmlab-$1-" <<<"$spaces" || [ -e "/run/qm-lab/$1" ]
}

finish() {
    local rc=$? id pid _
    trap - EXIT
    if [ -n "$CHILD" ]; then
        # TERM: the run removes its own lab; KILL only when it does not end.
        kill -TERM "$CHILD" 2>/dev/null
        for _ in $(seq 1 100); do kill -0 "$CHILD" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$CHILD" 2>/dev/null
        wait "$CHILD" 2>/dev/null
    fi
    local entry
    for entry in "${OWN_PIDS[@]}"; do
        pid=${entry%% *}
        [ -n "${entry#* }" ] && [ "$(proc_start "$pid")" = "${entry#* }" ] && kill -KILL "$pid" 2>/dev/null
    done
    for id in "${OWN_LABS[@]}"; do
        if lab_exists "$id"; then "$QM_LAB" down "$id" >/dev/null 2>&1 || echo "lab $id could not be removed"; fi
    done
    rm -rf "$WORK"
    exit "$rc"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

fail() {
    echo "FAIL: $*"
    exit 1
}
step() { echo "--- $*"; }

lab_id_from() { sed -n 's/^qm-lab: lab \([0-9a-f]\{6\}\) up$/\1/p; T; q' "$1"; }
own_lab() { [ -n "$1" ] && OWN_LABS+=("$1"); } # id

assert_gone() { # id
    local spaces
    [ -n "$1" ] || fail "no lab id seen"
    spaces=$(ip netns list)
    if grep -q "^qmlab-$1-" <<<"$spaces"; then fail "namespaces of lab $1 left: $(grep "qmlab-$1-" <<<"$spaces")"; fi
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

# run_killed NAME: a run whose command sleeps, killed outright once the command runs (its lab is then a
# leftover); sets KILLED_LAB and KILLED_CMD and records both.
run_killed() {
    "$QM_LAB" run -- sh -c 'echo $$ >"$0"; exec sleep 60' "$WORK/$1.pid" >/dev/null 2>"$WORK/$1.err" &
    CHILD=$!
    wait_for 20 test -s "$WORK/$1.pid" || fail "the command did not start: $(cat "$WORK/$1.err")"
    KILLED_LAB=$(lab_id_from "$WORK/$1.err")
    own_lab "$KILLED_LAB"
    KILLED_CMD=$(cat "$WORK/$1.pid")
    own_pid "$KILLED_CMD"
    kill -KILL "$CHILD"
    wait "$CHILD" 2>/dev/null
    CHILD=""
}

step "a failing command: its exit code comes back, the lab is removed"
"$QM_LAB" run -- false 2>"$WORK/err1"
rc=$?
own_lab "$(lab_id_from "$WORK/err1")"
[ "$rc" = 1 ] || fail "exit code $rc, expected 1"
assert_gone "$(lab_id_from "$WORK/err1")"

step "the command sees the lab and runs in the PC namespace"
"$QM_LAB" run -- sh -c 'echo "$QM_LAB_ID $QM_LAB_PC_NS $QM_LAB_CAM_NS"; ip -4 -o addr show dev lan0; ip route show default' \
    >"$WORK/out2" 2>"$WORK/err2" || fail "run failed: $(cat "$WORK/err2")"
id=$(lab_id_from "$WORK/err2")
own_lab "$id"
grep -q "^$id qmlab-$id-pc qmlab-$id-cam\$" "$WORK/out2" || fail "environment: $(cat "$WORK/out2")"
grep -q "inet 192.168.77.2/24" "$WORK/out2" || fail "PC address: $(cat "$WORK/out2")"
grep -q "default via 192.168.77.1 dev lan0 onlink" "$WORK/out2" || fail "PC route: $(cat "$WORK/out2")"
assert_gone "$id"

step "a simulator that cannot start fails the run before the command, the lab is removed"
"$QM_LAB" run --camsim "$CAMSIM" --sim "--no-such-option" -- touch "$WORK/ran" 2>"$WORK/err3"
rc=$?
own_lab "$(lab_id_from "$WORK/err3")"
[ "$rc" = 125 ] || fail "exit code $rc, expected 125"
[ ! -e "$WORK/ran" ] || fail "the command ran"
assert_gone "$(lab_id_from "$WORK/err3")"

step "SIGTERM while the command runs: command and simulator are killed, the lab is removed"
"$QM_LAB" run --camsim "$CAMSIM" --sim "--ctp 1" -- sh -c 'echo $$ >"$0"; exec sleep 60' "$WORK/cmdpid" \
    >/dev/null 2>"$WORK/err4" &
CHILD=$!
wait_for 20 test -s "$WORK/cmdpid" || fail "the command did not start: $(cat "$WORK/err4")"
id=$(lab_id_from "$WORK/err4")
own_lab "$id"
cmd_pid=$(cat "$WORK/cmdpid")
own_pid "$cmd_pid"
mapfile -t sim_pids < <(ip netns pids "qmlab-$id-cam")
own_pid "${sim_pids[@]}"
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
lab_env=$("$QM_LAB" up --camsim "$CAMSIM" --sim "--ctp 2" --cam-ips) || fail "up failed"
eval "$lab_env"
id=$QM_LAB_ID
own_lab "$id"
addrs=$("$QM_LAB" exec "$id" cam -- ip -4 -o addr show dev lan0)
for a in 192.168.77.10 192.168.77.101 192.168.77.102; do
    grep -q "inet $a/24" <<<"$addrs" || fail "camera namespace lacks $a: $addrs"
done
answer=$("$QM_LAB" exec "$id" pc -- "$CAMSIM" --ctl "$QM_SIM_CONTROL" list) || fail "control socket: $answer"
[[ $answer == "OK 2 "* ]] || fail "list: $answer"
mapfile -t sim_pids < <(ip netns pids "qmlab-$id-cam")
own_pid "${sim_pids[@]}"
"$QM_LAB" down "$id" || fail "down failed"
assert_gone "$id"
assert_no_process "${sim_pids[@]}"

step "cleanup removes the named lab of a run that was killed outright, and leaves an up lab and other labs alone"
run_killed crashed
crashed=$KILLED_LAB
crashed_cmd=$KILLED_CMD
run_killed other
other=$KILLED_LAB
listing=$("$QM_LAB" list)
grep -q "^$crashed leftover " <<<"$listing" || fail "list: $listing"
kept=$("$QM_LAB" up | sed -n 's/^QM_LAB_ID=//p')
own_lab "$kept"
[ -n "$kept" ] || fail "up failed"
"$QM_LAB" cleanup "$crashed" "$kept" 2>"$WORK/err6" || fail "cleanup failed: $(cat "$WORK/err6")"
assert_gone "$crashed"
assert_no_process "$crashed_cmd"
lab_exists "$kept" || fail "cleanup removed the up lab $kept"
lab_exists "$other" || fail "cleanup removed lab $other, which it was not given"
"$QM_LAB" down "$kept" || fail "down $kept failed"
assert_gone "$kept"
"$QM_LAB" down "$other" >/dev/null 2>&1 || fail "down $other failed"
assert_gone "$other"

echo "PASS"
