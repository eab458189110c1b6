#!/bin/sh
# Installs what building and testing Brantix needs on Debian, and nothing
# when it is all there already.
set -eu

PACKAGES="cmake ninja-build g++ googletest libbenchmark-dev
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386 fonts-wine fonts-liberation xvfb xauth x11-utils imagemagick clang-14 libclang-rt-14-dev lld-14 llvm-14
  binutils-arm-none-eabi binutils-aarch64-linux-gnu capstone-tool groff-base zip
  libc6-armhf-cross libc6-arm64-cross liblz4-dev qemu-user lld-14
  emscripten node-acorn chromium unzip strace"
# The page's tests run under node with npm. A nodejs that is there already
# (such as one that bundles npm) is kept: Debian's npm conflicts with it.
command -v node >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs"
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"

missing=""
for pkg in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *" installed") ;;
        *) missing="$missing $pkg" ;;
    esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi

echo "Installing:$missing"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
