#!/usr/bin/env bash
# Renders the PNG sizes of the icon from quillane.svg. Run by hand after editing the
# drawing and commit the result; the build only installs the files. Needs rsvg-convert
# (Debian's librsvg2-bin) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" quillane.svg -o "tmp-$size.png"
    # No dates or comments in the file, so that a re-render of the same drawing is identical.
    convert "tmp-$size.png" -strip -define png:exclude-chunks=date,time "quillane-$size.png"
    rm "tmp-$size.png"
done
