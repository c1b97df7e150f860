#!/usr/bin/env bash
# Builds Halvo and starts it. Arguments are passed to the program.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
need_node_modules
build_host OFF
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || ensure_display
exec "$BUILD/halvo" "$@"
