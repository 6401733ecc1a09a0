#!/usr/bin/env bash
# Tests of tests/lan/with-lan: the LAN it builds, its exit status, removal of everything on
# every exit path, and two LANs at once.
#   with_lan_test.sh BROADCAST_TEST_BINARY
set -u
set -m # background runs keep SIGINT, so the interrupt case reaches with-lan's trap

here=$(cd "$(dirname "$0")" && pwd)
lan_dir=$(cd "$here/../../lan" && pwd)
with_lan=$lan_dir/with-lan
in_device=$lan_dir/in-device
broadcast_test=${1:-}

if [ "$(id -u)" -ne 0 ]; then
    if [ "${CI:-}" = true ]; then
        echo "failed: needs root (CI=true: the LAN tests must run here)" >&2
        exit 1
    fi
    echo "skipped: needs root"
    exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

check() { # check NAME COMMAND...: one named assertion
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $name" >&2
    fi
}

no_namespaces_of() { # nothing of the run with this prefix is left
    [ -n "$1" ] && ! ip netns list | awk '{print $1}' | grep -q "^$1"
}

process_gone() { # the pid no longer runs (gone, or a zombie waiting to be reaped)
    [ ! -e "/proc/$1" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null
}

# --- the LAN as built: variables, addresses and routes
cat >"$tmp/inspect.sh" <<'EOF'
set -e
[ "$VT_LAN_DEVICES" = 3 ]
[ "$VT_LAN_PC_IP" = 10.61.0.1 ]
ip -4 -br addr show dev eth0 | grep -q ' 10.61.0.1/16'
for i in 1 2 3; do
    ns_var=VT_LAN_DEV_NS_$i ip_var=VT_LAN_DEV_IP_$i
    [ "${!ns_var}" = "${VT_LAN_PREFIX}d$i" ]
    [ "${!ip_var}" = "10.61.1.$i" ]
    "$IN_DEVICE" "$i" ip -4 -br addr show dev eth0 | grep -q " 10.61.1.$i/16"
    "$IN_DEVICE" "$i" ip route show default | grep -q 'dev eth0'
    "$IN_DEVICE" "$i" ip route show 224.0.0.0/4 | grep -q 'dev eth0'
    "$IN_DEVICE" "$i" ip -br link show lo | grep -q UNKNOWN
done
ip route show default | grep -q 'dev eth0'
ip route show 224.0.0.0/4 | grep -q 'dev eth0'
# The LAN's namespaces all exist while it runs.
for ns in pc sw d1 d2 d3; do ip netns list | awk '{print $1}' | grep -qx "${VT_LAN_PREFIX}$ns"; done
echo "$VT_LAN_PREFIX" >"$OUT"
EOF
IN_DEVICE=$in_device OUT=$tmp/inspect.prefix "$with_lan" --devices 3 -- bash "$tmp/inspect.sh"
check "LAN has the given devices, addresses and routes" [ $? -eq 0 ]
check "inspected LAN removed" no_namespaces_of "$(cat "$tmp/inspect.prefix" 2>/dev/null)"

# --- the command's exit status comes back and the LAN is removed after it fails
for code in 0 1 3 127; do
    "$with_lan" -- sh -c 'echo "$VT_LAN_PREFIX" > "$0"; exit "$1"' "$tmp/status.prefix" "$code"
    rc=$?
    check "exit status $code passed back (got $rc)" [ "$rc" -eq "$code" ]
    check "LAN removed after exit status $code" no_namespaces_of "$(cat "$tmp/status.prefix")"
done
"$with_lan" -- "$tmp/no-such-command"
check "missing command gives 127" [ $? -eq 127 ]

# --- interrupted or terminated: processes left in the namespaces are stopped, all removed
for sig in INT TERM; do
    fifo=$tmp/$sig.fifo
    mkfifo "$fifo"
    "$with_lan" -- bash -c '"$1" 1 sleep 1000 & echo "$VT_LAN_PREFIX $!" > "$0"; wait' \
        "$fifo" "$in_device" &
    lan_pid=$!
    read -r prefix device_pid <"$fifo"
    check "$sig: device process runs before the signal" [ -e "/proc/$device_pid" ]
    kill -"$sig" "$lan_pid"
    wait "$lan_pid"
    rc=$?
    want=$([ "$sig" = INT ] && echo 130 || echo 143)
    check "$sig: exit status $want (got $rc)" [ "$rc" -eq "$want" ]
    check "$sig: LAN removed" no_namespaces_of "$prefix"
    check "$sig: process left in a device namespace stopped" process_gone "$device_pid"
done

# --- killed outright: the next run removes what the dead one left
fifo=$tmp/KILL.fifo
mkfifo "$fifo"
"$with_lan" -- bash -c '"$1" 1 sleep 1000 & echo "$VT_LAN_PREFIX $!" > "$0"; wait' \
    "$fifo" "$in_device" &
lan_pid=$!
read -r prefix device_pid <"$fifo"
kill -KILL "$lan_pid"
wait "$lan_pid" 2>/dev/null
check "KILL: LAN still there after its runner died" \
    bash -c "ip netns list | grep -q '^${prefix}d1'"
"$with_lan" -- true
check "KILL: next run removed the dead run's LAN" no_namespaces_of "$prefix"
check "KILL: next run stopped the dead run's processes" process_gone "$device_pid"

# --- two LANs at once: distinct prefixes, same addresses, and both work side by side
if [ -n "$broadcast_test" ]; then
    for x in a b; do mkfifo "$tmp/$x.up" "$tmp/$x.go"; done
    for x in a b; do
        "$with_lan" --devices 2 -- bash -c \
            'echo "$VT_LAN_PREFIX" > "$0"; read -r go < "$1"; exec "$2" --gtest_brief=1' \
            "$tmp/$x.up" "$tmp/$x.go" "$broadcast_test" >"$tmp/$x.log" 2>&1 &
        eval "pid_$x=\$!"
    done
    read -r prefix_a <"$tmp/a.up"
    read -r prefix_b <"$tmp/b.up"
    check "two LANs have distinct prefixes" [ -n "$prefix_a" ] && [ "$prefix_a" != "$prefix_b" ]
    check "both LANs exist at once" \
        bash -c "ip netns list | grep -q '^${prefix_a}pc' && ip netns list | grep -q '^${prefix_b}pc'"
    check "same device address in both" bash -c \
        "ip -n ${prefix_a}d1 -4 -br addr | grep -q 10.61.1.1/ && ip -n ${prefix_b}d1 -4 -br addr | grep -q 10.61.1.1/"
    echo go >"$tmp/a.go" &
    echo go >"$tmp/b.go" &
    wait "$pid_a"
    rc_a=$?
    wait "$pid_b"
    rc_b=$?
    check "broadcast tests pass on LAN a side by side (rc $rc_a)" [ "$rc_a" -eq 0 ]
    check "broadcast tests pass on LAN b side by side (rc $rc_b)" [ "$rc_b" -eq 0 ]
    [ "$rc_a" -eq 0 ] || cat "$tmp/a.log" >&2
    [ "$rc_b" -eq 0 ] || cat "$tmp/b.log" >&2
    check "both LANs removed" bash -c "! ip netns list | grep -q -e '^$prefix_a' -e '^$prefix_b'"
fi

# --- not root: a clear skip, and under CI=true a clear failure. The unprivileged user runs a
# copy of the script in a folder it can read (the clone's own folders may not be readable).
if command -v setpriv >/dev/null; then
    copy_dir=$tmp/nobody
    mkdir -p "$copy_dir"
    cp "$with_lan" "$copy_dir/with-lan"
    chmod 755 "$tmp" "$copy_dir" "$copy_dir/with-lan"
    as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    out=$(env -u CI "${as_nobody[@]}" "$copy_dir/with-lan" -- true 2>&1)
    rc=$?
    check "not root: exit 77 (got $rc: $out)" [ "$rc" -eq 77 ]
    check "not root: says why" grep -q "needs root" <<<"$out"
    out=$(env CI=true "${as_nobody[@]}" "$copy_dir/with-lan" -- true 2>&1)
    rc=$?
    check "not root under CI=true: exit 1 (got $rc: $out)" [ "$rc" -eq 1 ]
    check "not root under CI=true: says why" grep -q "needs root.*CI=true" <<<"$out"
fi

echo "with-lan: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
