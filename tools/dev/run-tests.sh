#!/usr/bin/env bash
# Builds Halvo with its tests and runs every test: the native unit tests
# (CTest), the web application's unit tests (Vitest), the pages in Chromium
# (Playwright) and the real program under Xvfb.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
need_node_modules
build_host ON
ensure_display
cd "$ROOT"
status=0
echo "== format: the web formatter and clang-format"
npm run --silent format:check || status=1
echo "== web: type check and unit tests"
npm run --silent typecheck || status=1
npx vitest run --reporter=dot || status=1
echo "== end to end: pages in Chromium and the program under Xvfb"
HALVO_BIN="$BUILD/halvo" npx vitest run --config vitest.e2e.config.ts --reporter=dot || status=1
echo "== native: CTest"
# The credential tests talk to a Secret Service of their own: a private
# session bus with an unlocked throwaway keyring.
dbus-run-session -- sh -c '
  export HOME="$(mktemp -d)"
  echo -n halvo-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec ctest --test-dir "$0" --output-on-failure -j"$(nproc)"' "$BUILD" || status=1
exit $status
