#!/bin/sh
# Runs a test in private network, mount and pid namespaces: a veth pair with 10.200.0.2/24 and a
# default route on v0, 10.200.0.7 and 10.200.0.9 on v1, a tun zt0 with 10.147.20.2/24, a
# resolv.conf naming 127.0.0.1, and a system bus with an avahi daemon limited to v0, all on a
# tmpfs over /run. Nothing of it reaches the machine's network, and it all ends with the test.
# Usage: private_net.sh <test program> [arguments...]
set -eu
here=$(dirname "$0")
if [ -z "${ZEPH_PRIVATE_NET:-}" ]; then
  if ! unshare -n -m -p -f --mount-proc true 2>/dev/null; then
    echo "skipped: unshare refused private network, mount and pid namespaces (needs root)"
    exit 77
  fi
  for tool in ip dbus-daemon avahi-daemon avahi-publish avahi-browse; do
    command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed (scripts/install-deps)"
      exit 77
    fi
  done
  export ZEPH_PRIVATE_NET=1
  exec unshare -n -m -p -f --mount-proc "$0" "$@"
fi

PATH="$PATH:/usr/sbin:/sbin"
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.200.0.2/24 dev v0
ip addr add 10.200.0.7/32 dev v1
ip addr add 10.200.0.9/32 dev v1
ip link set v0 up
ip link set v1 up
ip route add default via 10.200.0.1 dev v0
ip tuntap add dev zt0 mode tun
ip addr add 10.147.20.2/24 dev zt0

mount -t tmpfs -o mode=755 tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon /run/zeph-net
printf 'nameserver 127.0.0.1\noptions attempts:1\n' > /run/zeph-net/resolv.conf
mount --bind /run/zeph-net/resolv.conf /etc/resolv.conf
dbus-daemon --config-file="$here/system-bus.conf" --fork
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$here/avahi-daemon.conf" -D
exec "$@"
