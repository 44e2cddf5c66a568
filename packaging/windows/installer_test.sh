#!/usr/bin/env bash
# installer_test.sh SETUP.exe VERSION STAGE WIC(0|1): the installer under Wine, silently,
# as a user without administrator rights.
# 1. Into a folder of the user's profile whose name has a space and an "ñ": it installs
#    the zip's files unchanged (and the WIC decoder when built, registered), the
#    Start-menu entry and exactly the registry values expected, nothing else in HKCU;
#    the installed converter runs; the quiet uninstaller the registry names removes it
#    all: the user's files and HKCU are as before.
# 2. Into the default folder (%LOCALAPPDATA%\Programs\Quillane) where another program
#    owns .xyz and a user leaves a file in the folder: the uninstaller gives .xyz back
#    and keeps that file and its folder.
# 3. On Windows 7 it refuses, with Windows' "old version" exit code, and installs nothing.
set -euo pipefail
setup=$1 version=$2 stage=$3 wic=$4
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$setup" ] || { echo "no installer at $setup: build the windows_installer target" >&2; exit 1; }
export WINEPREFIX=${QUILLANE_WINEPREFIX:?the session\'s Wine prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
run() { bash "$here/../../scripts/wine_run.sh" "$@"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

profile_win='C:\users\'$(id -un)
profile=$WINEPREFIX/drive_c/users/$(id -un)
[ -d "$profile" ] || { echo "no user profile at $profile" >&2; exit 1; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillane'
start_menu=$profile/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs
work=$(mktemp -d)
# Wine 8 calls itself Windows 7 unless told otherwise, program by program.
app_defaults='HKCU\Software\Wine\AppDefaults'
windows_version() { run reg add "$app_defaults\\$1" /v Version /d "$2" /f >/dev/null; }

# Cleans up after a failure too: whatever the installer or the test may have left.
cleanup() {
    set +e
    rm -rf "$profile/Programas de prueba" "$profile/AppData/Local/Programs/Quillane" \
        "$start_menu/Quillane.lnk" "$work"
    for key in "$uninstall_key" 'HKCU\Software\Classes\.xyz' 'HKCU\Software\Classes\Quillane.XYZ' \
        "$app_defaults\\$(basename "$setup")" "$app_defaults\\quillane-setup-win7.exe"; do
        run reg delete "$key" /f >/dev/null 2>&1
    done
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# HKCU as a sorted list of "key<TAB>value<TAB>data" lines (Wine's own keys left out: it
# changes them by itself), and the user's files with their sizes; Temp left out, where
# the uninstaller's copy of itself waits to be deleted when Windows next starts.
snapshot() {
    run regedit /E "$(winpath "$work/$1.reg")" HKEY_CURRENT_USER
    python3 "$here/reg_lines.py" "$work/$1.reg" >"$work/$1.keys"
    (cd "$profile" && find . \( -path ./Temp -o -path ./AppData/Local/Temp \) -prune -o -printf '%p\t%s\n' |
        sort) >"$work/$1.files"
}

# Runs the quiet uninstaller as the registry (snapshot $1) gives it. It copies itself to
# Temp, starts the copy and returns: wait for the copy (its Linux process, in this
# prefix) to end.
uninstall() {
    local quiet program
    quiet=$(awk -F'\t' '$1 ~ /Uninstall\\Quillane$/ && $2 == "QuietUninstallString" { print $3 }' \
        "$work/$1.keys")
    [[ $quiet =~ ^\"([^\"]+)\"\ /S$ ]] || fail "QuietUninstallString is '$quiet'"
    program=${BASH_REMATCH[1]}
    run "$program" /S
    local i pid busy
    for i in $(seq 600); do
        busy=0
        for pid in $(pgrep -f '\\~nsu[^\\]*\.tmp\\' || true); do
            if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
                busy=1
            fi
        done
        [ $busy -eq 0 ] && return
        sleep 0.1
    done
    fail "the uninstaller still runs after a minute"
}

# --- 1. A folder with a space and an "ñ", everything checked ---
windows_version "$(basename "$setup")" win10
# The shared places the installer puts things in, which it leaves behind when empty: a
# new prefix lacks them, a Windows profile has them or soon will.
run reg add 'HKCU\Software\Classes\CLSID' /f >/dev/null
run reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /f >/dev/null
mkdir -p "$profile/AppData/Local/Programs"
snapshot before
dir_win="$profile_win\\Programas de prueba\\Quillane ñ"
dir=$profile/Programas\ de\ prueba/Quillane\ ñ
# /D= takes the rest of the command line, unquoted; cmd passes it on as written.
run cmd /c "$(winpath "$setup") /S /D=$dir_win" || fail "the installer failed ($?)"
snapshot installed

# The zip's files, byte for byte, and what only the installer brings.
expected=$( (cd "$stage" && find . -type f) | sort)
extra=./desinstalar.exe
[ "$wic" = 1 ] && extra+=$'\n'./quillane_wic.dll
expected=$(printf '%s\n%s\n' "$expected" "$extra" | sort)
actual=$( (cd "$dir" && find . -type f) | sort)
[ "$actual" = "$expected" ] || fail "installed files differ: $(diff <(echo "$expected") <(echo "$actual"))"
(cd "$stage" && find . -type f -exec cmp {} "$dir/{}" \;) || fail "installed files differ from the zip's"

# The Start-menu entry starts the installed program.
python3 - "$start_menu/Quillane.lnk" "$dir_win\\quillane.exe" <<'EOF' || fail "no Start-menu entry to quillane.exe"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if data[:4] == b"L\0\0\0" and sys.argv[2].encode("utf-16-le") in data else 1)
EOF

# HKCU gained exactly these keys and values (and, with the decoder, its own keys under
# Classes).
classes='HKEY_CURRENT_USER\Software\Classes'
entry='HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillane'
expect() { printf '%s\t\t\n%s\t%s\t%s\n' "$1" "$1" "$2" "$3" >>"$work/expected.keys"; }
expect "$classes\.xyz" @ Quillane.XYZ
expect "$classes\.xyz" "Content Type" image/x-quillane-xyz
expect "$classes\.xyz" PerceivedType image
expect "$classes\Quillane.XYZ" @ "Imagen XYZ de 256 colores"
expect "$classes\Quillane.XYZ" "Quillane.Added Content Type" dword:00000001
expect "$classes\Quillane.XYZ" "Quillane.Added PerceivedType" dword:00000001
expect "$classes\Quillane.XYZ\DefaultIcon" @ "\"$dir_win\quillane.exe\",0"
expect "$entry" DisplayName Quillane
expect "$entry" DisplayVersion "$version"
expect "$entry" Publisher Quillane
expect "$entry" DisplayIcon "\"$dir_win\quillane.exe\",0"
expect "$entry" InstallLocation "$dir_win"
expect "$entry" UninstallString "\"$dir_win\desinstalar.exe\""
expect "$entry" QuietUninstallString "\"$dir_win\desinstalar.exe\" /S"
expect "$entry" NoModify dword:00000001
expect "$entry" NoRepair dword:00000001
expect "$entry" EstimatedSize "dword:$(find "$dir" -type f -printf '%s\n' |
    awk '{ bytes += $1 } END { printf "%08x", bytes / 1024 }')"
if [ "$wic" = 1 ]; then
    printf '%s\\.xyz\\ShellEx\t\t\n' "$classes" >>"$work/expected.keys"
    expect "$classes\.xyz\ShellEx\{e357fccd-a995-4576-b01f-234630154e96}" @ \
        "{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"
fi
python3 - "$work/before.keys" "$work/installed.keys" "$work/expected.keys" "$wic" "$classes" \
    "$dir_win\\quillane_wic.dll" <<'EOF' || fail "the registry after installing is not as expected"
import sys
before, after, expected = (set(open(f, encoding="utf-8").read().splitlines()) for f in sys.argv[1:4])
wic, classes, dll = sys.argv[4] == "1", sys.argv[5] + "\\", sys.argv[6]
added, removed = after - before, before - after
ok = True
for line in sorted(removed):
    print("changed or removed:", line); ok = False
for line in sorted(expected - added):
    print("missing:", line); ok = False
for line in sorted(added - expected):
    # The decoder registers itself: its keys are its own business.
    if not (wic and line.startswith(classes)):
        print("unexpected:", line); ok = False
if wic:
    servers = [l for l in added if "\\CLSID\\" in l and l.split("\t")[0].endswith("\\InprocServer32")
               and l.split("\t")[1] == "@" and l.split("\t")[2].lower() == dll.lower()]
    if not servers:
        print("no CLSID whose InprocServer32 is", dll); ok = False
sys.exit(0 if ok else 1)
EOF

got=$(run "$dir/quillane-convert.exe" --version | tr -d '\r')
[ "$got" = "quillane-convert $version" ] || fail "the installed converter said '$got'"

uninstall installed
[ ! -e "$profile/Programas de prueba/Quillane ñ" ] || fail "the folder is left: $(cd "$dir" && find .)"
[ ! -e "$start_menu/Quillane.lnk" ] || fail "the Start-menu entry is left"
rmdir "$profile/Programas de prueba"
snapshot uninstalled
diff "$work/before.files" "$work/uninstalled.files" || fail "the uninstaller left files"
diff "$work/before.keys" "$work/uninstalled.keys" || fail "the uninstaller left registry values"
echo "installed into a folder of the profile, listed, removed without a trace"

# --- 2. The default folder; another program's .xyz; a user's file in the folder ---
run reg add 'HKCU\Software\Classes\.xyz' /ve /d Otro.Visor /f >/dev/null
snapshot before
run "$setup" /S || fail "the installer failed ($?)"
default=$profile/AppData/Local/Programs/Quillane
[ -f "$default/quillane.exe" ] || fail "not installed into %LOCALAPPDATA%\\Programs\\Quillane"
progid=$(run reg query 'HKCU\Software\Classes\.xyz' /ve | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
[ "$progid" = Quillane.XYZ ] || fail ".xyz is '$progid' after installing"
echo mine >"$default/mía.xyz"
snapshot installed
uninstall installed
[ "$(cd "$default" && find . -mindepth 1)" = "./mía.xyz" ] ||
    fail "the uninstaller should have left only the user's file: $(cd "$default" && find .)"
rm -r "$default"
snapshot uninstalled
diff "$work/before.files" "$work/uninstalled.files" || fail "the uninstaller left files"
diff "$work/before.keys" "$work/uninstalled.keys" || fail "the uninstaller did not give .xyz back"
run reg delete 'HKCU\Software\Classes\.xyz' /f >/dev/null
echo "installed per user by default; another program's .xyz and a user's file kept"

# --- 3. Windows 7 ---
cp "$setup" "$work/quillane-setup-win7.exe"
windows_version quillane-setup-win7.exe win7
status=0
run "$work/quillane-setup-win7.exe" /S || status=$?
# ERROR_OLD_WIN_VERSION (1150); Wine hands Linux its low byte.
[ $status -eq $((1150 % 256)) ] || fail "on Windows 7 the installer ended with $status, not 1150"
run reg query "$uninstall_key" >/dev/null 2>&1 && fail "on Windows 7 it installed"
[ ! -e "$default" ] || fail "on Windows 7 it installed files"
echo "refused on Windows 7"
