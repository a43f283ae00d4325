#!/usr/bin/env bash
# private_net.sh COMMAND...: runs COMMAND in a network namespace of its own in which only the loopback
# interface exists, so that nothing it starts (gpg, dirmngr, a key server) can reach another address:
# a mail domain's Web Key Directory or the default key server fails at once instead of being asked.
# As root the namespace is made directly; an ordinary user gets it inside a user namespace that maps
# only the own user ID, and the command then runs without any capability (permission checks hold).
# Exits 77 (skipped) when no such namespace can be made here.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"  # ip, unshare and sks live there
if [ "${1:-}" != --inside ]; then
    if [ "$(id -u)" -eq 0 ]; then
        # Root also gets a mount namespace of its own (mounts private), so that a test may put its own
        # /etc/hosts, resolver configuration and CA bundle in place for what it starts.
        unshare -mn true 2>/dev/null || { echo "private_net: cannot make a network namespace: SKIPPED"; exit 77; }
        VURD_PRIVATE_MOUNTS=1 exec unshare -mn --propagation private "$0" --inside "$@"
    fi
    unshare -U --map-current-user -n --keep-caps true 2>/dev/null ||
        { echo "private_net: cannot make a user and network namespace: SKIPPED"; exit 77; }
    exec unshare -U --map-current-user -n --keep-caps "$0" --inside "$@"
fi
shift
export PATH="$PATH:/usr/sbin:/sbin"
ip link set lo up
if [ "$(id -u)" -eq 0 ]; then exec "$@"; fi
exec setpriv --inh-caps=-all --ambient-caps=-all -- "$@"
