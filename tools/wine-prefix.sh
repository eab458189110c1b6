# Sourced after wine-env.sh: makes the prefix ready for the window. It is
# created and booted, and given the fonts the window asks for: Debian's Wine 8
# looks for fonts-wine under a path it cannot open ("...\share\wine\../fonts"),
# so MS Sans Serif and Marlett (the caption buttons) are missing unless they
# sit in the prefix's own Fonts folder. Courier New is not shipped at all;
# Liberation Mono has its metrics.
mkdir -p "$WINEPREFIX"
wine wineboot.exe </dev/null >/dev/null 2>&1
brantix_fonts="$WINEPREFIX/drive_c/windows/Fonts"
if [ ! -e "$WINEPREFIX/.brantix-fonts" ] && [ -d "$brantix_fonts" ]; then
    for font in "${BRANTIX_WINE_FONTS:-/usr/share/wine/fonts}"/*; do
        [ -e "$brantix_fonts/${font##*/}" ] || ln -s "$font" "$brantix_fonts/"
    done
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
        /v "Courier New" /d "Liberation Mono" /f </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/.brantix-fonts"
fi
