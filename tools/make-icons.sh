#!/bin/sh
# Draws the application icons into icons/: a rounded square in a violet-to-blue
# gradient with a white "V". Run from anywhere; needs ImageMagick's convert.
set -eu

out="$(cd "$(dirname "$0")/.." && pwd)/icons"
mkdir -p "$out"
master="$(mktemp --suffix=.png)"
trap 'rm -f "$master"' EXIT

# One 512 px master, drawn once and scaled down, so every size has the same shape.
convert -size 512x512 xc:none \
    \( -size 512x512 gradient:'#7c3aed-#2563eb' -distort SRT 45 \) \
    \( -size 512x512 xc:black -fill white -draw 'roundrectangle 16,16 495,495 112,112' \) \
    -delete 0 -alpha off -compose CopyOpacity -composite \
    -fill none -stroke white -strokewidth 64 -draw 'stroke-linecap round stroke-linejoin round
        polyline 152,152 256,368 360,152' \
    "$master"

# The window and tray take 32, 128 and 256 (128@2x); the desktop's icon theme
# takes the other usual sizes from icons/hicolor/.
mkdir -p "$out/hicolor"
for size in 16 24 32 48 64 128 256 512; do
    name="${size}x${size}.png"
    case "$size" in
        32|128) ;;
        256) name="128x128@2x.png" ;;
        *) name="hicolor/${size}x${size}.png" ;;
    esac
    convert "$master" -filter Lanczos -resize "${size}x${size}" -strip -depth 8 \
        -define png:color-type=6 "$out/$name"
done
