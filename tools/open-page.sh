#!/bin/sh
# Builds the page (installing what is missing) and opens it in the browser:
# build/web/site/index.html, straight from the file system.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake --preset web >/dev/null
cmake --build --preset web --target site
page="$(pwd)/build/web/site/index.html"
echo "The page: file://$page"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v xdg-open >/dev/null 2>&1; then
    exec xdg-open "$page"
fi
echo "No display here: copy build/web/site/ anywhere and open index.html in a browser."
