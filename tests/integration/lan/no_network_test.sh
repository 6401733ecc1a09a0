#!/usr/bin/env bash
# Every test binary, run as an unprivileged user inside a network namespace with no other host,
# exits 0 or 77 and sends no packet. The namespace has loopback and an interface with a default
# route, which stands for the machine's own network: its other end lies in a second namespace
# where nothing answers, and whatever a test sends off the host (ARP included) shows in the
# interface's packet counter.
#   no_network_test.sh BINARY...
set -u

if [ "$(id -u)" -ne 0 ]; then
    if [ "${CI:-}" = true ]; then
        echo "failed: needs root (CI=true: the LAN tests must run here)" >&2
        exit 1
    fi
    echo "skipped: needs root"
    exit 77
fi
if [ $# -eq 0 ]; then
    echo "usage: no_network_test.sh BINARY..." >&2
    exit 2
fi

ns="vtnonet$$"
wire="vtnowire$$"
home=$(mktemp -d)
cleanup() {
    ip netns del "$ns" 2>/dev/null
    ip netns del "$wire" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
chown 65534:65534 "$home"
chmod 700 "$home"

ip netns add "$ns" && ip netns add "$wire" || { echo "cannot make network namespaces" >&2; exit 1; }
in_ns() { ip netns exec "$ns" "$@"; }
# No IPv6 on the interfaces: its router and listener messages would count as sent packets.
in_ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
in_ns ip link set lo up
in_ns ip link add uplink type veth peer name wire netns "$wire"
ip -n "$wire" link set wire up
in_ns ip addr add 10.62.0.2/24 dev uplink
in_ns ip link set uplink up
in_ns ip route add default via 10.62.0.1 dev uplink
in_ns ip route add 224.0.0.0/4 dev uplink

sent() { in_ns cat /sys/class/net/uplink/statistics/tx_packets; }

failed=0
for binary in "$@"; do
    name=$(basename "$binary")
    before=$(sent)
    # CI is cleared: an unprivileged run skips here by design.
    in_ns setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -u CI HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" \
        QT_QPA_PLATFORM=offscreen timeout 300 "$binary" >"$home/out.txt" 2>&1
    rc=$?
    after=$(sent)
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then
        echo "FAILED: $name exited $rc" >&2
        tail -20 "$home/out.txt" >&2
        failed=$((failed + 1))
    fi
    if [ "$after" -ne "$before" ]; then
        echo "FAILED: $name sent $((after - before)) packets off the host" >&2
        failed=$((failed + 1))
    fi
    echo "$name: exit $rc, $((after - before)) packets sent"
done
echo "no-network: $# binaries, $failed failures"
[ "$failed" -eq 0 ]
