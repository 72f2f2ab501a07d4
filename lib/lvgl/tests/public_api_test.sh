#!/bin/sh
# The library's public headers offer what GUI code may use, and no more: code that needs the
# structures of themes, classes, timers, events or opened images, or the start-up calls of the
# library's modules, compiles only with lvgl_private.h; a selector of a part and a state needs a
# cast in C++.
# Usage: public_api_test.sh <c++ compiler> <include dir>...
set -u
cxx=$1
shift
incs=""
for d in "$@"; do incs="$incs -I$d"; done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# check <expected: ok|fails> <header> <statements>
check() {
    expect=$1 header=$2 body=$3
    printf '#include <%s>\nvoid probe() {\n%s\n}\n' "$header" "$body" >"$tmp/probe.cpp"
    # shellcheck disable=SC2086
    if "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only $incs "$tmp/probe.cpp" >"$tmp/log" 2>&1; then
        got=ok
    else
        got=fails
    fi
    if [ "$got" != "$expect" ]; then
        echo "expected '$expect', got '$got' with <$header>: $body"
        cat "$tmp/log"
        failures=$((failures + 1))
    fi
}

check ok lvgl.h 'const lv_font_t* f[] = {&lv_font_tiny5_8, &lv_font_tiny_6, &lv_font_ark_regular_10,
    &lv_font_ark_regular_20, &lv_font_ark_numerals_regular_10}; (void)f;'
check ok lvgl.h 'lv_style_selector_t s = lv_style_selector_t(LV_PART_MAIN) | LV_STATE_FOCUSED; (void)s;'
check ok lvgl.h 'lv_state_t s = LV_STATE_PRESSED | LV_STATE_FOCUSED; (void)s;'
check fails lvgl.h 'lv_style_selector_t s = LV_PART_MAIN | LV_STATE_FOCUSED; (void)s;'
check fails lvgl.h 'lv_theme_t* th = lv_theme_get_from_obj(nullptr); th->font_normal = nullptr;'
check ok lvgl_private.h 'lv_theme_t* th = lv_theme_get_from_obj(nullptr); th->font_normal = nullptr;'
check fails lvgl.h 'lv_obj_class_t* c = nullptr; c->name = "widget";'
check ok lvgl_private.h 'lv_obj_class_t* c = nullptr; c->name = "widget";'
check fails lvgl.h 'lv_image_decoder_dsc_t d; lv_image_decoder_open(&d, "/a.bin", nullptr); (void)d.decoded;'
check ok lvgl_private.h 'lv_image_decoder_dsc_t d; lv_image_decoder_open(&d, "/a.bin", nullptr); (void)d.decoded;'
check fails lvgl.h 'lv_timer_t* t = lv_timer_create(nullptr, 10, nullptr); t->period = 5;'
check ok lvgl_private.h 'lv_timer_t* t = lv_timer_create(nullptr, 10, nullptr); t->period = 5;'
check fails lvgl.h 'lv_event_t* e = nullptr; e->param = nullptr;'
check ok lvgl_private.h 'lv_event_t* e = nullptr; e->param = nullptr;'
check fails lvgl.h 'lv_fs_init();'
check ok lvgl_private.h 'lv_fs_init();'
check fails lvgl.h 'lv_image_decoder_init(0, 0);'
check fails lvgl.h 'lv_image_decoder_deinit();'
check ok lvgl_private.h 'lv_image_decoder_init(0, 0); lv_image_decoder_deinit();'
check fails lvgl_private.h 'lv_obj_get_style_count(nullptr);'
# What stays public: opening an image and reading it piece by piece through an opaque handle.
check ok lvgl.h 'lv_image_decoder_dsc_t* d = nullptr; lv_area_t full = {0, 0, 0, 0}, part = full;
    if(lv_image_decoder_get_area(d, &full, &part) == LV_RESULT_OK) lv_image_decoder_close(d);'

[ "$failures" -eq 0 ]
