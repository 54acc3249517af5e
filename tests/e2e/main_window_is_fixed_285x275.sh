#!/bin/bash
# The main window's client area is 285 x 275 and cannot be resized; a screenshot shows it drawn.
# With E2E_SCREENSHOT set, the screenshot is also copied there.
source "$(dirname "$0")/lib.sh"
e2e_begin

app=$(new_app_dir app)
start_to_main_window "$app"

size=$(xwininfo -id "$MAIN_WID" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[[ $size == 285x275 ]] || fail "the main window's client area is $size, expected 285x275"
ok "the client area is 285x275"

hints=$(xprop -id "$MAIN_WID" WM_NORMAL_HINTS)
minimum=$(sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1x\2/p' <<<"$hints")
maximum=$(sed -n 's/.*maximum size: \([0-9]*\) by \([0-9]*\).*/\1x\2/p' <<<"$hints")
[[ $minimum == 285x275 && $maximum == 285x275 ]] ||
    fail "size hints minimum '$minimum', maximum '$maximum', expected both 285x275: $hints"
ok "the window manager is told its minimum and maximum size are both 285x275"

shot=$E2E_TMP/main-window.png
/usr/bin/import -window "$MAIN_WID" "$shot"
read -r width height colours < <(/usr/bin/identify -format '%w %h %k\n' "$shot")
[[ ${width}x$height == 285x275 ]] || fail "the screenshot is ${width}x$height, expected 285x275"
((colours > 16)) || fail "the screenshot holds only $colours colours: the window looks undrawn"
[[ -z ${E2E_SCREENSHOT:-} ]] || cp "$shot" "$E2E_SCREENSHOT"
ok "a screenshot of the main window is 285x275 and drawn ($colours colours)"
