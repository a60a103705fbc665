#!/usr/bin/env bash
# Renders the window and desktop icons from zembra.svg into this folder. The results are committed, so the build
# needs no converter: run this again after changing the drawing (it needs rsvg-convert and icotool, from the Debian
# packages librsvg2-bin and icoutils).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128; do
  rsvg-convert -w "$size" -h "$size" zembra.svg -o "${size}x${size}.png"
done
rsvg-convert -w 256 -h 256 zembra.svg -o 128x128@2x.png
# The 256-pixel image is stored as PNG inside the .ico, as the format allows from that size on.
icotool -c -o icon.ico 16x16.png 24x24.png 32x32.png 48x48.png -r 128x128@2x.png
