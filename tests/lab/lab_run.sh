#!/bin/sh
# Runs a lab test command; skips (exit 77) where network namespaces cannot be made.
[ "$(id -u)" = 0 ] || { echo "lab tests need root (network namespaces); skipped"; exit 77; }
exec "$@"
