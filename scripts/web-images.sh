#!/usr/bin/env bash
# Draws the pictures of the web pages (web/static/images) with ImageMagick.
# The pictures are kept in the repository; run this only to draw them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/web/static/images"
mkdir -p "$out"
convert=/usr/bin/convert
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
blue="#336699"
draw() { "$convert" "$@" -strip +dither -colors 32 "GIF:$out/$name.gif"; }

# The wordmark on the login header: white text on the header colour.
name=kestro-web98 draw -size 197x30 "xc:$blue" -font "$font" -pointsize 18 -fill white \
  -gravity west -annotate +8+0 "Kestro-Web" -fill "#FFCC33" -draw "polygon 170,8 186,15 170,22"
# Two people: heads and shoulders.
name=people draw -size 18x18 "xc:$blue" -fill "#FFCC33" -draw "circle 5,5 5,2" -draw "ellipse 5,16 4,5 180,360" \
  -fill white -draw "circle 12,6 12,3" -draw "ellipse 12,17 4,5 180,360"
name=kestro-web-people draw -size 240x40 "xc:$blue" -fill "#FFCC33" -draw "circle 14,13 14,6" \
  -draw "ellipse 14,38 10,13 180,360" -fill white -draw "circle 30,15 30,8" -draw "ellipse 30,40 10,13 180,360" \
  -font "$font" -pointsize 20 -gravity west -annotate +48+0 "Kestro-Web"
name=kestropeopleonwhite draw -size 240x60 xc:white -fill "$blue" -draw "circle 20,20 20,9" \
  -draw "ellipse 20,56 14,18 180,360" -fill "#CC9900" -draw "circle 44,23 44,12" -draw "ellipse 44,59 14,18 180,360" \
  -fill "$blue" -font "$font" -pointsize 24 -gravity west -annotate +68+0 "Kestro-Web"
# The tab pointer, on and off.
name=pointer draw -size 12x12 xc:white -fill "$blue" -draw "polygon 2,1 10,6 2,11"
name=pointernot draw -size 12x12 xc:white -fill "#C0C0C0" -draw "polygon 2,1 10,6 2,11"
# An error mark: a red circle with a white bar.
name=error draw -size 32x32 xc:white -fill "#CC0000" -draw "circle 16,16 16,2" -fill white \
  -draw "rectangle 14,7 18,19" -draw "rectangle 14,22 18,26"
# The list's markers (16 high) and small buttons.
name=discuss draw -size 16x16 xc:white -fill "$blue" -draw "roundrectangle 1,2 14,10 2,2" -draw "polygon 4,10 8,10 3,14"
name=clock draw -size 16x16 xc:white -fill white -stroke "#CC0000" -strokewidth 2 -draw "circle 8,8 8,2" \
  -strokewidth 1 -draw "line 8,8 8,4" -draw "line 8,8 11,8"
name=flag draw -size 16x16 xc:white -fill "#333333" -draw "rectangle 3,1 4,15" -fill "#CC0000" \
  -draw "polygon 5,2 14,5 5,8"
name=empty draw -size 16x16 xc:white -transparent white
name=clear draw -size 16x16 xc:white -stroke "#CC0000" -strokewidth 2 -draw "line 3,3 12,12" -draw "line 12,3 3,12"
name=date draw -size 16x16 xc:white -fill white -stroke "$blue" -draw "rectangle 1,2 14,14" -fill "$blue" \
  -draw "rectangle 1,2 14,5" -stroke none -fill "#333333" -draw "rectangle 4,8 5,9" -draw "rectangle 8,8 9,9" \
  -draw "rectangle 4,11 5,12" -draw "rectangle 8,11 9,12"
name=spin draw -size 12x20 xc:"#D4D0C8" -fill "#333333" -draw "polygon 2,8 6,3 10,8" -draw "polygon 2,12 6,17 10,12"
name=recset draw -size 16x16 xc:white -fill white -stroke "$blue" -draw "rectangle 1,2 14,13" \
  -draw "line 1,6 14,6" -draw "line 1,10 14,10"
name=filter draw -size 16x16 xc:white -fill "$blue" -draw "polygon 1,2 15,2 9,8 9,14 7,14 7,8"
name=sort draw -size 16x16 xc:white -fill "$blue" -draw "polygon 4,1 8,6 0,6" -draw "rectangle 3,6 5,14" \
  -fill "#CC9900" -draw "polygon 12,15 8,10 16,10" -draw "rectangle 11,2 13,10"
# The site's icon (web/static/favicon.ico): the two people on the header's
# blue, at 16 and 32 pixels.
icon=$(mktemp -d)
trap 'rm -rf "$icon"' EXIT
"$convert" -size 32x32 xc:none -fill "$blue" -draw "roundrectangle 0,0 31,31 5,5" \
  -fill "#FFCC33" -draw "circle 11,10 11,5" -draw "ellipse 11,30 8,11 180,360" \
  -fill white -draw "circle 21,12 21,7" -draw "ellipse 21,32 8,11 180,360" -strip "PNG32:$icon/32.png"
"$convert" "$icon/32.png" -resize 16x16 -strip "PNG32:$icon/16.png"
"$convert" "$icon/16.png" "$icon/32.png" "ICO:$root/web/static/favicon.ico"
ls -l "$out" "$root/web/static/favicon.ico"
