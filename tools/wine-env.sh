# Sourced: the Wine settings the Windows build's tests use, with the prefix
# inside the build folder so nothing touches the user's own.
BRANTIX_WINDOWS_BUILD="${BRANTIX_WINDOWS_BUILD:-$(pwd)/build/windows}"
export WINEPREFIX="$BRANTIX_WINDOWS_BUILD/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
