#!/usr/bin/env bash
# Installs the build into a scratch folder and packs it as a .deb, then checks what a
# Debian desktop would get: every file in place, the desktop entry, the XYZ file type and
# the AppStream data valid, the thumbnailer's own command making a thumbnail, and a
# package whose dependencies are Debian packages and whose converter runs.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Each part reports "ok" when it added no failure.
section_start=0
begin() { section_start=$failures; }
done_if_ok() { [ "$failures" -eq "$section_start" ] && echo "ok: $*" || true; }

# --- cmake --install under an unusual prefix, through DESTDIR ---
begin
prefix=/opt/quillane-test
DESTDIR="$tmp/root" cmake --install "$build" --prefix "$prefix" >/dev/null
root=$tmp/root$prefix
expected=(
    bin/quillane
    bin/quillane-convert
    share/applications/quillane.desktop
    share/metainfo/org.quillane.Quillane.metainfo.xml
    share/mime/packages/quillane-xyz.xml
    share/thumbnailers/quillane.thumbnailer
    share/icons/hicolor/scalable/apps/quillane.svg
    share/man/man1/quillane.1.gz
    share/man/man1/quillane-convert.1.gz
    share/doc/quillane/LICENSE
    share/doc/quillane/README.md
    share/doc/quillane/copyright
)
for size in 16 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/quillane.png")
done
for f in "${expected[@]}"; do
    [ -s "$root/$f" ] || fail "installed tree lacks $f"
done
for f in bin/quillane bin/quillane-convert; do
    [ -x "$root/$f" ] || fail "$f is not executable"
done
# The size a PNG's header announces, or "not a PNG".
png_size() {
    python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read(24)
print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8] == b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$1" 2>/dev/null ||
        echo "not readable"
}
for size in 16 24 32 48 64 128 256; do
    got=$(png_size "$root/share/icons/hicolor/${size}x${size}/apps/quillane.png")
    [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done
done_if_ok "installed tree under $prefix (${#expected[@]} files)"

# --- the desktop entry: no error, warning or hint ---
if out=$(desktop-file-validate "$root/share/applications/quillane.desktop" 2>&1) && [ -z "$out" ]; then
    echo "ok: desktop entry valid"
else
    fail "desktop-file-validate: $out"
fi

# --- manual pages: troff without warnings ---
for page in quillane quillane-convert; do
    if out=$(zcat "$root/share/man/man1/$page.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) &&
        [ -z "$out" ]; then
        echo "ok: man page $page.1"
    else
        fail "groff $page.1: $out"
    fi
done

# --- the XYZ file type: well formed, accepted by update-mime-database, found by its
#     extension and by its signature ---
begin
mime=$root/share/mime
type=image/x-quillane-xyz
xmllint --noout "$mime/packages/quillane-xyz.xml" || fail "MIME XML not well formed"
out=$(XDG_DATA_DIRS="$root/share" update-mime-database "$mime" 2>&1) || fail "update-mime-database: $out"
[ -z "$out" ] || fail "update-mime-database: $out"
[ -s "$mime/$type.xml" ] || fail "update-mime-database made no $type"
grep -q "^50:$type:\*\.xyz$" "$mime/globs2" || fail "globs2 lacks *.xyz for $type"
grep -aq "XYZ1" "$mime/magic" || fail "magic lacks the XYZ1 signature"
# gio asks the same database file managers use.
printf 'XYZ1\002\000\001\000' >"$tmp/no-extension"
if command -v gio >/dev/null; then
    got=$(XDG_DATA_HOME="$tmp/none" XDG_DATA_DIRS="$root/share" \
        gio info -a standard::content-type "$tmp/no-extension" 2>/dev/null |
        sed -n 's/^ *standard::content-type: //p' || true)
    [ "$got" = "$type" ] || fail "gio sees a file starting with XYZ1 as '$got', not $type"
fi
done_if_ok "MIME type $type"

# --- AppStream data, where the validator is installed ---
if command -v appstreamcli >/dev/null; then
    out=$(appstreamcli validate --no-net "$root/share/metainfo/org.quillane.Quillane.metainfo.xml" 2>&1) \
        && echo "ok: AppStream data valid" || fail "appstreamcli validate: $out"
    grep -q "<release version=\"$version\"" "$root/share/metainfo/org.quillane.Quillane.metainfo.xml" \
        || fail "the AppStream data has no release $version"
else
    echo "skip: appstreamcli not installed"
fi

# --- the thumbnailer, run as a file manager runs it ---
begin
# A 300 x 120 picture of three colours, made into an XYZ file by the installed converter.
python3 - "$tmp/picture.png" <<'PY'
import struct, sys, zlib
w, h = 300, 120
rows = b"".join(b"\0" + b"".join(bytes((255, 0, 0) if x < 100 else (0, 0, 255) if y < 60 else (0, 160, 0))
                                 for x in range(w)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
"$root/bin/quillane-convert" "$tmp/picture.png" "$tmp/picture.xyz" || fail "PNG to XYZ failed"
cp "$tmp/picture.xyz" "$tmp/picture-without-extension"
exec_line=$(sed -n 's/^Exec=//p' "$root/share/thumbnailers/quillane.thumbnailer")
for input in picture.xyz picture-without-extension; do
    for size in 128 256 512; do
        out=$tmp/thumb-$input-$size.png
        # %s, %i and %o stand for the size, the input and the output, as a desktop fills them;
        # the programs are found on PATH, as a desktop finds them.
        cmd=${exec_line//%s/$size}
        cmd=${cmd//%i/$tmp/$input}
        cmd=${cmd//%o/$out}
        PATH="$root/bin:$PATH" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $cmd \
            || { fail "thumbnailer failed on $input at $size"; continue; }
        got=$(png_size "$out")
        case $size in
        128) want=128x51 ;;
        256) want=256x102 ;;
        512) want=300x120 ;; # never enlarged
        esac
        [ "$got" = "$want" ] || fail "thumbnail of $input at $size is $got, not $want"
    done
done
done_if_ok "thumbnailer"

# --- the Debian package ---
begin
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) \
    || { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$tmp"/pkg/quillane_"$version"_*.deb)
if [ ! -f "${debs[0]}" ]; then
    fail "no quillane_${version}_<arch>.deb; cpack made: $(ls "$tmp/pkg")"
else
    deb=${debs[0]}
    arch=$(dpkg --print-architecture)
    [ "$(basename "$deb")" = "quillane_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for lib in libqt6core6 libqt6gui6 libqt6widgets6 libspng0 libjpeg62-turbo zlib1g libc6; do
        grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib"
    done
    # Every dependency must be a package this Debian knows (installed here, as the build
    # needed them), so apt can satisfy it on a fresh system.
    for name in $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends"); do
        dpkg-query -W "$name" >/dev/null 2>&1 || fail "dependency $name is no Debian package here"
    done
    for field in Package Version Architecture Maintainer Section Description; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
    done
    contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
    for f in "${expected[@]}"; do
        grep -qx "./usr/$f" <<<"$contents" || fail "the package lacks /usr/$f"
    done
    # Caches belong to shared-mime-info's trigger; a packaged one would clash with it.
    caches=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | grep '^\./usr/share/mime/' |
        grep -v '^\./usr/share/mime/packages/' || true)
    [ -z "$caches" ] || fail "the package holds MIME caches: $caches"
    # The packaged converter, unpacked as it would be installed, from no build folder.
    dpkg-deb -x "$deb" "$tmp/unpacked"
    got=$(env -u DISPLAY "$tmp/unpacked/usr/bin/quillane-convert" --version) || fail "packaged --version failed"
    [ "$got" = "quillane-convert $version" ] || fail "packaged --version printed '$got'"
    if file "$tmp/unpacked/usr/bin/quillane" | grep -q 'not stripped'; then
        fail "packaged binaries are not stripped"
    fi
    done_if_ok "package $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
