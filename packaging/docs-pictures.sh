#!/usr/bin/env bash
# Draws the package's pictures in docs/ from a build (run by hand when the entry or the icon
# changes):
#
#   bash packaging/docs-pictures.sh [BUILD_DIR]       (default: build/)
#
#   docs/menu-entry.png   the menu entry as an English and a Chinese desktop list it: the 48 px
#                         icon, Name and Comment read from the desktop entry
#   docs/icon-set.png     the icon theme's icons, 16 to 256 px, on light and dark (skin-images)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
# shellcheck source=/dev/null
source "$build/packaging/release.env"
entry="$root/packaging/$QL_DESKTOP_ID.desktop"
icon="$build/packaging/icons/48x48/apps/$QL_DESKTOP_ID.png"
font="$(fc-match -f '%{file}' 'WenQuanYi Micro Hei')"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The value of a key of the entry, for a locale suffix such as "[zh_CN]" (or none).
value() {
    awk -v key="$1$2" 'index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' \
        "$entry"
}

# One menu as a desktop shows it in one language: a heading, then the entry's row.
menu() {
    local out="$1" heading="$2" locale="$3" name comment
    name="$(value Name "$locale")"
    comment="$(value Comment "$locale")"
    convert -size 520x112 xc:'#fafafa' -font "$font" \
        -fill '#5f6368' -pointsize 13 -annotate +16+24 "$heading" \
        -fill '#e8eef7' -draw 'roundrectangle 8,36 512,104 8,8' \
        "$icon" -geometry +20+46 -composite \
        -fill '#202124' -pointsize 17 -annotate +82+66 "$name" \
        -fill '#5f6368' -pointsize 13 -annotate +82+88 "$comment" \
        "$out"
}
menu "$work/en.png" "Internet  (LANG=en_US.UTF-8)" ""
menu "$work/zh.png" "互联网  (LANG=zh_CN.UTF-8)" "[zh_CN]"
convert "$work/en.png" "$work/zh.png" -background '#d0d4d9' -splice 0x1 -append \
    -bordercolor '#d0d4d9' -border 1 -strip "$root/docs/menu-entry.png"

"$build/tools/skin-images/skin-images" --hicolor "$work/icons" "$QL_DESKTOP_ID" \
    "$root/docs/icon-set.png" >/dev/null
echo "docs/menu-entry.png and docs/icon-set.png written"
