#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# As root it installs them; otherwise it prints the exact command to run.
# `setup.sh windows` adds what the Windows cross build and its tests under Wine need.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev zlib1g-dev libjpeg62-turbo-dev libspng-dev libpng-dev libimagequant-dev
    clang libclang-rt-14-dev clang-format
    xvfb xdotool imagemagick x11-utils
    fonts-dejavu-core fonts-liberation2 python3 python3-pil
    dpkg-dev file desktop-file-utils appstream libxml2-utils shared-mime-info libglib2.0-bin
    groff-base lintian qt6-translations-l10n libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin
)
if [ "${1:-}" = windows ]; then
    # MinGW-w64 with posix threads (the toolchain's libraries are built with it), the
    # host's Qt tools of the same version as the toolchain's Qt, Wine to run the tests,
    # NSIS for the installer.
    packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix qt6-base-dev-tools
        wine64 xz-utils nsis)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get update && $cmd" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$cmd
