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
