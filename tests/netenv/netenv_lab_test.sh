#!/usr/bin/env bash
# GetNetCards against real interfaces, in a network namespace of the test's own:
#   dz  up, two addresses, default route (metric 100)   -> listed first, with its first address
#   da  up, one address, default route (metric 200)     -> listed second
#   dd  down, with an address                           -> not listed
#   dn  up, no address                                  -> not listed
#   lo  up                                              -> not listed
# Interfaces are dummies where the kernel has them, else veth pairs with both ends in the namespace
# (the peers "<name>p" have no address). IPv6 is off in the namespace, so bringing links up sends
# nothing. The namespace is always deleted. Needs root; skipped (77) without.
#   netenv_lab_test.sh PROBE
set -u -o pipefail

PROBE=$1
[ "$(id -u)" = 0 ] || { echo "lab test needs root (network namespaces); skipped"; exit 77; }

NS=qmnetenv-$$
WORK=""
cleanup() {
    ip netns delete "$NS" 2>/dev/null
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "FAIL: $*"
    exit 1
}
ipn() { ip -n "$NS" "$@" || fail "ip -n $NS $*"; }

# add_if NAME MAC
add_if() {
    if ip -n "$NS" link add "$1" type dummy 2>/dev/null; then
        :
    else
        ipn link add "$1" type veth peer name "${1}p"
        ipn link set "${1}p" up
    fi
    ipn link set "$1" address "$2"
}

# A run killed outright (SIGKILL on a time-out) could not clean up: remove namespaces of this test
# whose shell is gone.
for old in $(ip netns list | awk '$1 ~ /^qmnetenv-[0-9]+$/ { print $1 }'); do
    kill -0 "${old#qmnetenv-}" 2>/dev/null || ip netns delete "$old" 2>/dev/null
done

ip netns add "$NS" || fail "cannot make network namespace $NS"
WORK=$(mktemp -d /tmp/qmnetenv.XXXXXX)
ip netns exec "$NS" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 ||
    fail "cannot turn IPv6 off in $NS"

ipn link set lo up
add_if dz 02:00:5e:10:00:0a
ipn addr add 198.51.100.10/24 dev dz
ipn addr add 198.51.100.11/24 dev dz
ipn link set dz up
add_if da 02:00:5e:10:00:b1
ipn addr add 203.0.113.5/28 dev da
ipn link set da up
add_if dd 02:00:5e:10:00:dd
ipn addr add 203.0.113.200/28 dev dd
add_if dn 02:00:5e:10:00:ee
ipn link set dn up
ipn route add default via 198.51.100.1 dev dz metric 100 onlink
ipn route add default via 203.0.113.1 dev da metric 200 onlink

[ "$(ip -n "$NS" -4 -o addr show dev dz | wc -l)" = 2 ] || fail "dz does not hold two addresses"
da_index=$(ip netns exec "$NS" cat /sys/class/net/da/ifindex) || fail "no ifindex of da"

# A root of our own for the configuration files: the namespace's proc and sys, a resolv.conf, and
# NetworkManager and systemd-networkd state for da; nothing of this machine's own state leaks in.
ROOT=$WORK/root
mkdir -p "$ROOT/etc" "$ROOT/run/NetworkManager/devices" "$ROOT/etc/NetworkManager/system-connections" \
    "$ROOT/run/systemd/netif/leases"
ln -s /proc "$ROOT/proc"
ln -s /sys "$ROOT/sys"
printf 'nameserver 198.51.100.53\nnameserver 203.0.113.53\n' >"$ROOT/etc/resolv.conf"
uuid=7d3c6a52-1f0e-4c55-9d2b-3f5e8a9b0c1d
printf '[device]\nmanaged=true\nconnection-uuid=%s\n' "$uuid" >"$ROOT/run/NetworkManager/devices/$da_index"
printf '[connection]\nid=Lab uplink\nuuid=%s\ntype=ethernet\n' "$uuid" \
    >"$ROOT/etc/NetworkManager/system-connections/lab.nmconnection"
printf 'ADDRESS=203.0.113.5\n' >"$ROOT/run/systemd/netif/leases/$da_index"

expected="dz (virtual)|02-00-5E-10-00-0A|198.51.100.1|198.51.100.10|255.255.255.0|198.51.100.53|203.0.113.53|dz|0
da (virtual)|02-00-5E-10-00-B1|203.0.113.1|203.0.113.5|255.255.255.240|198.51.100.53|203.0.113.53|Lab uplink|1"

ip netns exec "$NS" "$PROBE" "$ROOT" >"$WORK/out" || fail "probe failed"
diff <(echo "$expected") "$WORK/out" || fail "records differ (expected <, got >)"

# The default root reads the same kernel values (this machine's resolver and NetworkManager files
# may differ, so only description, MAC, gateway, address and mask are compared).
ip netns exec "$NS" "$PROBE" >"$WORK/out-default" || fail "probe with the default root failed"
diff <(echo "$expected" | cut -d'|' -f1-5) <(cut -d'|' -f1-5 "$WORK/out-default") ||
    fail "records with the default root differ (expected <, got >)"

echo "netenv lab: 2 adapters as expected"
