/* Bar widget. */
#include "lv_bar_private.h"
#include "../../core/lv_obj_private.h"
#include "../../core/lv_obj_draw.h"

#define MY_CLASS (&lv_bar_class)
/* Least thickness of the track in pixels, measured across the bar's direction. */
#define LV_BAR_SIZE_MIN 4

static void lv_bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_bar_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_bar_event(const lv_obj_class_t* class_p, lv_event_t* e);

/* instance_size reserves a whole lv_bar_t for each object, which the casts from lv_obj_t in this
   widget depend on. */
const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = lv_bar_constructor,
    .destructor_cb = lv_bar_destructor,
    .event_cb = lv_bar_event,
    .name = "lv_bar",
    .width_def = LV_DPI_DEF * 2,
    .height_def = LV_DPI_DEF / 10,
    .instance_size = sizeof(lv_bar_t),
};

/* Creation has two steps: the first allocates the object under its parent, the second runs the
   constructors from the base class down to the bar. */
lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(MY_CLASS, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

/* v runs from 0 to 256 and the shift by 8 divides by 256, so the last step lands exactly on
   anim_end. From 20 to 80 at v = 128 the value is 20 + (60 * 128 >> 8) = 50. The product is 64
   bits wide so that a large range does not overflow it. */
static void value_anim_cb(void* var, int32_t v) {
    lv_bar_anim_t* a = (lv_bar_anim_t*)var;
    lv_bar_t* bar = (lv_bar_t*)a->bar;
    a->anim_state = v;
    bar->cur_value = a->anim_start + (int32_t)(((int64_t)(a->anim_end - a->anim_start) * v) >> 8);
    lv_obj_invalidate(a->bar);
}

static void set_value(lv_obj_t* obj, int32_t* target, int32_t value, lv_anim_enable_t en, lv_bar_anim_t* anim) {
    uint32_t duration = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    /* value_anim_cb writes only cur_value, so another target is set at once, as it is with
       animation off or a zero duration. */
    if(en == LV_ANIM_OFF || duration == 0 || target != &((lv_bar_t*)obj)->cur_value) {
        /* A running animation would overwrite the new value on its next step. */
        lv_anim_delete(anim, NULL);
        *target = value;
        lv_obj_invalidate(obj);
        return;
    }
    anim->bar = obj;
    /* Starts from the value shown now, so a change made during an animation continues without a
       jump. */
    anim->anim_start = *target;
    anim->anim_end = value;
    lv_anim_t a;
    lv_anim_init(&a);
    /* The animation is keyed by the lv_bar_anim_t inside the bar, the same address the destructor
       uses to cancel it. */
    lv_anim_set_var(&a, anim);
    lv_anim_set_exec_cb(&a, value_anim_cb);
    lv_anim_set_values(&a, 0, 256);
    lv_anim_set_duration(&a, duration);
    lv_anim_start(&a);
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    lv_bar_t* bar = (lv_bar_t*)obj;
    value = LV_CLAMP(bar->min_value, value, bar->max_value);
    /* Matters in range mode, where the indicator may not end before its start. In the other modes
       start_value equals min_value, so the clamp above already covers it. */
    value = value < bar->start_value ? bar->start_value : value;
    if(bar->cur_value == value) return;
    set_value(obj, &bar->cur_value, value, anim, &bar->cur_value_anim);
}

void lv_bar_set_start_value(lv_obj_t* obj, int32_t start_value, lv_anim_enable_t anim) {
    lv_bar_t* bar = (lv_bar_t*)obj;
    /* Outside range mode start_value has to stay at min_value, so the call is ignored. */
    if(bar->mode != LV_BAR_MODE_RANGE) return;
    start_value = LV_CLAMP(bar->min_value, start_value, bar->max_value);
    /* Keeps start_value at or below cur_value: with a current value of 40, asking for 60 stores
       40. */
    if(start_value > bar->cur_value) start_value = bar->cur_value;
    if(bar->start_value == start_value) return;
    set_value(obj, &bar->start_value, start_value, anim, &bar->start_value_anim);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* bar = (lv_bar_t*)obj;
    /* A range given backwards is stored in ascending order with the direction kept apart: 100 to 0
       becomes min 0, max 100 and val_reversed true. The clamps and the drawing can then rely on
       min <= max. */
    bar->val_reversed = min > max;
    if(min > max) {
        int32_t t = min;
        min = max;
        max = t;
    }
    if(bar->min_value == min && bar->max_value == max) return;
    bar->max_value = max;
    bar->min_value = min;
    if(lv_bar_get_mode(obj) != LV_BAR_MODE_RANGE) bar->start_value = min;
    /* Values left outside the new range move to its nearest end: 80 becomes 50 when the range
       shrinks to 0..50. */
    bar->cur_value = LV_CLAMP(min, bar->cur_value, max);
    bar->start_value = LV_CLAMP(min, bar->start_value, max);
    lv_obj_invalidate(obj);
}

void lv_bar_set_mode(lv_obj_t* obj, lv_bar_mode_t mode) {
    lv_bar_t* bar = (lv_bar_t*)obj;
    bar->mode = mode;
    /* Drops a start value left over from range mode, which would otherwise still act as a lower
       limit in lv_bar_set_value. */
    if(mode != LV_BAR_MODE_RANGE) bar->start_value = bar->min_value;
    lv_obj_invalidate(obj);
}

/* Needs only a redraw, because the direction is worked out anew each time the bar is drawn. */
void lv_bar_set_orientation(lv_obj_t* obj, lv_bar_orientation_t orientation) {
    ((lv_bar_t*)obj)->orientation = orientation;
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) { return ((const lv_bar_t*)obj)->cur_value_anim.anim_end && lv_anim_get((void*)&((const lv_bar_t*)obj)->cur_value_anim, NULL) ? ((const lv_bar_t*)obj)->cur_value_anim.anim_end : ((const lv_bar_t*)obj)->cur_value; }

int32_t lv_bar_get_start_value(const lv_obj_t* obj) { return ((const lv_bar_t*)obj)->start_value; }

int32_t lv_bar_get_min_value(const lv_obj_t* obj) { return ((const lv_bar_t*)obj)->min_value; }

int32_t lv_bar_get_max_value(const lv_obj_t* obj) { return ((const lv_bar_t*)obj)->max_value; }

lv_bar_mode_t lv_bar_get_mode(lv_obj_t* obj) { return ((lv_bar_t*)obj)->mode; }

lv_bar_orientation_t lv_bar_get_orientation(lv_obj_t* obj) { return ((lv_bar_t*)obj)->orientation; }

/* The mode alone is not enough: zero has to lie strictly inside the range for the bar to grow both
   ways. */
bool lv_bar_is_symmetrical(lv_obj_t* obj) {
    lv_bar_t* bar = (lv_bar_t*)obj;
    return bar->mode == LV_BAR_MODE_SYMMETRICAL && bar->min_value < 0 && bar->max_value > 0 &&
           bar->start_value == bar->min_value;
}

static void lv_bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_bar_t* bar = (lv_bar_t*)obj;
    bar->min_value = 0;
    bar->max_value = 100;
    bar->start_value = 0;
    bar->cur_value = 0;
    bar->mode = LV_BAR_MODE_NORMAL;
    bar->orientation = LV_BAR_ORIENTATION_AUTO;
    /* A bar only displays a value, so it neither toggles on a click nor scrolls. */
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_bar_set_value(obj, 0, LV_ANIM_OFF);
}

static void lv_bar_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_bar_t* bar = (lv_bar_t*)obj;
    /* A NULL callback matches any animation on that variable. One left running would write into
       the bar after it is freed. */
    lv_anim_delete(&bar->cur_value_anim, NULL);
    lv_anim_delete(&bar->start_value_anim, NULL);
}

/* Turns the values into pixel offsets along the padded track, stores the resulting rectangle in
   indic_area and draws it as a fill followed by a border. */
static void draw_indic(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_bar_t* bar = (lv_bar_t*)obj;
    lv_layer_t* layer = lv_event_get_layer(e);
    lv_area_t bar_coords = obj->coords;
    int32_t barw = lv_area_get_width(&bar_coords), barh = lv_area_get_height(&bar_coords);
    int32_t range = bar->max_value - bar->min_value;
    /* Avoids a division by zero when min and max are equal. */
    if(range == 0) range = 1;
    /* In automatic orientation the longer side decides, and a square bar counts as horizontal. */
    bool hor = bar->orientation == LV_BAR_ORIENTATION_HORIZONTAL ||
               (bar->orientation == LV_BAR_ORIENTATION_AUTO && barw >= barh);
    int32_t bg_left = lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    int32_t bg_right = lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    int32_t bg_top = lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    int32_t bg_bottom = lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    lv_area_t track = bar_coords;
    track.x1 += bg_left;
    track.x2 -= bg_right;
    track.y1 += bg_top;
    track.y2 -= bg_bottom;
    /* Padding can leave the track too thin to see, so it is centred on the bar at the minimum
       thickness. With y1 = 10 and a height of 20 it covers rows 18 to 21. */
    if(hor && lv_area_get_height(&track) < LV_BAR_SIZE_MIN) {
        track.y1 = obj->coords.y1 + barh / 2 - LV_BAR_SIZE_MIN / 2;
        track.y2 = track.y1 + LV_BAR_SIZE_MIN - 1;
    } else if(!hor && lv_area_get_width(&track) < LV_BAR_SIZE_MIN) {
        track.x1 = obj->coords.x1 + barw / 2 - LV_BAR_SIZE_MIN / 2;
        track.x2 = track.x1 + LV_BAR_SIZE_MIN - 1;
    }
    /* Starting from the track keeps its extent across the bar; only the two ends along the bar
       change below. */
    lv_area_t indic = track;
    int32_t len = hor ? lv_area_get_width(&track) : lv_area_get_height(&track);
    int32_t start = bar->mode == LV_BAR_MODE_RANGE ? bar->start_value : bar->min_value;
    int32_t value = bar->cur_value;
    /* Here the indicator grows from zero, not from the minimum. For -30 in a range of -100..100 on
       200 pixels, start is -30 and value 0, which gives offsets 70 and 100: 30 pixels before the
       middle. */
    if(bar->mode == LV_BAR_MODE_SYMMETRICAL && bar->min_value < 0 && bar->max_value > 0) {
        start = value < 0 ? value : 0;
        value = value < 0 ? 0 : value;
    }
    /* a is the first pixel covered and b the one after the last, both counted from the minimum
       end. In range mode with 25 to 75 of 0..100 on 200 pixels they are 50 and 150. */
    int32_t a = (int32_t)(((int64_t)len * (start - bar->min_value)) / range);
    int32_t b = (int32_t)(((int64_t)len * (value - bar->min_value)) / range);
    /* Mirrors both ends within the track and swaps their roles so that a stays the lower one: 0
       and 50 of 200 become 150 and 200. */
    if(bar->val_reversed) {
        int32_t t = len - b;
        b = len - a;
        a = t;
    }
    if(hor) {
        indic.x2 = track.x1 + b - 1;
        indic.x1 = track.x1 + a;
    } else {
        /* Screen y grows downwards, so a vertical bar is measured up from the bottom edge. */
        indic.y1 = track.y2 - b + 1;
        indic.y2 = track.y2 - a;
    }
    /* Stored before the early return, so it is up to date even when nothing is drawn. */
    bar->indic_area = indic;
    int32_t indic_len = hor ? lv_area_get_width(&indic) : lv_area_get_height(&indic);
    /* Equal offsets give a length of 0, and a single pixel is left out as well. */
    if(indic_len <= 1) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    /* The fill is drawn apart from the rectangle because its gradient area must be the track, not
       the indicator. */
    if(dsc.bg_opa > LV_OPA_MIN) {
        lv_draw_fill_dsc_t fill;
        lv_draw_fill_dsc_init(&fill);
        fill.base = dsc.base;
        /* The base copied from the rectangle descriptor carries that descriptor's size, so it has
           to be set to the fill's own. */
        fill.base.dsc_size = sizeof(fill);
        fill.radius = dsc.radius;
        fill.opa = dsc.bg_opa;
        fill.color = dsc.bg_color;
        fill.grad = dsc.bg_grad;
        /* Gradients in other directions fall back to the plain background color. */
        if(fill.grad.dir != LV_GRAD_DIR_HOR && fill.grad.dir != LV_GRAD_DIR_VER) fill.grad.dir = LV_GRAD_DIR_NONE;
        /* a gradient spans the whole track and shows where the indicator is */
        fill.grad_area = track;
        lv_draw_fill(layer, &fill, &indic);
    }
    if(dsc.border_width > 0 && dsc.border_opa > LV_OPA_MIN) {
        /* The background is already painted; leaving it on would cover the fill with a gradient
           fitted to the indicator alone. */
        dsc.bg_opa = LV_OPA_TRANSP;
        lv_draw_rect(layer, &dsc, &indic);
    }
}

static void lv_bar_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    /* The base class handles the event first, so its background lies beneath the indicator. Any
       result but OK ends the handling, as the object may no longer exist. */
    if(lv_obj_event_base(MY_CLASS, e) != LV_RESULT_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if(code == LV_EVENT_REFR_EXT_DRAW_SIZE) {
        int32_t indic_size = lv_obj_calculate_ext_draw_size(obj, LV_PART_INDICATOR);
        /* Only negative padding counts, since it pushes the track outside the object. With left -6
           and top 2 pad is -6, and subtracting it asks for 6 more pixels of drawing space. */
        int32_t pad = LV_MIN(0, LV_MIN(lv_obj_get_style_pad_left(obj, 0), lv_obj_get_style_pad_top(obj, 0)));
        lv_event_set_ext_draw_size(e, indic_size - pad);
    } else if(code == LV_EVENT_DRAW_MAIN) {
        draw_indic(e);
    }
}
