#!/usr/bin/env bash
# Test S3 servers (s3rver, the aws4 fake): npm packages pinned by tests/s3/package-lock.json.
# Quiet and idempotent: runs npm only when node_modules is missing or older than the lock.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=tests/s3
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Debian's nodejs comes without npm; other nodejs builds carry their own and
# conflict with Debian's npm package.
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing npm"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  if ! { "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
         "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup: apt-get install npm failed" >&2
    exit 1
  fi
fi
if [[ -d $dir/node_modules && ! $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
  exit 0
fi
if ! npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: npm ci --prefix $dir failed" >&2
  exit 1
fi
