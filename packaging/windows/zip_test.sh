#!/usr/bin/env bash
# zip_test.sh ZIP: the Windows zip holds both programs, the licence, the read-mes and
# every linked library's licence; each program imports only DLLs Windows itself has (no
# MinGW or Qt DLL to carry) and carries its icon, version and manifest, and the zipped
# converter runs under Wine.
set -euo pipefail
zip=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work"
top=$work/$(basename "$zip" .zip)
for f in quillane.exe quillane-convert.exe LICENSE.txt LEEME.txt README.txt \
    licencias/qtbase licencias/zlib licencias/libjpeg-turbo licencias/libspng \
    licencias/libimagequant licencias/gcc-runtime/copyright licencias/mingw-w64-runtime/copyright \
    licencias/qttranslations/copyright; do
    [ -e "$top/$f" ] || { echo "missing from the zip: $f" >&2; exit 1; }
done
system='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|imm32|winmm|ws2_32|version|shlwapi|userenv|netapi32|wtsapi32|authz|dwmapi|dwrite|d3d9|d3d11|dxgi|shcore|msvcrt|uxtheme|setupapi|api-ms-win-.*)\.dll$'
for exe in quillane.exe quillane-convert.exe; do
    foreign=$(x86_64-w64-mingw32-objdump -p "$top/$exe" | awk '/DLL Name:/ {print tolower($3)}' |
        grep -Ev "$system" || true)
    [ -z "$foreign" ] || { echo "$exe needs DLLs Windows lacks: $foreign" >&2; exit 1; }
done
# Each program's icon, version information (its own description) and manifest.
here=$(dirname "$0")
/usr/bin/python3 "$here/pe_resources.py" "$top/quillane.exe" "Quillane" "$2"
/usr/bin/python3 "$here/pe_resources.py" "$top/quillane-convert.exe" \
    "Convertidor de imágenes de Quillane" "$2"
version=$(bash "$(dirname "$0")/../../scripts/wine_run.sh" "$top/quillane-convert.exe" --version | tr -d '\r')
[ "$version" = "quillane-convert ${2:?}" ] || { echo "--version said '$version'" >&2; exit 1; }
echo "zip complete; both programs self-contained"
