#!/usr/bin/env bash
# Builds the web page (WebAssembly, with Debian's emscripten) and serves it on this machine only,
# at http://127.0.0.1:PORT/ (PORT: the one argument, else $PORT, else 8000). Open the address in a
# browser: the intro plays on the bundled pictures; drop your own on the page. Ctrl+C stops.
#   bash scripts/web-play.sh [PORT]
set -euo pipefail
cd "$(dirname "$0")/.."

port=${1:-${PORT:-8000}}
if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "web-play: '$port' is not a port number (1-65535)" >&2
  exit 2
fi

bash scripts/install-deps.sh
cmake --preset web
cmake --build --preset web

page=build-web/page
echo "web-play: the page is $(du -cb "$page"/index.html "$page"/intro.js "$page"/intro_web.js "$page"/intro_web.wasm | tail -1 | cut -f1) bytes without its pictures"
echo "web-play: serving $page at http://127.0.0.1:$port/ (Ctrl+C stops)"
# Only the page's folder is served, and only to this machine.
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$page"
