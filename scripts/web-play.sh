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
# Only the page's folder is served, and only to this machine. A port that another program holds
# is named and the next free one taken; the server binds the port it reports, so nothing can
# take it in between.
exec python3 - "$port" "$page" <<'SERVE'
import errno, functools, http.server, sys
wanted, folder = int(sys.argv[1]), sys.argv[2]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
for port in range(wanted, min(wanted + 100, 65536)):
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        break
    except OSError as error:
        if error.errno not in (errno.EADDRINUSE, errno.EACCES):
            sys.exit(f"web-play: cannot serve on port {port}: {error.strerror}")
        print(f"web-play: port {port} is busy ({error.strerror}); trying {port + 1}", file=sys.stderr)
else:
    sys.exit(f"web-play: ports {wanted} to {port} are all busy; pass a free one: bash scripts/web-play.sh PORT")
print(f"web-play: serving {folder} at http://127.0.0.1:{port}/ (Ctrl+C stops)", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
SERVE
