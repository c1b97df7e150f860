#!/usr/bin/env bash
# Starts the protocol test server by hand on a fresh checkout: installs the
# project's npm packages first when they are missing or older than the lock
# file (as the README's two commands do), then runs server.mjs with the
# arguments given, e.g. `tests/server/run.sh --port 8443`.
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/dev/common.sh"
need_node_modules >&2
exec node "$ROOT/tests/server/server.mjs" "$@"
