#!/bin/sh
# The page's size and speed: bytes of the site's files raw and gzipped,
# then bench/page_bench.js in the system's Chromium. Needs the web and
# native builds: sh bench/page_bench.sh [build/web] [build/native/cli/brantix-cli]
set -eu
web="${1:-build/web}"
cli="${2:-build/native/cli/brantix-cli}"
for name in brantix-engine.wasm brantix-engine.js brantix-wasm.js brantix-image-engine.wasm \
    brantix-image-engine.js brantix-image-wasm.js brantix.js index.html style.css; do
    file="$web/site/$name"
    printf '%-22s %8d bytes, %8d gzipped (-9)\n' "$name" "$(wc -c < "$file")" "$(gzip -9 -c "$file" | wc -c)"
done
NODE_PATH="$web/npm/node_modules" node "$(dirname "$0")/page_bench.js" "$(realpath "$web/site")" "$(realpath "$cli")"
