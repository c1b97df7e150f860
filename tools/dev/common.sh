# Shared by run-client.sh and run-tests.sh: installs what is missing on a
# Debian 12 machine and builds the program. Quick when everything is there.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${HALVO_BUILD_DIR:-$ROOT/build}"

BUILD_PACKAGES=(g++ cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libboost1.81-dev libssl-dev nlohmann-json3-dev libspdlog-dev libsecret-1-dev libsodium-dev
  libbrotli-dev brotli libicu-dev libx11-dev libxss-dev libxtst-dev libpulse-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev)
RUN_PACKAGES=(xvfb xauth)
TEST_PACKAGES=(chromium fonts-noto-core fonts-noto-color-emoji dbus dbus-x11 gnome-keyring python3-dbus python3-gi)

need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

need_node_modules() {
  # The image's Node 20 is used as it is; never install Debian's nodejs.
  command -v npm >/dev/null || { echo "npm (Node.js 20) is required" >&2; exit 1; }
  local stamp="$ROOT/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$ROOT/package-lock.json" -nt "$stamp" ]; then
    (cd "$ROOT" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

build_host() {
  local tests="$1"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVO_BUILD_TESTS="$tests" >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
}

# Starts a private X server unless one is given; sets DISPLAY.
ensure_display() {
  if [ -z "${DISPLAY:-}" ]; then
    local n=$((90 + RANDOM % 400))
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
}
