# Sourced: the Wine settings of the Windows build's tests and of run.sh, the
# one place they are written (the build's CTest emulator is wine-run.sh). The
# prefix is inside the build folder so nothing touches the user's own; 32-bit,
# and no Mono or Gecko prompt, which can hang a headless run.
BRANTIX_WINDOWS_BUILD="${BRANTIX_WINDOWS_BUILD:-$(pwd)/build/windows}"
export WINEPREFIX="$BRANTIX_WINDOWS_BUILD/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
