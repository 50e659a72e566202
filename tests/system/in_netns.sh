#!/bin/sh
# Runs a program inside a network namespace of its own, so that tests and
# benchmarks only ever reach loopback and test hosts made here:
#   - a mount namespace of its own too, with /sys showing this network namespace;
#   - loopback up, unprivileged ICMP opened (inside this namespace only);
#   - vxnear0 holds 10.213.0.1/16, one end of a veth pair;
#   - its far end sits in a second namespace holding the test hosts
#     10.213.0.10, 10.213.0.20 and 10.213.0.30, which answer ICMP echo;
#     every other address of 10.213.0.0/16 is held by nobody and stays silent;
#   - VX_TEST_PEER_NETNS names that second namespace, for tests that add to it.
# Exits 77 (skipped) where no namespace can be made.
if ! unshare --net --mount true 2>/dev/null; then
  echo "SKIP: cannot create a network namespace here (needs root or user namespaces)"
  exit 77
fi
exec unshare --net --mount -- sh -c '
  set -e
  # sysfs shows the interfaces of the namespace that mounted it: mount our own.
  mount -t sysfs sysfs /sys
  ip link set lo up
  echo "0 2147483647" > /proc/sys/net/ipv4/ping_group_range
  ip link add vxnear0 type veth peer name vxfar0
  ip addr add 10.213.0.1/16 dev vxnear0
  ip link set vxnear0 up

  . "$1"
  shift
  start_peer 86400
  trap "kill $peer 2>/dev/null" EXIT
  ip link set vxfar0 netns "$peer"
  nsenter --net=/proc/$peer/ns/net sh -c "
    ip link set lo up
    for host in 10 20 30; do ip addr add 10.213.0.\$host/16 dev vxfar0; done
    ip link set vxfar0 up"

  set +e
  VX_TEST_NETNS=1 VX_TEST_PEER_NETNS=/proc/$peer/ns/net "$@"
' sh "$(cd "$(dirname "$0")" && pwd)/peer_netns.sh" "$@"
