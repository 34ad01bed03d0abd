#!/bin/sh
# Runs the unresolvable-name case in a private network namespace (loopback
# only): the system resolver fails at once and no query leaves the machine.
# Exit 77 (skip) when no namespace can be made here.
tests="$1"
unshare -n true 2>/dev/null || { echo "no network namespace here: skipped"; exit 77; }
exec unshare -n sh -c 'ip link set lo up && NETTRY_NETNS=1 "$0" --gtest_filter="*Unresolvable*"' "$tests"
