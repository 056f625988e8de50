#!/usr/bin/env bash
# Installs every Debian package that the build, the player, the tools and the tests need, and the
# web page's build tools from npm. Used by the README's commands and by CI; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# The web page's build tools from the npm registry, as hosts/web/package-lock.json pins them.
install_web_tools() {
  if [ -x hosts/web/node_modules/.bin/terser ]; then return; fi
  if ! command -v npm > /dev/null; then
    echo "install-deps: no npm; the web page's JavaScript will be served unminified"
    return
  fi
  (cd hosts/web && npm ci --no-audit --no-fund)
}

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libsdl2-dev libsdl2-image-dev libpng-dev libgif-dev libdeflate-dev libimagequant-dev libjpeg-dev libexif-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg
  netpbm imagemagick exiv2
  dosbox xvfb xdotool x11-utils x11-apps openbox
  python3 lintian
  emscripten node-acorn chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  install_web_tools
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
install_web_tools
