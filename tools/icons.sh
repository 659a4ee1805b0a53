#!/usr/bin/env bash
# Renders the icon's PNG sizes from data/icons/quillmoor.svg into data/icons/png (committed, so a build
# needs no SVG renderer). Run after changing the SVG; needs rsvg-convert (librsvg2-bin, tools/deps-dev.sh).
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
mkdir -p png
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" quillmoor.svg -o "png/$size.png"
done
