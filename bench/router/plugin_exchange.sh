#!/bin/sh
# Port-mapping exchange through the plug-in host against in-process, with the lab's miniupnpd (as root).
#   bash bench/router/plugin_exchange.sh build-rel [ROUNDS]
set -e
build=${1:-build-rel}
here=$(dirname "$0")
exec "$here/../../tools/lab/qm-lab" run --router -- "$build/bench/bench_plugin_exchange" ${2:-}
