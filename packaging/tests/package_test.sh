#!/usr/bin/env bash
# Installs the build into a scratch folder and packs it as a .deb, then checks what a
# Debian desktop would get: every file in place, the desktop entry, the XYZ file type and
# the AppStream data valid, the documentation as Debian's policy wants it, the
# thumbnailer's own command making a thumbnail, and a package whose dependencies are
# Debian packages, whose converter runs and whose bytes a second packing repeats; then,
# from the unpacked package, XYZ files read by a plain Qt program through the Qt image
# plugin and by GdkPixbuf's own thumbnailer through the loader, lintian without an error
# or warning, and both programs built hardened.
#   package_test.sh BUILD_DIR VERSION READ_WITH_QT SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
read_with_qt=$3
source=$(cd "$4" && pwd)

# Where this Debian's Qt looks for image plugins and GdkPixbuf for loaders.
qt_plugins=$(qmake6 -query QT_INSTALL_PLUGINS)
pixbuf_loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
query_loaders=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
qt_plugin=${qt_plugins#/usr/}/imageformats/libqxyz.so
pixbuf_loader=${pixbuf_loaders#/usr/}/libpixbufloader-xyz.so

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
    share/metainfo/org.quillane.quillane.metainfo.xml
    share/mime/packages/quillane-xyz.xml
    share/thumbnailers/quillane.thumbnailer
    share/icons/hicolor/scalable/apps/quillane.svg
    share/man/man1/quillane.1.gz
    share/man/man1/quillane-convert.1.gz
    share/doc/quillane/README.md.gz
    share/doc/quillane/copyright
    share/doc/quillane/changelog.gz
    "$qt_plugin"
    "$pixbuf_loader"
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

# --- documentation: README and changelog compressed as gzip -9n makes them (best
#     compression, no name or time inside), copyright plain, and no second copy of the
#     GPL: copyright points at the system's ---
begin
doc=$root/share/doc/quillane
for f in README.md changelog; do
    gz=$doc/$f.gz
    [ -f "$doc/$f" ] && fail "$f is installed uncompressed"
    # gzip's header: flags (no file name), a zero time, then 2 for its best compression.
    header=$(od -An -tx1 -N10 "$gz" 2>/dev/null | tr -d ' \n')
    [ "${header:6:10}" = 0000000000 ] && [ "${header:16:2}" = 02 ] ||
        fail "$f.gz is not as gzip -9n writes it (header $header)"
done
cmp -s <(zcat "$doc/README.md.gz") "$source/README.md" || fail "README.md.gz is not the README"
cmp -s <(zcat "$doc/changelog.gz") "$source/packaging/changelog" || fail "changelog.gz is not the changelog"
[ -e "$doc/LICENSE" ] && fail "the GPL's text is installed beside copyright"
licence=$(sed -n 's|.*"\(/usr/share/common-licenses/[^"]*\)".*|\1|p' "$doc/copyright")
[ "$licence" = /usr/share/common-licenses/GPL-3 ] || fail "copyright points at '$licence'"
[ -s "$licence" ] || fail "copyright points at $licence, which this system lacks"
done_if_ok "documentation"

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

# --- AppStream data: its id lower-case reverse DNS and its file named after it, its
#     launchable the installed menu entry, whose icon is installed; valid without even a
#     pedantic remark, where the validator is installed ---
begin
metainfo=$root/share/metainfo/org.quillane.quillane.metainfo.xml
id=$(sed -n 's|^ *<id>\([^<]*\)</id>|\1|p' "$metainfo")
[ "$id.metainfo.xml" = "$(basename "$metainfo")" ] || fail "AppStream id '$id' is not the file's name"
grep -Eq '^[a-z][a-z0-9_]*(\.[a-z][a-z0-9_-]*){2,}$' <<<"$id" || fail "AppStream id '$id' is not lower-case reverse DNS"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\([^<]*\)</launchable>.*|\1|p' "$metainfo")
[ -s "$root/share/applications/$launchable" ] || fail "the AppStream launchable '$launchable' is not installed"
icon=$(sed -n 's/^Icon=//p' "$root/share/applications/quillane.desktop")
[ -s "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the menu entry's icon '$icon' is not installed"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream data has no release $version"
# What software centres show beside the description.
for want in '<image type="source"[^>]*>https://[^<]*\.png</image>' '<developer_name>[^<]' \
    '<url type="homepage">https://'; do
    grep -Eq "$want" "$metainfo" || fail "the AppStream data lacks $want"
done
if command -v appstreamcli >/dev/null; then
    out=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
    ! grep -Eq '^[EWIP]:' <<<"$out" || fail "appstreamcli validate --pedantic: $out"
else
    echo "skip: appstreamcli not installed"
fi
done_if_ok "AppStream data $id"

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
# The time cpack should give every file, read before it packs: a commit made in this
# checkout while the test runs would otherwise look like a package that is not reproducible.
last_commit_time() {
    echo "${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null ||
        dpkg-parsechangelog -l "$source/packaging/changelog" -STimestamp)}"
}
epoch=$(last_commit_time)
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
    for lib in libqt6core6 libqt6gui6 libqt6widgets6 libspng0 libjpeg62-turbo zlib1g libc6 \
        libgdk-pixbuf-2.0-0 fonts-liberation2 qt6-translations-l10n; do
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
    zcat "$tmp/unpacked/usr/share/doc/quillane/changelog.gz" | head -1 | grep -q "^quillane ($version) " ||
        fail "the changelog's first entry is not version $version"
    done_if_ok "package $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"

    # --- reproducible: every file time in the package is the last commit's (or the
    #     caller's SOURCE_DATE_EPOCH), and packing again, a while later, gives the same
    #     bytes ---
    begin
    times=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time --utc | awk '{print $4 " " $5}' | sort -u)
    want=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
    [ "$times" = "$want" ] || fail "file times in the package are not $want: $(head -3 <<<"$times" | tr '\n' ' ')"
    sleep 1
    (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/again" >"$tmp/cpack.log" 2>&1) ||
        { cat "$tmp/cpack.log" >&2; fail "the second cpack failed"; }
    first=$(sha256sum <"$deb" | cut -d' ' -f1)
    second=$(sha256sum <"$tmp/again/$(basename "$deb")" | cut -d' ' -f1)
    [ "$(last_commit_time)" = "$epoch" ] ||
        fail "a commit was made in $source while the test ran; run it again"
    [ "$first" = "$second" ] || fail "two packings differ: $first, $second"
    done_if_ok "reproducible package (sha256 $first)"

    # --- lintian: no error and no warning (its informational tags are allowed) ---
    if out=$(lintian --fail-on error,warning "$deb" 2>&1); then
        echo "ok: lintian"
    else
        fail "lintian: $out"
    fi

    # --- hardening: the programs position independent, with immediate binding, read-only
    #     relocations, a stack protector and fortified functions; the modules bound at
    #     once with read-only relocations, and compiled with _FORTIFY_SOURCE. The modules
    #     hold no fortified call (hardening-check finds "only unprotected functions"): the
    #     compiler keeps a checked variant only where it knows the destination's size and
    #     cannot prove the call fits, and the modules' memcpy, memmove, memset and read
    #     write through pointers into buffers sized at run time (a QByteArray's, an
    #     image's, a stream's caller's). See cmake/DistributionFlags.cmake ---
    begin
    for module in xyz_qt_plugin.cpp xyz_pixbuf_loader.cpp; do
        python3 - "$build/compile_commands.json" "$module" <<'PY' || fail "$module is not compiled with _FORTIFY_SOURCE"
import json, sys
commands = [c["command"] for c in json.load(open(sys.argv[1])) if c["file"].endswith("/" + sys.argv[2])]
sys.exit(0 if commands and all("-D_FORTIFY_SOURCE=" in c for c in commands) else 1)
PY
    done
    for f in usr/bin/quillane usr/bin/quillane-convert "usr/$qt_plugin" "usr/$pixbuf_loader"; do
        elf=$tmp/unpacked/$f
        dynamic=$(readelf -d -W "$elf")
        grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$f is not bound at once (-z now)"
        readelf -l -W "$elf" | grep -q GNU_RELRO || fail "$f has no read-only relocations"
        ! readelf -S -W "$elf" | grep -q ' \.comment ' || fail "$f keeps the compiler's .comment"
        case $f in
        usr/bin/*)
            readelf -h "$elf" | grep -q 'Type: *DYN' || fail "$f is not position independent"
            symbols=$(readelf --dyn-syms -W "$elf")
            grep -q '__stack_chk_fail' <<<"$symbols" || fail "$f has no stack protector"
            grep -Eq '__[a-z0-9_]+_chk@' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" ||
                fail "$f calls no fortified function"
            ;;
        esac
    done
    done_if_ok "hardened programs and modules"

    # --- a plain Qt program reads XYZ through the packaged plugin, by extension and by
    #     signature, and a broken file fails with the program's own message ---
    begin
    want="xyz 300x120 ff0000 0000ff 00a000"
    qt_env=(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen
        QT_PLUGIN_PATH="$tmp/unpacked$qt_plugins")
    for input in picture.xyz picture-without-extension; do
        got=$("${qt_env[@]}" "$read_with_qt" "$tmp/$input" 2>&1) || true
        [ "$got" = "$want" ] || fail "Qt read $input as '$got', not '$want'"
    done
    # Cut inside the pixels: the file is shorter than its header announces.
    head -c $(($(stat -c %s "$tmp/picture.xyz") - 10)) "$tmp/picture.xyz" >"$tmp/broken.xyz"
    if got=$("${qt_env[@]}" "$read_with_qt" "$tmp/broken.xyz" 2>&1); then
        fail "Qt read a truncated XYZ file"
    else
        grep -q "Invalid XYZ file: defective file length\." <<<"$got" ||
            fail "Qt's failure on a truncated file lacks the program's message: $got"
    fi
    done_if_ok "Qt programs read XYZ through the plugin"

    # --- GdkPixbuf's own thumbnailer reads XYZ through the packaged loader, with a loader
    #     cache made as GdkPixbuf's trigger makes it. On Linux GdkPixbuf tells a file's
    #     format by GIO's content type, so the XYZ file type must be known too, as the
    #     package's is once shared-mime-info's trigger has run (here: the tree above) ---
    begin
    gdk_env=(env GDK_PIXBUF_MODULE_FILE="$tmp/loaders.cache" XDG_DATA_HOME="$tmp/none"
        XDG_DATA_DIRS="$root/share:/usr/share")
    cache=$tmp/loaders.cache
    "$query_loaders" "$pixbuf_loaders"/*.so "$tmp/unpacked/usr/$pixbuf_loader" >"$cache" 2>"$tmp/query.log" ||
        fail "gdk-pixbuf-query-loaders: $(cat "$tmp/query.log")"
    grep -q '"image/x-quillane-xyz"' "$cache" || fail "the loader cache lacks image/x-quillane-xyz"
    for input in picture.xyz picture-without-extension; do
        out=$tmp/gdk-$input.png
        "${gdk_env[@]}" gdk-pixbuf-thumbnailer -s 128 "$tmp/$input" "$out" 2>"$tmp/gdk.log" ||
            { fail "gdk-pixbuf-thumbnailer failed on $input: $(cat "$tmp/gdk.log")"; continue; }
        got=$("${qt_env[@]}" "$read_with_qt" "$out" 2>&1) || true
        [ "$got" = "png 128x51 ff0000 0000ff 00a000" ] || fail "GdkPixbuf's thumbnail of $input reads '$got'"
    done
    if "${gdk_env[@]}" gdk-pixbuf-thumbnailer -s 128 "$tmp/broken.xyz" "$tmp/gdk-broken.png" 2>"$tmp/gdk.log"; then
        fail "GdkPixbuf read a truncated XYZ file"
    else
        grep -q "Invalid XYZ file: defective file length\." "$tmp/gdk.log" ||
            fail "GdkPixbuf's failure on a truncated file lacks the program's message: $(cat "$tmp/gdk.log")"
    fi
    done_if_ok "GdkPixbuf reads XYZ through the loader"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
