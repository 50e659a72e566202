#!/bin/sh
# A real DHCP exchange inside the test's own namespaces (in_netns.sh):
#   start DIR  - dnsmasq serves 10.215.0.0/24 on vxdhcp1 in a second network
#                namespace; dhclient leases an address on vxdhcp0 here, with its
#                lease file in /var/lib/dhcp, a tmpfs of this mount namespace.
#                The address is added without a lifetime, so only the lease
#                tells that it came from DHCP.
#   stop DIR   - ends both and removes the link.
set -e
. "$(dirname "$0")/peer_netns.sh"
dir=$2
case "$1" in
start)
  mount -t tmpfs tmpfs /var/lib/dhcp
  ip link add vxdhcp0 type veth peer name vxdhcp1
  serve_dhcp "$dir" vxdhcp1 10.215.0.1/24 10.215.0.50,10.215.0.60,255.255.255.0
  # Only the address: no route, no resolver file is touched.
  cat > "$dir/script" <<'SCRIPT'
#!/bin/sh
case "$reason" in BOUND|RENEW|REBIND|REBOOT)
  ip addr add "$new_ip_address/$new_subnet_mask" dev "$interface" ;;
esac
SCRIPT
  chmod +x "$dir/script"
  ip link set vxdhcp0 up
  timeout 20 dhclient -1 -lf /var/lib/dhcp/dhclient.vxdhcp0.leases -pf "$dir/dhclient.pid" \
    -sf "$dir/script" vxdhcp0 >/dev/null 2>&1
  ;;
stop)
  dhclient -x -pf "$dir/dhclient.pid" >/dev/null 2>&1 || true
  stop_dhcp "$dir" || true
  ip link del vxdhcp0 2>/dev/null || true
  umount /var/lib/dhcp 2>/dev/null || true
  ;;
esac
