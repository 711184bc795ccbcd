#!/usr/bin/env bash
# Installs the node-opcua server's packages (tests/support/opcua-server:
# the tests' OPC UA server and run.sh's sample server) exactly as locked,
# and again whenever the lock file changed.
set -euo pipefail
cd "$(dirname "$0")/../tests/support/opcua-server"
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ "$(cat node_modules/.zoma-lock-sum 2>/dev/null)" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_sum" > node_modules/.zoma-lock-sum
fi
