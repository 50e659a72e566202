#!/bin/sh
# Runs a test program inside a network namespace of its own: loopback up, a
# veth pair whose near end holds 10.213.0.1/24 and whose far end holds no
# address (so nobody answers on that subnet), and
# unprivileged ICMP opened inside this namespace only. Exits 77 (skipped)
# where no namespace can be made.
if ! unshare --net true 2>/dev/null; then
  echo "SKIP: cannot create a network namespace here (needs root or user namespaces)"
  exit 77
fi
exec unshare --net -- sh -c '
  set -e
  ip link set lo up
  ip link add vxnear0 type veth peer name vxfar0
  ip addr add 10.213.0.1/24 dev vxnear0
  ip link set vxfar0 up
  ip link set vxnear0 up
  echo "0 2147483647" > /proc/sys/net/ipv4/ping_group_range
  VX_TEST_NETNS=1 exec "$@"' sh "$@"
