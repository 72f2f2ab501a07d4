/*
 * Stores style properties as a compact map from property id to value. A writable style owns one
 * heap block with the values first and the one-byte ids behind them; adding or removing a property
 * builds a new block and frees the old one, while changing a value writes in place. A constant
 * style, marked by the count 255, points to a terminated list instead and is left alone by the
 * functions that modify styles. The generated setters and the padding and margin helpers all end
 * in lv_style_set_prop. A style must be initialised before its first use.
 */
#include "lv_style.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"

/* The configuration macro expands to the name of a font object, so the default font is chosen at
   build time and linked by that name. */
extern const lv_font_t LV_FONT_DEFAULT_NAME;

/* Short aliases that keep the table below to one readable line per property. */
#define INH LV_STYLE_PROP_FLAG_INHERITABLE
#define EXT LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE
#define LAY LV_STYLE_PROP_FLAG_LAYOUT_UPDATE
#define PLAY LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE
#define LYR LV_STYLE_PROP_FLAG_LAYER_UPDATE
#define TRF LV_STYLE_PROP_FLAG_TRANSFORM

/* Indexed by property id. Ids without an entry, such as LV_STYLE_BG_COLOR, are zero and therefore
   carry no flag. The highest flag is bit 5, so combinations fit in a byte. */
static const uint8_t prop_flags[LV_STYLE_NUM_BUILT_IN_PROPS] = {
    [LV_STYLE_WIDTH] = LAY,
    [LV_STYLE_HEIGHT] = LAY,
    [LV_STYLE_LENGTH] = 0,
    [LV_STYLE_MIN_WIDTH] = LAY,
    [LV_STYLE_MAX_WIDTH] = LAY,
    [LV_STYLE_MIN_HEIGHT] = LAY,
    [LV_STYLE_MAX_HEIGHT] = LAY,
    [LV_STYLE_X] = LAY,
    [LV_STYLE_Y] = LAY,
    [LV_STYLE_ALIGN] = LAY,
    [LV_STYLE_RADIUS] = 0,
    [LV_STYLE_PAD_TOP] = EXT | LAY,
    [LV_STYLE_PAD_BOTTOM] = EXT | LAY,
    [LV_STYLE_PAD_LEFT] = EXT | LAY,
    [LV_STYLE_PAD_RIGHT] = EXT | LAY,
    [LV_STYLE_PAD_ROW] = EXT | LAY,
    [LV_STYLE_PAD_COLUMN] = EXT | LAY,
    [LV_STYLE_LAYOUT] = LAY,
    [LV_STYLE_MARGIN_TOP] = EXT | LAY,
    [LV_STYLE_MARGIN_BOTTOM] = EXT | LAY,
    [LV_STYLE_MARGIN_LEFT] = EXT | LAY,
    [LV_STYLE_MARGIN_RIGHT] = EXT | LAY,
    [LV_STYLE_BASE_DIR] = INH | LAY,
    [LV_STYLE_BORDER_WIDTH] = LAY,
    [LV_STYLE_OUTLINE_WIDTH] = EXT,
    [LV_STYLE_OUTLINE_PAD] = EXT,
    [LV_STYLE_SHADOW_WIDTH] = EXT,
    [LV_STYLE_SHADOW_OFFSET_X] = EXT,
    [LV_STYLE_SHADOW_OFFSET_Y] = EXT,
    [LV_STYLE_SHADOW_SPREAD] = EXT,
    [LV_STYLE_LINE_WIDTH] = EXT,
    [LV_STYLE_ARC_WIDTH] = EXT,
    [LV_STYLE_TEXT_COLOR] = INH,
    [LV_STYLE_TEXT_OPA] = INH,
    [LV_STYLE_TEXT_FONT] = INH | LAY,
    [LV_STYLE_TEXT_LETTER_SPACE] = INH | LAY,
    [LV_STYLE_TEXT_LINE_SPACE] = INH | LAY,
    [LV_STYLE_TEXT_DECOR] = INH,
    [LV_STYLE_TEXT_ALIGN] = INH | LAY,
    [LV_STYLE_OPA_LAYERED] = LYR,
    [LV_STYLE_COLOR_FILTER_DSC] = INH,
    [LV_STYLE_COLOR_FILTER_OPA] = INH,
    [LV_STYLE_BLEND_MODE] = LYR,
    [LV_STYLE_TRANSFORM_WIDTH] = EXT,
    [LV_STYLE_TRANSFORM_HEIGHT] = EXT,
    [LV_STYLE_TRANSLATE_X] = LAY | PLAY,
    [LV_STYLE_TRANSLATE_Y] = LAY | PLAY,
    [LV_STYLE_TRANSFORM_SCALE_X] = EXT | LYR | TRF,
    [LV_STYLE_TRANSFORM_SCALE_Y] = EXT | LYR | TRF,
    [LV_STYLE_TRANSFORM_ROTATION] = EXT | LYR | TRF,
    [LV_STYLE_BITMAP_MASK_SRC] = LYR,
    [LV_STYLE_FLEX_FLOW] = LAY,
    [LV_STYLE_FLEX_MAIN_PLACE] = LAY,
    [LV_STYLE_FLEX_CROSS_PLACE] = LAY,
    [LV_STYLE_FLEX_TRACK_PLACE] = LAY,
    [LV_STYLE_FLEX_GROW] = LAY,
};

uint8_t lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag) {
    /* Must come before the range check, because LV_STYLE_PROP_ANY is 255 and would be rejected
       there. It stands for an unknown set of properties, so it matches whenever flag is not zero. */
    if(prop == LV_STYLE_PROP_ANY) return flag == LV_STYLE_PROP_FLAG_ALL ? 1 : (flag ? 1 : 0);
    if(prop >= LV_STYLE_NUM_BUILT_IN_PROPS) return 0;
    /* One shared bit is enough when flag combines several: LV_STYLE_X, which has only LAY, answers
       1 to LAY | LYR. */
    return (prop_flags[prop] & flag) ? 1 : 0;
}

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t v;
    /* Both members are cleared since they share storage but may differ in size; properties that
       the switch doesn't list keep this zero or null value. */
    v.ptr = NULL;
    v.num = 0;
    switch(prop) {
        case LV_STYLE_MAX_WIDTH:
        /* An unset maximum must not limit the size, whereas zero would shrink objects to nothing. */
        case LV_STYLE_MAX_HEIGHT: v.num = LV_COORD_MAX; break;
        case LV_STYLE_BG_COLOR: v.color = lv_color_white(); break;
        case LV_STYLE_BG_GRAD_STOP: v.num = 255; break;
        case LV_STYLE_BORDER_SIDE: v.num = LV_BORDER_SIDE_FULL; break;
        case LV_STYLE_TEXT_FONT: v.ptr = &LV_FONT_DEFAULT_NAME; break;
        case LV_STYLE_TRANSFORM_SCALE_X:
        case LV_STYLE_TRANSFORM_SCALE_Y: v.num = LV_SCALE_NONE; break;
        case LV_STYLE_BG_MAIN_OPA:
        case LV_STYLE_BG_GRAD_OPA:
        case LV_STYLE_BG_IMAGE_OPA:
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_OUTLINE_OPA:
        case LV_STYLE_SHADOW_OPA:
        case LV_STYLE_IMAGE_OPA:
        case LV_STYLE_LINE_OPA:
        case LV_STYLE_ARC_OPA:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_OPA:
        /* These opacities start out fully opaque. LV_STYLE_BG_OPA is absent on purpose of the
           lookup: it falls through to 0, so a background stays invisible until a style sets its
           opacity. */
        case LV_STYLE_OPA_LAYERED: v.num = LV_OPA_COVER; break;
        default: break;
    }
    return v;
}

/* Overwrites the fields without freeing, so a style that already owns a block must go through
   lv_style_reset instead, or the block is leaked. */
void lv_style_init(lv_style_t* style) { lv_memzero(style, sizeof(lv_style_t)); }

bool lv_style_is_const(const lv_style_t* style) { return style->prop_cnt == LV_STYLE_CONST_PROP_CNT; }

void lv_style_reset(lv_style_t* style) {
    /* The list of a constant style does not come from lv_malloc, so it must not reach lv_free. */
    if(lv_style_is_const(style)) return;
    lv_free(style->values_and_props);
    /* Leaves the style as lv_style_init does, ready to be filled again. */
    lv_memzero(style, sizeof(lv_style_t));
}

static lv_style_value_t* style_values(const lv_style_t* style) { return (lv_style_value_t*)style->values_and_props; }

/* The ids start right behind the values, so the result depends on prop_cnt matching the block.
   With 3 properties and 8-byte values they begin at byte 24. Not valid for constant styles, whose
   entries interleave id and value. */
static lv_style_prop_t* style_props(const lv_style_t* style) {
    return (lv_style_prop_t*)((uint8_t*)style->values_and_props + style->prop_cnt * sizeof(lv_style_value_t));
}

/* Writes *value only when the property is found, so a caller can fill in a fallback beforehand or
   test the result. */
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    if(style->values_and_props == NULL) return LV_STYLE_RES_NOT_FOUND;
    if(lv_style_is_const(style)) {
        const lv_style_const_prop_t* cp = (const lv_style_const_prop_t*)style->values_and_props;
        /* The count of a constant style is only a marker, so the LV_STYLE_PROP_INV entry alone
           ends the scan. If an id occurs twice, the first entry wins. */
        for(; cp->prop != LV_STYLE_PROP_INV; cp++) {
            if(cp->prop == prop) {
                *value = cp->value;
                return LV_STYLE_RES_FOUND;
            }
        }
        return LV_STYLE_RES_NOT_FOUND;
    }
    /* A clear bit proves that the property is absent and saves the scan. A set bit proves nothing,
       since neighbouring ids share it: LV_STYLE_WIDTH (1) and LV_STYLE_HEIGHT (2) are both in
       group 0. */
    if((style->has_group & (1u << lv_style_get_prop_group(prop))) == 0) return LV_STYLE_RES_NOT_FOUND;
    lv_style_prop_t* props = style_props(style);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(props[i] == prop) {
            *value = style_values(style)[i];
            return LV_STYLE_RES_FOUND;
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

/* Updates the property or appends it. Nothing is returned: a constant style, the id
   LV_STYLE_PROP_INV, a full style and a failed allocation all leave the style as it was. */
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    if(lv_style_is_const(style) || prop == LV_STYLE_PROP_INV) return;
    if(style->values_and_props) {
        lv_style_prop_t* props = style_props(style);
        for(uint32_t i = 0; i < style->prop_cnt; i++) {
            /* Replacing a match in place keeps ids unique, which the lookup and removal rely on,
               and needs no memory. */
            if(props[i] == prop) {
                style_values(style)[i] = value;
                return;
            }
        }
    }
    uint32_t cnt = style->prop_cnt + 1u;
    /* A count of 255 would turn the style into a constant one, so a writable style holds at most
       254 properties. */
    if(cnt >= LV_STYLE_CONST_PROP_CNT) return;
    size_t size = cnt * (sizeof(lv_style_value_t) + sizeof(lv_style_prop_t));
    uint8_t* buf = (uint8_t*)lv_malloc(size);
    if(buf == NULL) return;
    /* Values go first because they need the stricter alignment; the byte-sized ids can start
       anywhere. */
    lv_style_value_t* new_values = (lv_style_value_t*)buf;
    lv_style_prop_t* new_props = (lv_style_prop_t*)(buf + cnt * sizeof(lv_style_value_t));
    if(style->values_and_props) {
        /* The arrays are copied separately because the ids move. Going from 2 to 3 properties with
           8-byte values shifts them from byte 16 to byte 24. */
        lv_memcpy(new_values, style_values(style), style->prop_cnt * sizeof(lv_style_value_t));
        lv_memcpy(new_props, style_props(style), style->prop_cnt);
        lv_free(style->values_and_props);
    }
    new_values[cnt - 1] = value;
    new_props[cnt - 1] = prop;
    /* The fields change only after the copy, because style_values and style_props compute the old
       positions from them. */
    style->values_and_props = buf;
    style->prop_cnt = (uint8_t)cnt;
    style->has_group |= 1u << lv_style_get_prop_group(prop);
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    if(lv_style_is_const(style) || style->values_and_props == NULL) return false;
    lv_style_prop_t* props = style_props(style);
    uint32_t idx = style->prop_cnt;
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(props[i] == prop) idx = i;
    }
    /* idx still holds the count when no id matched. */
    if(idx == style->prop_cnt) return false;
    uint32_t cnt = style->prop_cnt - 1u;
    /* The last property takes the block with it, which restores the empty state: null pointer,
       count 0, no groups. */
    if(cnt == 0) {
        lv_free(style->values_and_props);
        style->values_and_props = NULL;
        style->prop_cnt = 0;
        style->has_group = 0;
        return true;
    }
    uint8_t* buf = (uint8_t*)lv_malloc(cnt * (sizeof(lv_style_value_t) + sizeof(lv_style_prop_t)));
    /* The allocation comes before the first change to the style, so on failure the property is
       still there and the style still valid. */
    if(buf == NULL) return false;
    lv_style_value_t* nv = (lv_style_value_t*)buf;
    lv_style_prop_t* np = (lv_style_prop_t*)(buf + cnt * sizeof(lv_style_value_t));
    uint32_t j = 0;
    /* The mask is rebuilt from the remaining ids. Clearing just the removed property's bit would
       hide others in its group: without LV_STYLE_PAD_TOP, LV_STYLE_PAD_LEFT still needs group 4. */
    style->has_group = 0;
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(i == idx) continue;
        nv[j] = style_values(style)[i];
        np[j] = props[i];
        style->has_group |= 1u << lv_style_get_prop_group(np[j]);
        j++;
    }
    lv_free(style->values_and_props);
    style->values_and_props = buf;
    style->prop_cnt = (uint8_t)cnt;
    return true;
}

/* A constant style is not empty by this test, whatever its list holds, as its count is 255. */
bool lv_style_is_empty(const lv_style_t* style) { return style->prop_cnt == 0; }

/* Selected by the field name of the property list: numeric types such as enums, bool and opacities
   are converted to the union's int32_t, while colours and pointers pass unchanged. */
#define LV_STYLE_CONV_num(x) ((int32_t)(x))
#define LV_STYLE_CONV_color(x) (x)
#define LV_STYLE_CONV_ptr(x) (x)
/* Clearing ptr first gives the bytes of the union that a smaller field doesn't cover a defined
   value. */
#define LV_STYLE_DEFINE_SETTER(name, id, type, field)      \
    void lv_style_set_##name(lv_style_t* style, type value) { \
        lv_style_value_t v;                                 \
        v.ptr = NULL;                                       \
        v.field = LV_STYLE_CONV_##field(value);             \
        lv_style_set_prop(style, id, v);                    \
    }
LV_STYLE_PROP_LIST(LV_STYLE_DEFINE_SETTER)

void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height) {
    /* On an empty style each new property costs its own allocation. If the second fails, the width
       stays set without the height. */
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}

/* Sets the four outer sides only; the gaps between rows and columns belong to
   lv_style_set_pad_gap. */
void lv_style_set_pad_all(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}

void lv_style_set_pad_hor(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}

void lv_style_set_pad_ver(lv_style_t* style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}

void lv_style_set_pad_gap(lv_style_t* style, int32_t value) {
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}

void lv_style_set_margin_all(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}

void lv_style_set_margin_hor(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}

void lv_style_set_margin_ver(lv_style_t* style, int32_t value) {
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
