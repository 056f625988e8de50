#!/usr/bin/env bash
# Installs every Debian package that the build, the player, the tools and the tests need, and the
# web page's build tools from npm. Used by the README's commands and by CI; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# The web page's build tools from the npm registry, as hosts/web/package-lock.json pins them.
install_web_tools() {
  # npm records what it installed in node_modules/.package-lock.json: up to date when that is
  # newer than the lock file.
  if [ -x hosts/web/node_modules/.bin/terser ] &&
     [ hosts/web/node_modules/.package-lock.json -nt hosts/web/package-lock.json ]; then return; fi
  if ! command -v npm > /dev/null; then
    echo "install-deps: no npm; the web page's JavaScript will be served unminified"
    return
  fi
  (cd hosts/web && npm ci --no-audit --no-fund)
}

# The quantizer's source, for the web page's converter: the same libimagequant as Debian's
# libimagequant-dev, as Debian's own source package (apt checks it against the archive's signed
# index). Kept in third_party/ (not in git); the page is built without its converter where it is
# missing.
fetch_quantizer_source() {
  local version folder
  version=$(dpkg-query -W -f='${Version}' libimagequant-dev 2>/dev/null || true)
  folder=third_party/libimagequant-${version%-*}
  if [ -z "$version" ] || [ -f "$folder/libimagequant.c" ]; then return; fi
  local apt_dir
  apt_dir=$(mktemp -d "${TMPDIR:-/tmp}/intro-apt-XXXXXX")
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/download"
  cat > "$apt_dir/source.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  local apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir"
                     -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir")
  if apt-get "${apt_options[@]}" update > "$apt_dir/log" 2>&1 &&
     (cd "$apt_dir/download" && apt-get "${apt_options[@]}" source --download-only "libimagequant=$version") \
       >> "$apt_dir/log" 2>&1; then
    mkdir -p third_party
    tar -xzf "$apt_dir"/download/libimagequant_*.orig.tar.gz -C third_party
    echo "install-deps: the quantizer's source is in $folder"
  else
    echo "install-deps: could not fetch libimagequant's source ($apt_dir/log); the page will have no converter"
  fi
  rm -rf "$apt_dir"
}

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format clang-tidy
  libsdl2-dev libsdl2-image-dev libpng-dev libgif-dev libdeflate-dev libimagequant-dev libjpeg-dev libexif-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg
  netpbm imagemagick exiv2
  dosbox xvfb xdotool x11-utils x11-apps openbox
  python3 lintian bash-completion man-db manpages
  emscripten node-acorn chromium chromium-driver python3-selenium firefox-esr python3-websockets unzip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  install_web_tools
  fetch_quantizer_source
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
install_web_tools
fetch_quantizer_source
