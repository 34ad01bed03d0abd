#!/bin/sh
# Runs the DoH cases in a private network namespace (loopback only), so the
# in-process servers live inside it and the system resolver fails at once.
# Exit 77 (skip) when no namespace can be made here.
tests="$1"
unshare -n true 2>/dev/null || { echo "no network namespace here: skipped"; exit 77; }
exec unshare -n sh -c 'ip link set lo up && DOWNLOADER_NETNS=1 "$0" --gtest_filter="Doh*"' "$tests"
