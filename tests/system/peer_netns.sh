# Sourced by the namespace scripts. start_peer SECONDS starts a process that
# holds a network namespace of its own for at most SECONDS, and sets $peer to
# its pid once that namespace is in place (so links can be moved into it).
start_peer() {
  unshare --net sleep "$1" &
  peer=$!
  for i in $(seq 50); do
    [ "$(readlink /proc/$peer/ns/net)" != "$(readlink /proc/$$/ns/net)" ] && return 0
    sleep 0.02
  done
}

# serve_dhcp DIR LINK ADDRESS/PREFIX FIRST,LAST,MASK [DNSMASQ OPTION...]
# moves LINK into a new peer namespace, gives it ADDRESS there and serves
# DHCP leases of the range on it with dnsmasq (no DNS service) for at most
# 600 s, so that a test that dies leaves none running. The pids go to
# DIR/peer.pid and DIR/dnsmasq.pid, for stop_dhcp DIR.
serve_dhcp() {
  dir=$1 link=$2 address=$3 range=$4
  shift 4
  start_peer 600
  echo "$peer" > "$dir/peer.pid"
  ip link set "$link" netns "$peer"
  nsenter --net=/proc/$peer/ns/net sh -c "
    ip link set lo up
    ip addr add $address dev $link
    ip link set $link up"
  nsenter --net=/proc/$peer/ns/net timeout 600 dnsmasq --keep-in-foreground --user=root --port=0 --no-resolv \
    --no-hosts --bind-interfaces --interface="$link" --dhcp-range="$range,1h" \
    --dhcp-leasefile="$dir/dnsmasq.leases" --pid-file="$dir/dnsmasq.pid" "$@" >/dev/null 2>&1 &
}

stop_dhcp() {
  [ -f "$1/dnsmasq.pid" ] && kill "$(cat "$1/dnsmasq.pid")" 2>/dev/null
  [ -f "$1/peer.pid" ] && kill "$(cat "$1/peer.pid")" 2>/dev/null
  rm -f "$1/dnsmasq.pid" "$1/peer.pid"
}
