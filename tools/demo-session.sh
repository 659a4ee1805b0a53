#!/usr/bin/env bash
# Runs inside the lab's PC namespace: the program, a screenshot on a virtual display, an optional end.
set -uo pipefail
app=$1
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d)  # private (0700): the single-instance lock and socket live here
  export XDG_RUNTIME_DIR
fi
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
trap 'kill $pid 2>/dev/null' INT TERM
if [[ "${QM_DEMO_HEADLESS:-0}" == 1 ]]; then
  sleep 5
  import -window root "$QM_DEMO_SHOT" && echo "Screenshot: $QM_DEMO_SHOT"
fi
if [[ "${QM_DEMO_SECONDS:-0}" -gt 0 ]]; then
  (sleep "$QM_DEMO_SECONDS"; kill "$pid" 2>/dev/null) &
fi
wait "$pid"
status=$?
[[ -n "${writer:-}" ]] && kill "$writer" 2>/dev/null
[[ $status -eq 143 ]] && status=0  # ended by the demo's own time limit
exit $status
