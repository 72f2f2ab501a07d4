/* The style properties: X(name, ID, C type, value field). Expanded into setters and getters. */
#ifndef LV_STYLE_PROPS_H
#define LV_STYLE_PROPS_H

/* One entry drives several expansions, so a property added here gets its prototype in lv_style.h
   and its setter in lv_style.c together. X(pad_top, LV_STYLE_PAD_TOP, int32_t, num) becomes
   lv_style_set_pad_top, which takes an int32_t and stores it in the num member. The field must be
   num, ptr or color, since it is pasted into the name of a conversion macro, and it must suit the
   C type. Ids without an entry, such as LV_STYLE_ARC_WIDTH, are set through lv_style_set_prop.
   Update flags and non-zero defaults are kept separately in lv_style.c. The last entry has no
   continuation backslash. */
#define LV_STYLE_PROP_LIST(X)                                   \
    X(width, LV_STYLE_WIDTH, int32_t, num)                      \
    X(height, LV_STYLE_HEIGHT, int32_t, num)                    \
    X(length, LV_STYLE_LENGTH, int32_t, num)                    \
    X(min_width, LV_STYLE_MIN_WIDTH, int32_t, num)              \
    X(max_width, LV_STYLE_MAX_WIDTH, int32_t, num)              \
    X(min_height, LV_STYLE_MIN_HEIGHT, int32_t, num)            \
    X(max_height, LV_STYLE_MAX_HEIGHT, int32_t, num)            \
    X(x, LV_STYLE_X, int32_t, num)                              \
    X(y, LV_STYLE_Y, int32_t, num)                              \
    X(align, LV_STYLE_ALIGN, lv_align_t, num)                   \
    X(radius, LV_STYLE_RADIUS, int32_t, num)                    \
    X(pad_top, LV_STYLE_PAD_TOP, int32_t, num)                  \
    X(pad_bottom, LV_STYLE_PAD_BOTTOM, int32_t, num)            \
    X(pad_left, LV_STYLE_PAD_LEFT, int32_t, num)                \
    X(pad_right, LV_STYLE_PAD_RIGHT, int32_t, num)              \
    X(pad_row, LV_STYLE_PAD_ROW, int32_t, num)                  \
    X(pad_column, LV_STYLE_PAD_COLUMN, int32_t, num)            \
    X(layout, LV_STYLE_LAYOUT, uint16_t, num)                   \
    X(margin_top, LV_STYLE_MARGIN_TOP, int32_t, num)            \
    X(margin_bottom, LV_STYLE_MARGIN_BOTTOM, int32_t, num)      \
    X(margin_left, LV_STYLE_MARGIN_LEFT, int32_t, num)          \
    X(margin_right, LV_STYLE_MARGIN_RIGHT, int32_t, num)        \
    X(bg_color, LV_STYLE_BG_COLOR, lv_color_t, color)           \
    X(bg_opa, LV_STYLE_BG_OPA, lv_opa_t, num)                   \
    X(bg_grad_dir, LV_STYLE_BG_GRAD_DIR, lv_grad_dir_t, num)    \
    X(bg_main_stop, LV_STYLE_BG_MAIN_STOP, int32_t, num)        \
    X(bg_grad_stop, LV_STYLE_BG_GRAD_STOP, int32_t, num)        \
    X(bg_grad_color, LV_STYLE_BG_GRAD_COLOR, lv_color_t, color) \
    X(bg_main_opa, LV_STYLE_BG_MAIN_OPA, lv_opa_t, num)         \
    X(bg_grad_opa, LV_STYLE_BG_GRAD_OPA, lv_opa_t, num)         \
    X(base_dir, LV_STYLE_BASE_DIR, lv_base_dir_t, num)          \
    X(bg_image_src, LV_STYLE_BG_IMAGE_SRC, const void*, ptr)    \
    X(bg_image_opa, LV_STYLE_BG_IMAGE_OPA, lv_opa_t, num)       \
    X(clip_corner, LV_STYLE_CLIP_CORNER, bool, num)             \
    X(border_width, LV_STYLE_BORDER_WIDTH, int32_t, num)        \
    X(border_color, LV_STYLE_BORDER_COLOR, lv_color_t, color)   \
    X(border_opa, LV_STYLE_BORDER_OPA, lv_opa_t, num)           \
    X(border_side, LV_STYLE_BORDER_SIDE, lv_border_side_t, num) \
    X(border_post, LV_STYLE_BORDER_POST, bool, num)             \
    X(outline_width, LV_STYLE_OUTLINE_WIDTH, int32_t, num)      \
    X(outline_color, LV_STYLE_OUTLINE_COLOR, lv_color_t, color) \
    X(outline_opa, LV_STYLE_OUTLINE_OPA, lv_opa_t, num)         \
    X(outline_pad, LV_STYLE_OUTLINE_PAD, int32_t, num)          \
    X(shadow_width, LV_STYLE_SHADOW_WIDTH, int32_t, num)        \
    X(shadow_opa, LV_STYLE_SHADOW_OPA, lv_opa_t, num)           \
    X(image_opa, LV_STYLE_IMAGE_OPA, lv_opa_t, num)             \
    X(image_recolor, LV_STYLE_IMAGE_RECOLOR, lv_color_t, color) \
    X(image_recolor_opa, LV_STYLE_IMAGE_RECOLOR_OPA, lv_opa_t, num) \
    X(line_width, LV_STYLE_LINE_WIDTH, int32_t, num)            \
    X(line_color, LV_STYLE_LINE_COLOR, lv_color_t, color)       \
    X(line_opa, LV_STYLE_LINE_OPA, lv_opa_t, num)               \
    X(text_color, LV_STYLE_TEXT_COLOR, lv_color_t, color)       \
    X(text_opa, LV_STYLE_TEXT_OPA, lv_opa_t, num)               \
    X(text_font, LV_STYLE_TEXT_FONT, const lv_font_t*, ptr)     \
    X(text_letter_space, LV_STYLE_TEXT_LETTER_SPACE, int32_t, num) \
    X(text_line_space, LV_STYLE_TEXT_LINE_SPACE, int32_t, num)  \
    X(text_decor, LV_STYLE_TEXT_DECOR, lv_text_decor_t, num)    \
    X(text_align, LV_STYLE_TEXT_ALIGN, lv_text_align_t, num)    \
    X(opa, LV_STYLE_OPA, lv_opa_t, num)                         \
    X(opa_layered, LV_STYLE_OPA_LAYERED, lv_opa_t, num)         \
    X(anim_duration, LV_STYLE_ANIM_DURATION, uint32_t, num)     \
    X(blend_mode, LV_STYLE_BLEND_MODE, lv_blend_mode_t, num)    \
    X(translate_x, LV_STYLE_TRANSLATE_X, int32_t, num)          \
    X(translate_y, LV_STYLE_TRANSLATE_Y, int32_t, num)          \
    X(transform_scale_x, LV_STYLE_TRANSFORM_SCALE_X, int32_t, num) \
    X(transform_scale_y, LV_STYLE_TRANSFORM_SCALE_Y, int32_t, num) \
    X(transform_rotation, LV_STYLE_TRANSFORM_ROTATION, int32_t, num) \
    X(recolor, LV_STYLE_RECOLOR, lv_color_t, color)             \
    X(recolor_opa, LV_STYLE_RECOLOR_OPA, lv_opa_t, num)         \
    X(flex_flow, LV_STYLE_FLEX_FLOW, lv_flex_flow_t, num)       \
    X(flex_main_place, LV_STYLE_FLEX_MAIN_PLACE, lv_flex_align_t, num) \
    X(flex_cross_place, LV_STYLE_FLEX_CROSS_PLACE, lv_flex_align_t, num) \
    X(flex_track_place, LV_STYLE_FLEX_TRACK_PLACE, lv_flex_align_t, num) \
    X(flex_grow, LV_STYLE_FLEX_GROW, uint8_t, num)

#endif
