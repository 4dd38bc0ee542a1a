#!/usr/bin/env bash
# Draws the window's neutral pictures with ImageMagick. They are committed;
# run this again only to change them. The file names carry the resource
# numbers the code uses.
set -euo pipefail
cd "$(dirname "$0")"
strip=(-depth 8 -strip -define png:exclude-chunks=date,time)
# 10174: minor update, 256 px: a green disc with an upward arrow.
convert -size 256x256 xc:none -fill '#2e9d5b' -draw 'circle 128,128 128,8' \
  -fill white -draw 'polygon 128,48 200,128 156,128 156,204 100,204 100,128 56,128' "${strip[@]}" icon-10174.png
# 10172: major update, 128 px: a blue disc with a double arrow.
convert -size 128x128 xc:none -fill '#1f6fc5' -draw 'circle 64,64 64,4' \
  -fill white -draw 'polygon 64,18 100,52 78,52 78,60 50,60 50,52 28,52' \
  -draw 'polygon 64,58 100,92 78,92 78,110 50,110 50,92 28,92' "${strip[@]}" icon-10172.png
# 6199: the order button's icon, 32 px: an orange price tag.
convert -size 32x32 xc:none -fill '#e8891c' -draw 'polygon 2,16 12,4 30,4 30,28 12,28' \
  -fill white -draw 'circle 10,16 10,13' "${strip[@]}" icon-6199.png
# 2106: the promotion page button's icon, 32 px: a gift box.
convert -size 32x32 xc:none -fill '#c23b3b' -draw 'rectangle 3,12 28,29' -fill '#e05a5a' -draw 'rectangle 1,8 30,13' \
  -fill '#f2d14b' -draw 'rectangle 14,8 17,29' -draw 'ellipse 11,6 5,3 0,360' -draw 'ellipse 20,6 5,3 0,360' \
  "${strip[@]}" icon-2106.png
# 14500: the promotion button, black standing for transparent.
convert -size 57x18 xc:black -fill '#e8891c' -draw 'roundrectangle 1,1 55,16 6,6' -fill white \
  -draw 'polygon 9,12 14,5 19,12' -draw 'rectangle 24,6 48,11' "${strip[@]}" bitmap-14500.png
# 22224: the partner page's boxes, 227 x 96: three plain product boxes.
convert -size 227x96 xc:white \
  -fill '#3d6fb6' -draw 'rectangle 10,20 70,90' -fill '#5a8bd1' -draw 'polygon 10,20 22,8 82,8 70,20' -fill '#2c5592' -draw 'polygon 70,20 82,8 82,78 70,90' \
  -fill '#7ab500' -draw 'rectangle 84,14 144,90' -fill '#93cc24' -draw 'polygon 84,14 96,2 156,2 144,14' -fill '#5e8c00' -draw 'polygon 144,14 156,2 156,78 144,90' \
  -fill '#e8891c' -draw 'rectangle 158,24 206,90' -fill '#f2a54a' -draw 'polygon 158,24 170,12 218,12 206,24' -fill '#b86a12' -draw 'polygon 206,24 218,12 218,78 206,90' \
  -type TrueColor "${strip[@]}" bitmap-22224.png
# 22225: the promotion's fallback picture, 736 x 264: a calm banner.
convert -size 736x264 gradient:'#eaf2fb'-'#c9dcf2' \
  -fill '#1f6fc5' -draw 'circle 130,132 130,52' -fill white -draw 'polygon 130,82 176,132 148,132 148,180 112,180 112,132 84,132' \
  -fill '#9dbbe0' -draw 'roundrectangle 260,80 680,104 10,10' -draw 'roundrectangle 260,124 600,144 10,10' \
  -draw 'roundrectangle 260,164 640,184 10,10' -type TrueColor "${strip[@]}" bitmap-22225.png
