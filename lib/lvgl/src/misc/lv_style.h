/* Styles: property lists shared by objects, selectors, and the property ids. */
#ifndef LV_STYLE_H
#define LV_STYLE_H

#include "lv_types.h"
#include "lv_area.h"
#include "lv_color.h"
#include "lv_style_props.h"
#include "../layouts/flex/lv_flex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_STYLE_SENTINEL_VALUE 0xAABBCCDD
/* Also the largest value the 8-bit prop_cnt can hold, so a real count must stay below it to be
   told apart. */
#define LV_STYLE_CONST_PROP_CNT 255
#define LV_STYLE_PROP_FLAG_NONE (0)
/* One bit each, so a property can carry several. LV_STYLE_PROP_FLAG_ALL is the sum of the six, 1 +
   2 + 4 + 8 + 16 + 32 = 0x3F, and has to grow with any new flag; 8 bits is the limit set by
   lv_style_prop_has_flag. */
#define LV_STYLE_PROP_FLAG_INHERITABLE (1 << 0)
#define LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE (1 << 1)
#define LV_STYLE_PROP_FLAG_LAYOUT_UPDATE (1 << 2)
#define LV_STYLE_PROP_FLAG_PARENT_LAYOUT_UPDATE (1 << 3)
#define LV_STYLE_PROP_FLAG_LAYER_UPDATE (1 << 4)
#define LV_STYLE_PROP_FLAG_TRANSFORM (1 << 5)
#define LV_STYLE_PROP_FLAG_ALL (0x3F)

/* Scales are fixed point with 256 as 1.0: 128 halves and 512 doubles. */
#define LV_SCALE_NONE 256
#define LV_RADIUS_CIRCLE 0x7FFF

/* One byte, so every property id must fit in 0 to 255. */
typedef uint8_t lv_style_prop_t;
/* Packs the state in bits 0 to 15 and the part in bits 16 to 23. LV_PART_INDICATOR with
   LV_STATE_PRESSED is 0x020020. */
typedef uint32_t lv_style_selector_t;
/* States and parts are two enumerations: a selector `part | state` of enumerators needs a cast to
 * lv_style_selector_t in C++. */
typedef enum {
    /* States are single bits and can be combined: checked and pressed together is 0x0021. The
       default is the absence of any bit, so it cannot be tested with a mask. */
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    /* All 16 bits, including those without a name above. */
    LV_STATE_ANY = 0xFFFF,
} lv_state_enum_t;
typedef uint16_t lv_state_t;

/* Parts, unlike states, are numbers and not bits, so a selector holds exactly one. ORing
   LV_PART_SCROLLBAR and LV_PART_INDICATOR gives 0x030000, which is LV_PART_KNOB. */
typedef enum {
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    /* Further custom parts go up in steps of 0x010000; 0x0E0000 is the last one below LV_PART_ANY. */
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000,
} lv_part_enum_t;
typedef uint32_t lv_part_t;

typedef enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

/* Bits: underline and strikethrough together are 0x03. */
typedef enum {
    LV_TEXT_DECOR_NONE = 0x00,
    LV_TEXT_DECOR_UNDERLINE = 0x01,
    LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
} lv_text_decor_t;

typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    /* The four sides ORed together. LV_BORDER_SIDE_INTERNAL lies outside this mask and must be
       asked for separately. */
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

typedef enum {
    LV_GRAD_DIR_NONE,
    LV_GRAD_DIR_VER,
    LV_GRAD_DIR_HOR,
    LV_GRAD_DIR_LINEAR,
    LV_GRAD_DIR_RADIAL,
    LV_GRAD_DIR_CONICAL,
} lv_grad_dir_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    LV_BASE_DIR_LTR = 0x00,
    LV_BASE_DIR_RTL = 0x01,
    LV_BASE_DIR_AUTO = 0x02,
    LV_BASE_DIR_NEUTRAL = 0x20,
    LV_BASE_DIR_WEAK = 0x21,
} lv_base_dir_t;

typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
    LV_LAYOUT_GRID,
    LV_LAYOUT_LAST,
} lv_layout_t;

/* Carries no tag: the property id decides which member is valid, so a value must be read through
   the same member it was written through. */
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

/* The numbers matter beyond being unique: lv_style_get_prop_group puts ids that share prop / 4
   into one group, so the four paddings 16 to 19 all fall in group 4. Changing an id can move the
   property to another group. */
enum _lv_style_id_t {
    LV_STYLE_PROP_INV = 0,
    LV_STYLE_WIDTH = 1,
    LV_STYLE_HEIGHT = 2,
    LV_STYLE_LENGTH = 3,
    LV_STYLE_MIN_WIDTH = 4,
    LV_STYLE_MAX_WIDTH = 5,
    LV_STYLE_MIN_HEIGHT = 6,
    LV_STYLE_MAX_HEIGHT = 7,
    LV_STYLE_X = 8,
    LV_STYLE_Y = 9,
    LV_STYLE_ALIGN = 10,
    LV_STYLE_RADIUS = 12,
    LV_STYLE_RADIAL_OFFSET = 13,
    LV_STYLE_PAD_RADIAL = 14,
    LV_STYLE_PAD_TOP = 16,
    LV_STYLE_PAD_BOTTOM = 17,
    LV_STYLE_PAD_LEFT = 18,
    LV_STYLE_PAD_RIGHT = 19,
    LV_STYLE_PAD_ROW = 20,
    LV_STYLE_PAD_COLUMN = 21,
    LV_STYLE_LAYOUT = 22,
    LV_STYLE_MARGIN_TOP = 24,
    LV_STYLE_MARGIN_BOTTOM = 25,
    LV_STYLE_MARGIN_LEFT = 26,
    LV_STYLE_MARGIN_RIGHT = 27,
    LV_STYLE_BG_COLOR = 28,
    LV_STYLE_BG_OPA = 29,
    LV_STYLE_BG_GRAD_DIR = 32,
    LV_STYLE_BG_MAIN_STOP = 33,
    LV_STYLE_BG_GRAD_STOP = 34,
    LV_STYLE_BG_GRAD_COLOR = 35,
    LV_STYLE_BG_MAIN_OPA = 36,
    LV_STYLE_BG_GRAD_OPA = 37,
    LV_STYLE_BG_GRAD = 38,
    LV_STYLE_BASE_DIR = 39,
    LV_STYLE_BG_IMAGE_SRC = 40,
    LV_STYLE_BG_IMAGE_OPA = 41,
    LV_STYLE_BG_IMAGE_RECOLOR = 42,
    LV_STYLE_BG_IMAGE_RECOLOR_OPA = 43,
    LV_STYLE_BG_IMAGE_TILED = 44,
    LV_STYLE_CLIP_CORNER = 45,
    LV_STYLE_BORDER_WIDTH = 48,
    LV_STYLE_BORDER_COLOR = 49,
    LV_STYLE_BORDER_OPA = 50,
    LV_STYLE_BORDER_SIDE = 52,
    LV_STYLE_BORDER_POST = 53,
    LV_STYLE_OUTLINE_WIDTH = 56,
    LV_STYLE_OUTLINE_COLOR = 57,
    LV_STYLE_OUTLINE_OPA = 58,
    LV_STYLE_OUTLINE_PAD = 59,
    LV_STYLE_SHADOW_WIDTH = 60,
    LV_STYLE_SHADOW_COLOR = 61,
    LV_STYLE_SHADOW_OPA = 62,
    LV_STYLE_SHADOW_OFFSET_X = 64,
    LV_STYLE_SHADOW_OFFSET_Y = 65,
    LV_STYLE_SHADOW_SPREAD = 66,
    LV_STYLE_IMAGE_OPA = 68,
    LV_STYLE_IMAGE_RECOLOR = 69,
    LV_STYLE_IMAGE_RECOLOR_OPA = 70,
    LV_STYLE_LINE_WIDTH = 72,
    LV_STYLE_LINE_DASH_WIDTH = 73,
    LV_STYLE_LINE_DASH_GAP = 74,
    LV_STYLE_LINE_ROUNDED = 75,
    LV_STYLE_LINE_COLOR = 76,
    LV_STYLE_LINE_OPA = 77,
    LV_STYLE_ARC_WIDTH = 80,
    LV_STYLE_ARC_ROUNDED = 81,
    LV_STYLE_ARC_COLOR = 82,
    LV_STYLE_ARC_OPA = 83,
    LV_STYLE_ARC_IMAGE_SRC = 84,
    LV_STYLE_TEXT_COLOR = 88,
    LV_STYLE_TEXT_OPA = 89,
    LV_STYLE_TEXT_FONT = 90,
    LV_STYLE_TEXT_LETTER_SPACE = 91,
    LV_STYLE_TEXT_LINE_SPACE = 92,
    LV_STYLE_TEXT_DECOR = 93,
    LV_STYLE_TEXT_ALIGN = 94,
    LV_STYLE_TEXT_OUTLINE_STROKE_WIDTH = 95,
    LV_STYLE_OPA = 98,
    LV_STYLE_OPA_LAYERED = 99,
    LV_STYLE_COLOR_FILTER_DSC = 100,
    LV_STYLE_COLOR_FILTER_OPA = 101,
    LV_STYLE_ANIM = 102,
    LV_STYLE_ANIM_DURATION = 103,
    LV_STYLE_TRANSITION = 104,
    LV_STYLE_BLEND_MODE = 105,
    LV_STYLE_TRANSFORM_WIDTH = 106,
    LV_STYLE_TRANSFORM_HEIGHT = 107,
    LV_STYLE_TRANSLATE_X = 108,
    LV_STYLE_TRANSLATE_Y = 109,
    LV_STYLE_TRANSFORM_SCALE_X = 110,
    LV_STYLE_TRANSFORM_SCALE_Y = 111,
    LV_STYLE_TRANSFORM_ROTATION = 112,
    LV_STYLE_TRANSFORM_PIVOT_X = 113,
    LV_STYLE_TRANSFORM_PIVOT_Y = 114,
    LV_STYLE_TRANSFORM_SKEW_X = 115,
    LV_STYLE_TRANSFORM_SKEW_Y = 116,
    LV_STYLE_BITMAP_MASK_SRC = 117,
    LV_STYLE_ROTARY_SENSITIVITY = 118,
    LV_STYLE_TRANSLATE_RADIAL = 119,
    LV_STYLE_RECOLOR = 120,
    LV_STYLE_RECOLOR_OPA = 121,
    LV_STYLE_FLEX_FLOW = 122,
    LV_STYLE_FLEX_MAIN_PLACE = 123,
    LV_STYLE_FLEX_CROSS_PLACE = 124,
    LV_STYLE_FLEX_TRACK_PLACE = 125,
    LV_STYLE_FLEX_GROW = 126,
    LV_STYLE_LAST_BUILT_IN_PROP = 137,
    /* 138, a bound for tables indexed by id and not the number of names, since the ids have gaps. */
    LV_STYLE_NUM_BUILT_IN_PROPS = LV_STYLE_LAST_BUILT_IN_PROP + 1,
    /* Shares its value with LV_STYLE_PROP_CONST, so the two cannot be told apart by number and
       cannot both be labels of one switch. */
    LV_STYLE_PROP_ANY = 0xFF,
    LV_STYLE_PROP_CONST = 0xFF,
};

typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

struct _lv_style_t {
    void* values_and_props;
    /* 32 bits, matching the 32 group numbers that lv_style_get_prop_group can return. */
    uint32_t has_group;
    uint8_t prop_cnt;
};

/* Not found is 0, so a result can be used directly as a condition. */
typedef enum {
    LV_STYLE_RES_NOT_FOUND,
    LV_STYLE_RES_FOUND,
} lv_style_res_t;

void lv_style_init(lv_style_t* style);
void lv_style_reset(lv_style_t* style);
bool lv_style_is_const(const lv_style_t* style);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
/* The outcome is the return value; look at *value only after LV_STYLE_RES_FOUND. */
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
/* Default value of a property for objects where no style sets it. */
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
uint8_t lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag);
bool lv_style_is_empty(const lv_style_t* style);
/* Maps an id to a group from 0 to 31, four ids to a group: LV_STYLE_WIDTH (1) gives 0,
   LV_STYLE_BG_OPA (29) gives 7 and LV_STYLE_FLEX_FLOW (122) gives 30. */
static inline uint32_t lv_style_get_prop_group(lv_style_prop_t prop) {
    uint32_t group = prop >> 2;
    /* Ids from 124 up all share group 31; id 137 would otherwise give 34, too large a shift for a
       32-bit mask. */
    if(group > 30) group = 31;
    return group;
}
static inline lv_part_t lv_style_selector_get_part(lv_style_selector_t selector) {
    /* Keeps the part in its shifted place, so the result compares directly with the LV_PART_
       constants: 0x020020 gives 0x020000. */
    return selector & 0xFF0000;
}
static inline lv_state_t lv_style_selector_get_state(lv_style_selector_t selector) {
    /* The other half of the selector: 0x020020 gives 0x0020, LV_STATE_PRESSED. */
    return (lv_state_t)(selector & 0xFFFF);
}

/* Declares one typed setter for each entry of the property list, so a property added there gets
   its declaration here. An entry named width of type int32_t becomes
   lv_style_set_width(lv_style_t* style, int32_t value). The id and field arguments are not used in
   a declaration, but the macro must accept them because the list passes four. */
#define LV_STYLE_DECLARE_SETTER(name, id, type, field) void lv_style_set_##name(lv_style_t* style, type value);
LV_STYLE_PROP_LIST(LV_STYLE_DECLARE_SETTER)
#undef LV_STYLE_DECLARE_SETTER

void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height);
void lv_style_set_pad_all(lv_style_t* style, int32_t value);
/* Horizontal means left and right, vertical top and bottom, and gap the row and column spacing;
   the margin setters below follow the same naming. */
void lv_style_set_pad_hor(lv_style_t* style, int32_t value);
void lv_style_set_pad_ver(lv_style_t* style, int32_t value);
void lv_style_set_pad_gap(lv_style_t* style, int32_t value);
void lv_style_set_margin_all(lv_style_t* style, int32_t value);
void lv_style_set_margin_hor(lv_style_t* style, int32_t value);
void lv_style_set_margin_ver(lv_style_t* style, int32_t value);

#ifdef __cplusplus
}
#endif

#endif
