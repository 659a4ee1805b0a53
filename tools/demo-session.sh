#!/usr/bin/env bash
# Runs inside the lab's PC namespace: the program, a screenshot on a virtual display, an optional end.
set -uo pipefail
app=$1
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d)  # private (0700): the single-instance lock and socket live here
  export XDG_RUNTIME_DIR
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
[[ $status -eq 143 ]] && status=0  # ended by the demo's own time limit
exit $status
