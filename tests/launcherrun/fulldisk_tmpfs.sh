#!/bin/sh
# Runs the full-disk case in a private mount namespace with a 4 MiB tmpfs as
# the game folder's disk, so the real disk is never filled. Exit 77 (skip)
# when no mount namespace or tmpfs can be made here.
tests="$1"
mount_point=$(mktemp -d) || exit 1
if ! unshare -m sh -c 'mount -t tmpfs -o size=4m tmpfs "$0"' "$mount_point" 2>/dev/null; then
  rmdir "$mount_point"
  echo "no mount namespace or tmpfs here: skipped"
  exit 77
fi
unshare -m sh -c 'mount -t tmpfs -o size=4m,mode=0755 tmpfs "$1" && LAUNCHERRUN_SMALL_DISK="$1" exec "$0" --gtest_filter="FullDisk.*"' \
  "$tests" "$mount_point"
status=$?
rmdir "$mount_point"
exit $status
