#!/usr/bin/env bash
# compare_windows.sh WINDOWS_CONVERTER [LINUX_CONVERTER]
# Replays the seed corpora (and the public corpora when present) through the Windows
# converter under Wine, every file to PNG, one batch per folder: each file converts or
# fails with a message, never a crash or a hang. Given the Linux converter too, both
# convert the same files and must write the same PNG files byte for byte and print the
# same messages (line ends aside: Windows ends them with CR LF).
set -uo pipefail
windows=$1
linux=${2:-}
src=${QUILLANE_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
roots=("$src/picture_files/fuzz/corpus")
if [ -d "$src/../shared/corpora" ]; then
    roots+=("$(cd "$src/../shared/corpora" && pwd)")
else
    echo "the public corpora (shared/corpora) are absent: seeds only"
fi
if [ -z "$linux" ] || [ ! -x "$linux" ]; then
    echo "no Linux converter given: the Windows outputs are checked but not compared"
    linux=
fi

# batches NAMES...: prints the names one batch a line (tab-separated), so that no two in
# a batch write outputs whose names differ only in case: Windows' file system takes them
# for one file, Linux's for two (the corpora hold such pairs, "a.emf" beside "A.wmf").
batches() {
    printf '%s\n' "$@" | awk '{ stem = tolower($0); sub(/\.[^.]*$/, "", stem)
        n = ++seen[stem]; if (n > most) line[n] = $0; else line[n] = line[n] "\t" $0
        if (n > most) most = n }
        END { for (i = 1; i <= most; i++) print line[i] }'
}

failed=0 files=0 folders=0 metafiles_differ=0
while IFS= read -r dir; do
    mapfile -t all < <(cd "$dir" && find . -maxdepth 1 -type f -printf '%f\n' | sort)
    [ ${#all[@]} -gt 0 ] || continue
    folders=$((folders + 1)) files=$((files + ${#all[@]}))
    batch=0
    while IFS=$'\t' read -r -a names; do
        batch=$((batch + 1))
        key=$(echo "$dir" | md5sum | cut -c1-12)-$batch
        # Both write into the same folder (moved aside after each), so messages naming an
        # output read the same.
        out=$work/out/$key
        mkdir -p "$work/win" "$work/linux"
        (cd "$dir" && timeout 600 bash "$src/scripts/wine_run.sh" "$windows" --to png \
            --out-dir "$out" "${names[@]}") >"$work/win/$key.out" 2>"$work/win/$key.err"
        status=$?
        mv "$out" "$work/win/$key" 2>/dev/null || mkdir -p "$work/win/$key"
        if [ $status -gt 1 ]; then
            echo "$dir: the Windows converter ended with status $status" >&2
            cat "$work/win/$key.err" >&2
            failed=1
            continue
        fi
        [ -n "$linux" ] || continue
        (cd "$dir" && timeout 600 "$linux" --to png --out-dir "$out" "${names[@]}") \
            >"$work/linux/$key.out" 2>"$work/linux/$key.err"
        linux_status=$?
        mv "$out" "$work/linux/$key" 2>/dev/null || mkdir -p "$work/linux/$key"
        if [ $linux_status -ne $status ]; then
            echo "$dir: status $status on Windows, $linux_status on Linux" >&2
            failed=1
        fi
        # A batch reports failures in the order its workers meet them. Wine reports a
        # crash on standard error, so one shows here too.
        if ! diff <(tr -d '\r' <"$work/win/$key.err" | sort) <(sort "$work/linux/$key.err") >&2; then
            echo "$dir: the messages differ (< Windows, > Linux)" >&2
            failed=1
        fi
        # Every output byte for byte, but a metafile's: its text is drawn with the system's
        # fonts (Windows' font list under Wine, fontconfig on Linux), and its RGBA PNG goes
        # through Qt's PNG writer, whose bundled libpng filters differently from Debian's:
        # counted, not failed.
        for name in "${names[@]}"; do
            png=${name%.*}.png
            cmp -s "$work/win/$key/$png" "$work/linux/$key/$png" && continue
            [ -e "$work/win/$key/$png" ] || [ -e "$work/linux/$key/$png" ] || continue
            case "${name,,}" in
            *.wmf | *.emf) metafiles_differ=$((metafiles_differ + 1)) ;;
            *)
                echo "$dir/$name: the PNG outputs differ" >&2
                failed=1
                ;;
            esac
        done
    done < <(batches "${all[@]}")
done < <(find "${roots[@]}" -type f -printf '%h\n' | sort -u)

outputs=$(find "$work/win" -name '*.png' | wc -l)
echo "$files files in $folders folders replayed under Wine: $outputs PNG outputs"
[ -z "$linux" ] || echo "compared with Linux: raster outputs and all messages the same;" \
    "$metafiles_differ metafile outputs differ in bytes (fonts, PNG encoder)"
exit $failed
