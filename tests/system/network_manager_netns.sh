#!/bin/sh
# Debian's NetworkManager inside the test's own namespaces (in_netns.sh),
# where it can reach nothing of this machine:
#   bus DIR     - a tmpfs over /run of this mount namespace, and a system bus
#                 at its usual socket, /run/dbus/system_bus_socket, where the
#                 program and nmcli look for it. Runs the bus (exec).
#   daemon DIR  - NetworkManager (exec), in a mount namespace of its own with
#                 private folders for its state, configuration and run files
#                 and a read-only /sys, so that it does not wait for udev. It
#                 manages only links named vxnm*, and writes no resolver file
#                 and no host name: a mount namespace does not keep it from
#                 rewriting /etc/resolv.conf, which is this machine's.
#   link DIR    - the veth vxnm0, whose far end vxnm1 sits in a peer namespace
#                 where dnsmasq leases 10.216.0.50-60/24 with router
#                 10.216.0.1 and DNS servers 10.216.0.53 and 10.216.0.54.
#   unlink DIR  - ends the DHCP server and removes the link.
set -e
. "$(dirname "$0")/peer_netns.sh"
dir=$2
case "$1" in
bus)
  if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]; then
    echo "refused: this is the machine's own mount namespace (run under in_netns.sh)" >&2
    exit 1
  fi
  # The daemon, its links and the DHCP server are made in the network
  # namespace the test runs in: it must be the test's own, not the machine's.
  if [ "$(readlink /proc/self/ns/net)" = "$(readlink /proc/1/ns/net)" ]; then
    echo "refused: this is the machine's own network namespace (run under in_netns.sh)" >&2
    exit 1
  fi
  mount -t tmpfs -o mode=0755 tmpfs /run
  mkdir /run/dbus
  : > /run/vx-private-run
  cat > "$dir/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  exec dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address=1
  ;;
daemon)
  exec unshare --mount --propagation private -- sh "$0" in-daemon-namespace "$dir"
  ;;
in-daemon-namespace)
  # Its run folder is made in the private /run of "bus", never in this machine's.
  if [ ! -e /run/vx-private-run ]; then
    echo "no private /run here: start the bus first" >&2
    exit 1
  fi
  mkdir -p /run/NetworkManager
  for folder in /run/NetworkManager /var/lib/NetworkManager /etc/NetworkManager; do
    mount -t tmpfs -o mode=0755 tmpfs "$folder"
  done
  cat > /etc/NetworkManager/NetworkManager.conf <<'CONF'
[main]
plugins=keyfile
dns=none
rc-manager=unmanaged
systemd-resolved=false
hostname-mode=none
no-auto-default=*

[connectivity]
enabled=false

[keyfile]
unmanaged-devices=except:interface-name:vxnm*
CONF
  mount -o remount,bind,ro /sys
  exec NetworkManager --no-daemon
  ;;
link)
  ip link add vxnm0 type veth peer name vxnm1
  serve_dhcp "$dir" vxnm1 10.216.0.1/24 10.216.0.50,10.216.0.60,255.255.255.0 \
    --dhcp-option=3,10.216.0.1 --dhcp-option=6,10.216.0.53,10.216.0.54
  ;;
unlink)
  stop_dhcp "$dir" || true
  ip link del vxnm0 2>/dev/null || true
  ;;
esac
