#!/bin/sh
# Draws the two pictures of the welcome note (ImageMagick). Run by hand; the PNGs are committed.
set -eu
cd "$(dirname "$0")"
F=DejaVu-Sans
FB=DejaVu-Sans-Bold

convert -size 600x200 xc:'#e4e4e7' \
  -fill white -stroke '#d4d4d8' -draw 'roundrectangle 40,14 560,186 10,10' \
  -stroke none -fill '#18181b' -font $F -pointsize 15 -draw "text 60,44 '> daily'" \
  -fill '#d4d4d8' -draw 'rectangle 41,58 559,58' \
  -fill '#71717a' -pointsize 11 -draw "text 60,78 'File'" \
  -fill '#e0e7ff' -draw 'roundrectangle 48,86 552,110 5,5' \
  -fill '#18181b' -pointsize 14 -draw "text 60,103 'Open daily note'" \
  -fill '#3f3f46' -draw "text 60,131 'New note'" -draw "text 60,159 'Open welcome note'" \
  -fill '#f4f4f5' -stroke '#d4d4d8' -draw 'roundrectangle 478,117 544,137 4,4' \
  -stroke none -fill '#52525b' -pointsize 12 -draw "text 489,132 'Ctrl+T'" \
  -depth 8 -strip -define png:compression-level=9 command-palette.png

convert -size 800x532 xc:white \
  -fill '#ececec' -draw 'rectangle 0,0 800,32' \
  -fill '#18181b' -font $FB -pointsize 13 -draw "text 370,21 'Quillory'" \
  -fill '#a1a1aa' -draw 'circle 778,16 783,16' \
  -fill '#f4f4f5' -draw 'rectangle 0,33 190,532' -fill '#e4e4e7' -draw 'rectangle 190,33 190,532' \
  -fill '#71717a' -font $FB -pointsize 11 -draw "text 16,58 'QUILLORY'" \
  -fill '#e0e7ff' -draw 'roundrectangle 8,68 182,90 4,4' \
  -fill '#18181b' -font $F -pointsize 13 -draw "text 20,84 'Welcome.md'" \
  -fill '#3f3f46' -draw "text 20,110 '2026-12-15.md'" -draw "text 20,136 'Ideas.md'" \
  -fill '#71717a' -draw "text 20,162 'attachments'" \
  -fill '#fafafa' -draw 'rectangle 191,33 800,64' -fill '#e4e4e7' -draw 'rectangle 191,64 800,64' \
  -fill white -stroke '#e4e4e7' -draw 'rectangle 200,38 330,64' -stroke none \
  -fill '#18181b' -pointsize 12 -draw "text 214,56 'Welcome.md'" \
  -font $FB -pointsize 26 -draw "text 240,118 'Welcome to Quillory'" \
  -fill '#d4d4d8' -draw 'roundrectangle 240,140 700,150 4,4' -draw 'roundrectangle 240,162 660,172 4,4' \
  -draw 'roundrectangle 240,184 520,194 4,4' \
  -fill '#18181b' -font $FB -pointsize 18 -draw "text 240,236 'Text formatting'" \
  -fill '#d4d4d8' -draw 'roundrectangle 240,256 690,266 4,4' -draw 'roundrectangle 240,278 610,288 4,4' \
  -fill none -stroke '#d4d4d8' -draw 'rectangle 240,310 640,400' -draw 'line 240,340 640,340' \
  -draw 'line 240,370 640,370' -draw 'line 440,310 440,400' -stroke none \
  -fill '#3f3f46' -font $F -pointsize 12 -draw "text 252,330 'You type'" -draw "text 452,330 'You get'" \
  -font DejaVu-Sans-Mono -draw "text 252,360 '**bold**'" -font $FB -draw "text 452,360 'bold'" \
  -font DejaVu-Sans-Mono -draw "text 252,390 '*italic*'" -font DejaVu-Sans-Oblique -draw "text 452,390 'italic'" \
  -fill '#d4d4d8' -draw 'roundrectangle 240,428 700,438 4,4' -draw 'roundrectangle 240,450 580,460 4,4' \
  -depth 8 -strip -define png:compression-level=9 window.png
