# Sourced by shell tests that run under with-lan.
# in_device I CMD [ARG...]: runs CMD in device namespace I of the current LAN.
in_device() {
    local var="VT_LAN_DEV_NS_$1"
    if [ -z "${!var:-}" ]; then
        echo "in_device: no device $1 on this LAN" >&2
        return 2
    fi
    shift
    ip netns exec "${!var}" "$@"
}
