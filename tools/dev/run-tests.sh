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
LOGS="$BUILD/test-logs"
mkdir -p "$LOGS"
failed=()
# Runs one stage, keeps its output in $LOGS/<name>.log and remembers a failure.
stage() {
  local name="$1"
  shift
  if ! "$@" 2>&1 | tee "$LOGS/$name.log"; then
    status=1
    failed+=("$name")
  fi
}
echo "== format: the web formatter and clang-format"
stage format npm run --silent format:check
echo "== web: type check and unit tests"
stage typecheck npm run --silent typecheck
stage vitest npx vitest run --reporter=dot
echo "== end to end: pages in Chromium and the program under Xvfb"
HALVO_BIN="$BUILD/halvo" stage e2e npx vitest run --config vitest.e2e.config.ts --reporter=dot
echo "== native: CTest"
# The credential tests talk to a Secret Service of their own: a private
# session bus with an unlocked throwaway keyring.
stage ctest dbus-run-session -- sh -c '
  export HOME="$(mktemp -d)"
  echo -n halvo-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec ctest --test-dir "$0" --output-on-failure -j"$(nproc)"' "$BUILD"
# The end of the output names what failed, so a cut log still shows it.
if ((${#failed[@]})); then
  echo "== failed stages: ${failed[*]}"
  for name in "${failed[@]}"; do
    sed 's/\x1b\[[0-9;]*m//g' "$LOGS/$name.log" |
      grep -E "^ *FAIL |Test Files |^ *Tests |error TS|^\[warn\]|clang-format|tests failed|\*\*\*Failed" | head -40 || true
  done
fi
grep -E "tests passed|tests failed" "$LOGS/ctest.log" | tail -1 || true
exit $status
