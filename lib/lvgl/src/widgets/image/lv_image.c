/* Image widget. */
#include "lv_image_private.h"
#include "../../core/lv_obj_private.h"
#include "../../core/lv_obj_draw.h"
#include "../../stdlib/lv_mem.h"
#include "../../stdlib/lv_string.h"
#include "../../misc/lv_log.h"

/* Shows one picture inside an object and sizes the object to it. Setting a source reads its header
   through the image decoder and stores the pointer, pixel size and colour format; the self-size
   event reports that size to the layout, and the main draw event places the picture by inner
   alignment and offset and hands it to the layer. File paths and symbol strings are copied and
   owned here, while descriptors stay with the caller. The offset, alignment and blend setters
   store a value and invalidate the object, so drawing happens later from the stored state. */
#define MY_CLASS (&lv_image_class)

static void lv_image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
static void lv_image_event(const lv_obj_class_t* class_p, lv_event_t* e);

const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = lv_image_constructor,
    .destructor_cb = lv_image_destructor,
    .event_cb = lv_image_event,
    .name = "lv_image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(lv_image_t),
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(MY_CLASS, parent);
    /* Runs the constructors, base class first, on the memory allocated by the line above. */
    lv_obj_class_init_obj(obj);
    return obj;
}

/* Frees the source if it is a string copy owned by the widget and forgets it. It judges ownership
   by the stored src_type, so it must run before that field is set for a new source. Calling it
   twice is harmless, as the first call leaves the type UNKNOWN. */
static void release_src(lv_image_t* img) {
    if(img->src_type == LV_IMAGE_SRC_FILE || img->src_type == LV_IMAGE_SRC_SYMBOL) lv_free((void*)img->src);
    img->src = NULL;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = (lv_image_t*)obj;
    /* Marks the old area for redraw while the old size is still in place; the call at the end
       covers the new picture. */
    lv_obj_invalidate(obj);
    lv_image_src_t src_type = lv_image_src_get_type(src);
    /* NULL or an unrecognised source clears the widget: with a size of 0 x 0, content sizing
       collapses and the draw event skips the picture. */
    if(src == NULL || src_type == LV_IMAGE_SRC_UNKNOWN) {
        release_src(img);
        img->w = 0;
        img->h = 0;
        lv_obj_refresh_self_size(obj);
        return;
    }
    lv_image_header_t header;
    /* The header is read before anything is released, so a source that can't be decoded leaves the
       previous picture in place. */
    if(lv_image_decoder_get_info(src, &header) != LV_RESULT_OK) {
        LV_LOG_WARN("failed to get image info");
        return;
    }
    if(src_type == LV_IMAGE_SRC_FILE || src_type == LV_IMAGE_SRC_SYMBOL) {
        /* Passing back the pointer from lv_image_get_src keeps the existing copy; just the size
           and format are read again. */
        if(img->src != src) {
            char* copy = lv_strdup((const char*)src);
            /* The copy is made before the old source is released, so running out of memory also
               keeps the previous picture. */
            if(copy == NULL) return;
            release_src(img);
            img->src = copy;
        }
    } else {
        release_src(img);
        /* A descriptor is borrowed, not copied, so the caller must keep it alive for as long as
           the widget shows it. */
        img->src = src;
    }
    img->src_type = src_type;
    img->w = header.w;
    img->h = header.h;
    img->cf = header.cf;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

void lv_image_set_offset_x(lv_obj_t* obj, int32_t x) {
    ((lv_image_t*)obj)->offset.x = x;
    lv_obj_invalidate(obj);
}

void lv_image_set_offset_y(lv_obj_t* obj, int32_t y) {
    ((lv_image_t*)obj)->offset.y = y;
    lv_obj_invalidate(obj);
}

void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align) {
    ((lv_image_t*)obj)->align = align;
    lv_obj_invalidate(obj);
}

void lv_image_set_blend_mode(lv_obj_t* obj, lv_blend_mode_t blend_mode) {
    ((lv_image_t*)obj)->blend_mode = blend_mode;
    lv_obj_invalidate(obj);
}

void lv_image_set_antialias(lv_obj_t* obj, bool antialias) { ((lv_image_t*)obj)->antialias = antialias; }

const void* lv_image_get_src(lv_obj_t* obj) { return ((lv_image_t*)obj)->src; }

int32_t lv_image_get_offset_x(lv_obj_t* obj) { return ((lv_image_t*)obj)->offset.x; }

int32_t lv_image_get_offset_y(lv_obj_t* obj) { return ((lv_image_t*)obj)->offset.y; }

lv_image_align_t lv_image_get_inner_align(lv_obj_t* obj) { return (lv_image_align_t)((lv_image_t*)obj)->align; }

lv_blend_mode_t lv_image_get_blend_mode(lv_obj_t* obj) { return (lv_blend_mode_t)((lv_image_t*)obj)->blend_mode; }

int32_t lv_image_get_src_width(lv_obj_t* obj) { return ((lv_image_t*)obj)->w; }

int32_t lv_image_get_src_height(lv_obj_t* obj) { return ((lv_image_t*)obj)->h; }

static void lv_image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_image_t* img = (lv_image_t*)obj;
    img->src = NULL;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->cf = LV_COLOR_FORMAT_UNKNOWN;
    img->w = 0;
    img->h = 0;
    img->scale_x = LV_SCALE_NONE;
    img->scale_y = LV_SCALE_NONE;
    img->antialias = 1;
    img->align = LV_IMAGE_ALIGN_CENTER;
    img->blend_mode = LV_BLEND_MODE_NORMAL;
    /* Without this flag, presses are not taken by the picture by default. */
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

static void lv_image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    release_src((lv_image_t*)obj);
}

/* Top-left corner of the w x h picture inside the widget's outer coords for an inner alignment. */
static void image_area(lv_obj_t* obj, lv_image_t* img, lv_area_t* a) {
    /* Example for TOP_MID: a 100 px wide widget with a 40 px picture gives x = 50 - 20 = 30. A
       picture larger than the widget gives a negative x or y and sticks out on both sides when
       centred. */
    int32_t ow = lv_obj_get_width(obj), oh = lv_obj_get_height(obj);
    int32_t x = 0, y = 0;
    switch(img->align) {
        case LV_IMAGE_ALIGN_TOP_MID: x = ow / 2 - img->w / 2; break;
        case LV_IMAGE_ALIGN_TOP_RIGHT: x = ow - img->w; break;
        case LV_IMAGE_ALIGN_BOTTOM_LEFT: y = oh - img->h; break;
        case LV_IMAGE_ALIGN_BOTTOM_MID:
            x = ow / 2 - img->w / 2;
            y = oh - img->h;
            break;
        case LV_IMAGE_ALIGN_BOTTOM_RIGHT:
            x = ow - img->w;
            y = oh - img->h;
            break;
        case LV_IMAGE_ALIGN_LEFT_MID: y = oh / 2 - img->h / 2; break;
        case LV_IMAGE_ALIGN_RIGHT_MID:
            x = ow - img->w;
            y = oh / 2 - img->h / 2;
            break;
        case LV_IMAGE_ALIGN_TOP_LEFT:
        case LV_IMAGE_ALIGN_DEFAULT: break;
        /* LV_IMAGE_ALIGN_CENTER, the constructor's default, is handled here. */
        default:
            x = ow / 2 - img->w / 2;
            y = oh / 2 - img->h / 2;
            break;
    }
    a->x1 = obj->coords.x1 + x + img->offset.x;
    a->y1 = obj->coords.y1 + y + img->offset.y;
    /* Area ends are inclusive, hence the - 1: 40 px starting at 30 end at 69. */
    a->x2 = a->x1 + img->w - 1;
    a->y2 = a->y1 + img->h - 1;
}

static void lv_image_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    lv_event_code_t code = lv_event_get_code(e);
    /* The draw events call the base class in their own branches below, so it must not run here as
       well, or it would handle them twice. */
    if(code != LV_EVENT_DRAW_MAIN && code != LV_EVENT_DRAW_POST) {
        if(lv_obj_event_base(MY_CLASS, e) != LV_RESULT_OK) return;
    }
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_image_t* img = (lv_image_t*)obj;
    if(code == LV_EVENT_GET_SELF_SIZE) {
        lv_point_t* p = (lv_point_t*)lv_event_get_param(e);
        /* Keeps the larger of the size reported so far and the picture's size, so content sizing
           never gets smaller than the picture. */
        p->x = LV_MAX(p->x, img->w);
        p->y = LV_MAX(p->y, img->h);
    } else if(code == LV_EVENT_COVER_CHECK) {
        /* Tells the renderer that this widget doesn't hide what is behind it, so the background
           still gets drawn. */
        lv_event_set_cover_res(e, LV_COVER_RES_NOT_COVER);
    } else if(code == LV_EVENT_DRAW_MAIN) {
        /* The base class draws first so that its background ends up under the picture. */
        lv_obj_event_base(MY_CLASS, e);
        if(img->src == NULL || img->w <= 0 || img->h <= 0) return;
        lv_layer_t* layer = lv_event_get_layer(e);
        lv_draw_image_dsc_t dsc;
        lv_draw_image_dsc_init(&dsc);
        lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
        if(dsc.opa <= LV_OPA_MIN) return;
        dsc.src = img->src;
        /* A blend mode set on the widget wins; NORMAL means not set and leaves the one taken from
           the style. */
        dsc.blend_mode = img->blend_mode != LV_BLEND_MODE_NORMAL ? (lv_blend_mode_t)img->blend_mode : dsc.blend_mode;
        lv_area_t a;
        image_area(obj, img, &a);
        dsc.image_area = a;
        lv_area_t clip_ori = layer->_clip_area;
        lv_area_t clip;
        /* Limits drawing to the widget's own box, as an offset or a large picture can reach beyond
           it. With no overlap nothing is drawn. */
        if(lv_area_intersect(&clip, &clip_ori, &obj->coords)) {
            layer->_clip_area = clip;
            lv_draw_image(layer, &dsc, &a);
        }
        /* The layer is shared with the objects drawn after this one, so its clip area has to be
           put back. */
        layer->_clip_area = clip_ori;
    } else if(code == LV_EVENT_DRAW_POST) {
        lv_obj_event_base(MY_CLASS, e);
    }
}
