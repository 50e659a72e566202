#!/bin/sh
# Runs a test program in a mount namespace of its own where one can be made,
# so the file systems it mounts (see stalled_folder.h) never outlive it or
# show outside; elsewhere it runs as it is and those tests skip.
if unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private -- "$@"
fi
exec "$@"
