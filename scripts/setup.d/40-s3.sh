#!/usr/bin/env bash
# Test S3 servers (s3rver, the aws4 fake): npm packages pinned by tests/s3/package-lock.json.
# Quiet and idempotent: runs npm only when node_modules is missing or older than the lock.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=tests/s3
if [[ -d $dir/node_modules && ! $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
  exit 0
fi
log=$(mktemp)
if ! npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "setup: npm ci --prefix $dir failed" >&2
  exit 1
fi
rm -f "$log"
