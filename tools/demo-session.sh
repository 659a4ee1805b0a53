#!/usr/bin/env bash
# Runs inside the lab's PC namespace: the program, a screenshot on a virtual display, an optional end.
set -uo pipefail
app=$1
# The DDNS service's accounts, from the simulated cameras' own DDNS users, rewritten every 2 s so
# that they follow cameras that moved: per family the first is online, the second offline, the
# third unknown. The public address is the router's WAN address and the camera's HTTP port.
accounts=${QM_DEMO_ACCOUNTS:-build/demo/ddns-accounts.txt}
write_accounts() {
  local entry family mac show user pwd http n state
  declare -A seen=()
  local tmp="$accounts.tmp"
  : >"$tmp"
  for entry in $("$QM_CAMSIM" --ctl "$QM_SIM_CONTROL" list 2>/dev/null | cut -d' ' -f3-); do
    family=${entry%%/*}; mac=$(echo "$entry" | cut -d/ -f2)
    n=$(( ${seen[$family]:-0} + 1 )); seen[$family]=$n
    [[ $n -ge 3 ]] && continue
    show=$("$QM_CAMSIM" --ctl "$QM_SIM_CONTROL" show "$mac" 2>/dev/null | tr ',' '\n')
    user=$(sed -n 's/^ddnsuser=//p' <<<"$show"); pwd=$(sed -n 's/^ddnspswd=//p' <<<"$show")
    http=$(sed -n 's/^http=//p' <<<"$show")
    [[ -z "$user" || -z "$pwd" ]] && continue
    state=online; [[ $n == 2 ]] && state=offline
    echo "$user $pwd $state ${QM_LAB_ROUTER_WAN:-203.0.113.1}:${http:-80}" >>"$tmp"
  done
  mv "$tmp" "$accounts"
}
if [[ -n "${QM_SIM_CONTROL:-}" && -w "$(dirname "$accounts")" ]]; then
  ( for _ in $(seq 1 43200); do write_accounts; sleep 2; done ) &
  writer=$!
fi
"$app" &
pid=$!
# The wizard ends on SIGTERM as when its window is closed.
trap 'kill -TERM $pid 2>/dev/null' INT TERM HUP
if [[ "${QM_DEMO_HEADLESS:-0}" == 1 ]]; then
  sleep 5
  import -window root "$QM_DEMO_SHOT" && echo "Screenshot: $QM_DEMO_SHOT"
  echo "The wizard is running on the virtual display $DISPLAY. Press Ctrl-C to end the demo."
else
  echo "The wizard is running. Close its window or press Ctrl-C to end the demo."
fi
if [[ "${QM_DEMO_SECONDS:-0}" -gt 0 ]]; then
  echo "The demo ends by itself in $QM_DEMO_SECONDS seconds."
  (sleep "$QM_DEMO_SECONDS"; kill -TERM "$pid" 2>/dev/null) &
  timer=$!
fi
while :; do
  wait "$pid"
  status=$?
  kill -0 "$pid" 2>/dev/null || break  # a signal interrupted the wait: the wizard is still closing
done
[[ -n "${timer:-}" ]] && kill "$timer" 2>/dev/null
[[ -n "${writer:-}" ]] && kill "$writer" 2>/dev/null
exit "$status"
