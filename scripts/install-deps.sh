#!/usr/bin/env bash
# Installs every Debian package that the build, the player, the tools and the tests need.
# Used by the README's commands and by CI; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libsdl2-dev libsdl2-image-dev libpng-dev libgif-dev libimagequant-dev libjpeg-dev libexif-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg
  netpbm imagemagick exiv2
  dosbox xvfb xdotool x11-utils x11-apps
  python3
  emscripten node-acorn chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
