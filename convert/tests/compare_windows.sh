#!/usr/bin/env bash
# compare_windows.sh WINDOWS_CONVERTER [LINUX_CONVERTER]
# Replays the seed corpora (and the public corpora when present) through the Windows
# converter under Wine, every file to PNG and to XYZ (reduced to 256 colours where it has
# more), one batch per folder: each file converts or fails with a message, never a crash
# or a hang. Given the Linux converter too, both convert the same files and must print
# the same messages (line ends aside: Windows ends them with CR LF) and write the same
# files byte for byte, but for metafiles, whose text each system draws with its own
# fonts: their PNG drawings are compared by compare_metafile_ink.py (the same pixels, or
# for text no ink missing and no letter drawn as a box), and their XYZ files must be the
# same where the drawings are. The files other than metafiles are converted twice more,
# through the palette options: to XYZ with one palette for the batch and the corner's
# colour see-through (--shared-palette --key corner), and to PNG onto a palette given
# (--palette, a JASC-PAL file); those outputs must be the same byte for byte too.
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

failed=0 files=0 folders=0 metafiles_text=0
# A palette an author would give: 32 entries, entry 0 the see-through magenta.
palette=$work/maker.pal
{
    printf 'JASC-PAL\r\n0100\r\n32\r\n255 0 255\r\n'
    for i in $(seq 1 31); do
        printf '%d %d %d\r\n' $((i * 97 % 256)) $((i * 53 % 256)) $((i * 29 % 256))
    done
} >"$palette"
ink=$src/convert/tests/compare_metafile_ink.py
/usr/bin/python3 -c "import PIL" 2>/dev/null || {
    echo "Python's PIL is missing (Debian's python3-pil): run scripts/setup.sh" >&2
    exit 1
}

# The runs of each batch: the kind written and the options, by run name.
run_kind() { case $1 in png | pngpal) echo png ;; *) echo xyz ;; esac; }
run_options() {
    case $1 in
    xyzshared) echo --shared-palette --key corner ;;
    pngpal) echo --palette "$palette" ;;
    esac
}

# convert SIDE RUN KEY NAMES...: one batch of NAMES (in the folder $dir) as RUN (png, xyz,
# xyzshared, pngpal) by the Windows converter (SIDE win) or the Linux one (SIDE linux), its
# outputs and messages under $work/SIDE/RUN-KEY; prints the exit status.
convert() {
    local side=$1 run=$2 key=$3
    local kind
    kind=$(run_kind "$run")
    shift 3
    local -a options
    read -r -a options <<<"$(run_options "$run")"
    # Both write into the same folder (moved aside after each), so messages naming an
    # output read the same.
    local out=$work/out/$key result=$work/$side/$run-$key
    mkdir -p "$work/$side"
    if [ "$side" = win ]; then
        (cd "$dir" && timeout 600 bash "$src/scripts/wine_run.sh" "$windows" --to "$kind" \
            "${options[@]}" --out-dir "$out" "$@") >"$result.out" 2>"$result.err"
    else
        (cd "$dir" && timeout 600 "$linux" --to "$kind" "${options[@]}" --out-dir "$out" "$@") \
            >"$result.out" 2>"$result.err"
    fi
    echo $?
    mv "$out" "$result" 2>/dev/null || mkdir -p "$result"
}
while IFS= read -r dir; do
    mapfile -t all < <(cd "$dir" && find . -maxdepth 1 -type f -printf '%f\n' | sort)
    [ ${#all[@]} -gt 0 ] || continue
    folders=$((folders + 1)) files=$((files + ${#all[@]}))
    batch=0
    while IFS=$'\t' read -r -a names; do
        batch=$((batch + 1))
        key=$(echo "$dir" | md5sum | cut -c1-12)-$batch
        # The palette runs leave metafiles out: their drawings may differ by fonts, and
        # a shared palette would carry that into every output of the batch.
        pictures=()
        for name in "${names[@]}"; do
            case "${name,,}" in *.wmf | *.emf) ;; *) pictures+=("$name") ;; esac
        done
        for run in png xyz xyzshared pngpal; do
            case $run in
            png | xyz) inputs=("${names[@]}") ;;
            *) inputs=("${pictures[@]}") ;;
            esac
            [ ${#inputs[@]} -gt 0 ] || continue
            status=$(convert win $run "$key" "${inputs[@]}")
            if [ "$status" -gt 1 ]; then
                echo "$dir: the Windows converter ended with status $status ($run)" >&2
                cat "$work/win/$run-$key.err" >&2
                failed=1
                continue
            fi
            [ -n "$linux" ] || continue
            linux_status=$(convert linux $run "$key" "${inputs[@]}")
            if [ "$linux_status" -ne "$status" ]; then
                echo "$dir: status $status on Windows, $linux_status on Linux ($run)" >&2
                failed=1
            fi
            # A batch reports failures in the order its workers meet them. Wine reports a
            # crash on standard error, so one shows here too.
            if ! diff <(tr -d '\r' <"$work/win/$run-$key.err" | sort) \
                <(sort "$work/linux/$run-$key.err") >&2; then
                echo "$dir: the messages differ, $run (< Windows, > Linux)" >&2
                failed=1
            fi
        done
        [ -n "$linux" ] || continue
        for name in "${names[@]}"; do
            stem=${name%.*}
            for run in png xyz xyzshared pngpal; do
                kind=$(run_kind $run)
                w=$work/win/$run-$key/$stem.$kind l=$work/linux/$run-$key/$stem.$kind
                [ -e "$w" ] || [ -e "$l" ] || continue
                if [ ! -e "$w" ] || [ ! -e "$l" ]; then
                    echo "$dir/$name: only one converter wrote $stem.$kind ($run)" >&2
                    failed=1
                    continue
                fi
                cmp -s "$w" "$l" && continue
                case "${name,,}:$run" in
                *.wmf:png | *.emf:png)
                    # Qt's PNG writer (a metafile's RGBA drawing) filters differently
                    # with the toolchain's libpng than with Debian's: pixels, not bytes.
                    if ! verdict=$(/usr/bin/python3 "$ink" "$dir/$name" "$l" "$w"); then
                        echo "$dir/$name: $verdict" >&2
                        failed=1
                    elif [ "$verdict" != "same pixels" ]; then
                        metafiles_text=$((metafiles_text + 1))
                    fi
                    ;;
                *.wmf:xyz | *.emf:xyz)
                    # Reduced from the drawing: the same wherever the drawings are.
                    if [ "$(/usr/bin/python3 "$ink" "$dir/$name" \
                        "$work/linux/png-$key/$stem.png" "$work/win/png-$key/$stem.png")" \
                        = "same pixels" ]; then
                        echo "$dir/$name: the XYZ outputs differ, the drawings do not" >&2
                        failed=1
                    fi
                    ;;
                *)
                    echo "$dir/$name: the $run outputs differ" >&2
                    failed=1
                    ;;
                esac
            done
        done
    done < <(batches "${all[@]}")
done < <(find "${roots[@]}" -type f -printf '%h\n' | sort -u)

outputs=$(find "$work/win" -name '*.png' -o -name '*.xyz' | wc -l)
echo "$files files in $folders folders replayed under Wine: $outputs PNG and XYZ outputs"
[ -z "$linux" ] || [ $failed -ne 0 ] || echo "compared with Linux: every output and" \
    "message the same, but $metafiles_text metafile drawings whose text differs within" \
    "bounds (fonts)"
exit $failed
