#!/bin/sh
# mdns_peer.sh avahi|mdnsd DIR NAME: runs Debian's avahi-daemon or mdnsd as a camera's mDNS
# responder inside a device namespace of the test LAN (started by `ip netns exec`), with the
# configuration in DIR. Prints "ready", then the daemon's log on standard output.
#
# avahi-daemon: DIR/avahi-daemon.conf (no D-Bus), the static services of DIR/services in place
# of /etc/avahi/services, its pid file and socket in a /run of its own.
# mdnsd: DIR/mdns.d; its instance and host name is NAME, set in a UTS namespace of its own.
#
# Runs only inside a named network namespace (the device's), and there in mount and UTS
# namespaces of its own, so that everything it mounts or renames stays with the daemon.
set -eu
kind=$1
dir=$2
name=$3
uts=$(readlink /proc/self/ns/uts)
if [ "${MDNS_PEER_OUTER_UTS:-}" = "" ]; then
    if [ -z "$(ip netns identify 2>/dev/null)" ]; then
        echo "mdns_peer: not inside a device namespace" >&2
        exit 77
    fi
    MDNS_PEER_OUTER_UTS=$uts exec unshare --mount --uts --propagation private "$0" "$@"
fi
if [ "$uts" = "$MDNS_PEER_OUTER_UTS" ]; then
    echo "mdns_peer: no UTS namespace of its own" >&2
    exit 77
fi

case "$kind" in
avahi)
    mount -t tmpfs -o mode=0755,size=1m mdns-peer-run /run
    mkdir -p /run/avahi-daemon
    mount --bind "$dir/services" /etc/avahi/services
    echo ready
    exec avahi-daemon -f "$dir/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits 2>&1
    ;;
mdnsd)
    hostname "$name"
    mount -t tmpfs -o mode=0755,size=1m mdns-peer-run /run
    echo ready
    exec mdnsd -n -l info "$dir/mdns.d" 2>&1
    ;;
*)
    echo "usage: mdns_peer.sh avahi|mdnsd DIR NAME" >&2
    exit 2
    ;;
esac
