#!/usr/bin/env bash
# The web page's size (raw and gzip), the time from navigation to its first lit frame, and its CPU
# share in headless chromium while a picture is held and while it fades (bench/web_bench.py).
# Usage: bench/web_page.sh [PAGE_FOLDER [RUNS]]   (default: build-web/page, built first; 3 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
page=${1:-}
if [ -z "$page" ]; then
  cmake --preset web > /dev/null
  cmake --build --preset web > /dev/null
  page=build-web/page
fi
# Debian's Selenium lives in the system's Python.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" bench/web_bench.py "$page" "${2:-3}"
