#!/bin/bash
# `make test` on a fresh machine: a minimal Debian 12 root (mmdebstrap
# --variant=minbase, plus make, which the quick start assumes), a clone of
# this checkout's HEAD inside it, and `make test` run there as root with
# chroot. Only what install-deps.sh installs is there, so a test that needs
# anything else fails here although it passes on a machine that has it.
#
# Usage: scripts/clean-room-test.sh [make arguments...]
#   e.g. scripts/clean-room-test.sh JOBS=4
#   taskset -c 0,1 scripts/clean-room-test.sh   (two cores: nproc inside says 2)
# Environment: CLEAN_ROOM_DIR (parent of the root, default /var/tmp),
#   CLEAN_ROOM_LOG (the whole output, default /var/tmp/zolt-clean-room.log).
#
# The root is removed and every mount under it undone at the end, also when
# the run fails or is interrupted. Root only (mmdebstrap, mounts, chroot).
set -euo pipefail

[ "$(id -u)" = 0 ] || { echo "clean-room-test: run as root (mmdebstrap, mount and chroot)"; exit 1; }
top=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
log=${CLEAN_ROOM_LOG:-/var/tmp/zolt-clean-room.log}
root=""

# Debian ships mmdebstrap; install it on first use.
if ! command -v mmdebstrap >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends mmdebstrap
fi

mounted_under() {
    # Mount points inside the root, deepest first.
    findmnt -rn -o TARGET | awk -v r="$root" 'index($0, r) == 1' | sort -r
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [ -n "$root" ] && [ -d "$root" ]; then
        # Processes a test left behind keep their mounts busy.
        for pid in $(ls /proc | grep -E '^[0-9]+$'); do
            [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null || true
        done
        for target in $(mounted_under); do
            umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null || true
        done
        if [ -n "$(mounted_under)" ]; then
            echo "clean-room-test: still mounted under $root, not removing it:" >&2
            mounted_under >&2
        else
            rm -rf --one-file-system "$root"
        fi
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

root=$(mktemp -d "${CLEAN_ROOM_DIR:-/var/tmp}/zolt-clean-room.XXXXXX")
start=$(date +%s)
: > "$log"
echo "clean-room-test: root $root, log $log"

echo "== mmdebstrap bookworm (minbase)" | tee -a "$log"
mmdebstrap --variant=minbase --include=make bookworm "$root" >> "$log" 2>&1
cp /etc/resolv.conf "$root/etc/resolv.conf"

echo "== clone $(git -C "$top" rev-parse --short HEAD)" | tee -a "$log"
git clone -q --no-hardlinks "$top" "$root/work/main" >> "$log" 2>&1

# The mounts live in a mount namespace of their own (private propagation),
# so nothing of them reaches the host's mounts and they all go when the run
# ends, however it ends. `ip netns exec` remounts / in a new mount namespace,
# which fails unless the root is a mount point of its own: hence the bind of
# the root onto itself.
echo "== make test $*" | tee -a "$log"
status=0
inside='
    root=$1; shift
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount --rbind /run "$root/run"
    exec chroot "$root" /usr/bin/env -i HOME=/root \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 CI=true /bin/sh -c "cd /work/main && exec make test \"\$@\"" make-test "$@"
'
unshare --mount --propagation private /bin/bash -euc "$inside" clean-room "$root" "$@" \
    < /dev/null >> "$log" 2>&1 &
# Waiting on a background job lets a signal to this script end the run at
# once: the exit trap stops every process inside the root.
wait $! || status=$?

end=$(date +%s)
echo "== summary"
grep -E '^[0-9]+% tests passed|^The following tests (FAILED|did not run)|^[[:space:]]+[0-9]+ - ' "$log" | tail -n 60 || true
grep -E '^Total Test time' "$log" | tail -n 1 || true
printf 'make test exited %d; wall time %dm%02ds on %d cores\n' "$status" $(((end - start) / 60)) $(((end - start) % 60)) "$(nproc)"
exit "$status"
