/* Styles on objects: the style list, local styles, the cascade and refreshing after changes. */
#include "lv_obj_private.h"
#include "../display/lv_display_private.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"

/* Keeps an array of style entries on each object and resolves property values from it. The array
   holds transition entries first, then local ones, then added ones, and lookups rely on that order
   because the earlier entry wins a tie. The functions that add, replace or remove entries or local
   properties edit the array and then go through one refresh routine, which decides what to redraw,
   lay out again or pass to children. Lookups run the other way: own entries first, then parents
   for inheritable properties, then class or property defaults. */
static bool style_refr = true;

/* The flag is shared by every object. Changes made while it is off still alter the style lists,
   but their refresh is dropped and not replayed when it is turned on again, so the caller has to
   trigger one afterwards. */
void lv_obj_enable_style_refresh(bool en) { style_refr = en; }

/* Walks the whole subtree depth first. Each child is invalidated before and after its style event,
   because a handler may change the area it covers and both the old and the new area need a redraw. */
static void refresh_children_style(lv_obj_t* obj) {
    uint32_t cnt = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        lv_obj_invalidate(child);
        lv_obj_send_event(child, LV_EVENT_STYLE_CHANGED, NULL);
        lv_obj_invalidate(child);
        refresh_children_style(child);
    }
}

/* Common end point of the style changes here. The flags of the property select the work, so a
   change with no layout or drawing-size effect can end as a plain redraw, while LV_STYLE_PROP_ANY
   stands for an unknown set of changes and forces the wider steps. */
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t selector, lv_style_prop_t prop) {
    if(!style_refr) return;
    /* Marks the area as it is before any size changes; the matching call further down marks the
       area after them. Without this first one, a shrinking object could leave old pixels behind. */
    lv_obj_invalidate(obj);
    lv_part_t part = lv_style_selector_get_part(selector);
    bool is_layout_refr = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE);
    bool is_ext_draw = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE);
    bool is_inheritable = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    bool is_layer_refr = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_LAYER_UPDATE);
    if(is_layout_refr) {
        /* A part other than main matters to the object's own layout only when its width or height
           follows its content. */
        if(part == LV_PART_ANY || part == LV_PART_MAIN || lv_obj_get_style_height(obj, 0) == LV_SIZE_CONTENT ||
           lv_obj_get_style_width(obj, 0) == LV_SIZE_CONTENT) {
            lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, NULL);
            lv_obj_mark_layout_as_dirty(obj);
        }
    }
    if((part == LV_PART_ANY || part == LV_PART_MAIN) && (prop == LV_STYLE_PROP_ANY || is_layout_refr)) {
        lv_obj_t* parent = lv_obj_get_parent(obj);
        /* The parent may place or size itself by this object, so its layout has to be redone too.
           Screens have no parent, hence the check. */
        if(parent) lv_obj_mark_layout_as_dirty(parent);
    }
    if((part == LV_PART_ANY || part == LV_PART_MAIN) && is_layer_refr) {
        lv_layer_type_t t = lv_obj_get_layer_type(obj);
        /* The layer type is cached in the special attributes. They are allocated only when there
           is a real layer type to store, but if they already exist the cache is written even for
           LV_LAYER_TYPE_NONE, so that an old value is cleared. */
        if(t != LV_LAYER_TYPE_NONE || obj->spec_attr) {
            lv_obj_allocate_spec_attr(obj);
            obj->spec_attr->layer_type = t;
        }
    }
    if(prop == LV_STYLE_PROP_ANY || is_ext_draw) lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
    /* Children can be affected only through inherited values. An inheritable property that changes
       neither layout nor drawing size needs no walk here, since redrawing this object's area is
       enough for it. */
    if(prop == LV_STYLE_PROP_ANY || (is_inheritable && (is_ext_draw || is_layout_refr))) {
        if(part != LV_PART_SCROLLBAR) refresh_children_style(obj);
    }
}

/* Local and transition styles are owned by the entry, so both their property storage and the style
   struct itself are freed. Added styles belong to the caller and are left alone. */
static void style_entry_release(lv_obj_style_t* entry) {
    if(entry->is_local || entry->is_trans) {
        lv_style_reset((lv_style_t*)entry->style);
        lv_free((void*)entry->style);
    }
}

/* Removes every entry that matches all three filters. LV_STATE_ANY, LV_PART_ANY and a NULL style
   act as wildcards; otherwise the match is exact, so asking for one state does not remove an entry
   for a combination that includes it. It does no refresh, which is left to the callers. */
static bool remove_style_core(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector,
                              lv_part_t* removed_part) {
    lv_state_t state = lv_style_selector_get_state(selector);
    lv_part_t part = lv_style_selector_get_part(selector);
    bool removed = false;
    uint32_t i = 0;
    while(i < obj->style_cnt) {
        lv_obj_style_t* e = &obj->styles[i];
        lv_state_t s = lv_style_selector_get_state(e->selector);
        lv_part_t p = lv_style_selector_get_part(e->selector);
        if((state != LV_STATE_ANY && s != state) || (part != LV_PART_ANY && p != part) ||
           (style != NULL && style != e->style)) {
            i++;
            continue;
        }
        style_entry_release(e);
        /* Closes the gap while keeping the order, which carries priority. The index is not
           advanced, because the next entry has just moved into this slot. */
        for(uint32_t j = i; j + 1 < obj->style_cnt; j++) obj->styles[j] = obj->styles[j + 1];
        obj->style_cnt--;
        removed = true;
    }
    /* An empty list is represented by a NULL pointer, and the next insertion allocates it afresh
       through lv_realloc. */
    if(obj->style_cnt == 0) {
        lv_free(obj->styles);
        obj->styles = NULL;
    }
    if(removed_part) *removed_part = part;
    return removed;
}

/* Only the pointer is stored, so the style must outlive its use on the object. The new entry goes
   behind transitions and locals but ahead of earlier added styles: adding B to [transition, local,
   A] gives [transition, local, B, A], so B wins over A for the same state. */
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    /* Drops an earlier entry with the same style and selector, so that adding it again moves it to
       the front of the added styles instead of listing it twice. */
    remove_style_core(obj, style, selector, NULL);
    uint32_t i;
    for(i = 0; i < obj->style_cnt; i++) {
        if(!obj->styles[i].is_trans && !obj->styles[i].is_local) break;
    }
    lv_obj_style_t* arr = (lv_obj_style_t*)lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t));
    if(arr == NULL) return;
    obj->styles = arr;
    /* Shifts from the end downwards so that no entry is overwritten before it has been copied. */
    for(uint32_t j = obj->style_cnt; j > i; j--) obj->styles[j] = obj->styles[j - 1];
    lv_memzero(&obj->styles[i], sizeof(lv_obj_style_t));
    obj->styles[i].style = style;
    obj->styles[i].selector = selector;
    obj->style_cnt++;
    lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
}

/* Swaps the pointer in place, so the priority of the entry is kept, which removing and adding
   again would not do. The selector has to be equal as a whole; wildcards are not expanded here. */
bool lv_obj_replace_style(lv_obj_t* obj, const lv_style_t* old_style, const lv_style_t* new_style,
                          lv_style_selector_t selector) {
    bool replaced = false;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].style == old_style && obj->styles[i].selector == selector) {
            obj->styles[i].style = new_style;
            replaced = true;
        }
    }
    if(replaced) lv_obj_refresh_style(obj, selector, LV_STYLE_PROP_ANY);
    return replaced;
}

void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    lv_part_t part;
    if(remove_style_core(obj, style, selector, &part)) lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style_all(lv_obj_t* obj) { lv_obj_remove_style(obj, NULL, LV_PART_ANY | LV_STATE_ANY); }

/* Takes the list apart without events, layout work or redraw, for callers that handle these
   themselves. */
void lv_obj_remove_style_all_no_refresh(lv_obj_t* obj) {
    remove_style_core(obj, NULL, LV_PART_ANY | LV_STATE_ANY, NULL);
}

/* One refresh per object is enough even if the style is attached several times, hence the break.
   The descent goes on whether or not this object matched, since a child may use the style on its
   own. */
static void report_style_change_core(const lv_style_t* style, lv_obj_t* obj) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(style == NULL || obj->styles[i].style == style) {
            lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
            break;
        }
    }
    uint32_t cnt = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < cnt; i++) report_style_change_core(style, obj->spec_attr->children[i]);
}

/* To be called after editing a shared style, because the objects using it are not told of the
   edit. It searches the screens of all displays; NULL refreshes every object that has at least one
   style entry. */
void lv_obj_report_style_change(lv_style_t* style) {
    for(lv_display_t* d = lv_display_get_next(NULL); d; d = lv_display_get_next(d)) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) report_style_change_core(style, d->screens[i]);
    }
}

/* Looks the property up in the object's own styles (no inheritance, no default). */
static lv_style_res_t get_prop_core(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* v) {
    lv_state_t state = obj->state;
    lv_state_t state_inv = (lv_state_t)~state;
    int32_t weight = -1;
    lv_style_value_t value_tmp;
    bool skip_trans = obj->skip_trans;
    uint32_t i;
    /* Transition entries sit at the front and the first one that holds the property ends the
       search, whatever state its selector names, so a running animation overrides the rest. With
       skip_trans set the loop still steps over them, leaving i at the first normal entry. */
    for(i = 0; i < obj->style_cnt && obj->styles[i].is_trans; i++) {
        if(skip_trans) continue;
        const lv_obj_style_t* e = &obj->styles[i];
        if(lv_style_selector_get_part(e->selector) != part) continue;
        if(lv_style_get_prop(e->style, prop, &value_tmp) == LV_STYLE_RES_FOUND) {
            *v = value_tmp;
            return LV_STYLE_RES_FOUND;
        }
    }
    for(; i < obj->style_cnt; i++) {
        const lv_obj_style_t* e = &obj->styles[i];
        if(lv_style_selector_get_part(e->selector) != part) continue;
        lv_state_t st = lv_style_selector_get_state(e->selector);
        /* An entry applies only if the object is in all the states it names. With object state
           0x30, entries for 0x10, 0x20 or 0x30 qualify, but 0x50 does not, because bit 0x40 is not
           set. */
        if((st & state_inv)) continue;
        /* The numeric state value is the priority. Equal values are skipped, so the earlier entry
           wins. For state 0x30, an entry for 0x10 sets the weight to 16, a later one for 0x20
           replaces it, and one for 0x30 is an exact match that nothing can beat, so it returns at
           once. The weight starts at -1 so that the default state, 0, can still win. */
        if((int32_t)st <= weight) continue;
        if(lv_style_get_prop(e->style, prop, &value_tmp) == LV_STYLE_RES_FOUND) {
            if(st == state) {
                *v = value_tmp;
                return LV_STYLE_RES_FOUND;
            }
            weight = st;
            *v = value_tmp;
        }
    }
    return weight >= 0 ? LV_STYLE_RES_FOUND : LV_STYLE_RES_NOT_FOUND;
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t value;
    bool inheritable = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    const lv_obj_t* o = obj;
    lv_part_t p = part;
    while(o) {
        if(get_prop_core(o, p, prop, &value) == LV_STYLE_RES_FOUND) return value;
        if(!inheritable) break;
        /* For an inheritable property, a part first falls back to the main part of the same
           object; from there on only the main parts of the ancestors are asked. */
        if(p != LV_PART_MAIN) {
            p = LV_PART_MAIN;
            continue;
        }
        o = o->parent;
    }
    /* Width and height have defaults per class. A value of 0 in a class counts as not set and the
       search moves on to its base class; if none sets one, the size is 0. */
    if(part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        const lv_obj_class_t* cls = obj->class_p;
        while(cls) {
            int32_t def = prop == LV_STYLE_WIDTH ? cls->width_def : cls->height_def;
            if(def != 0) {
                value.num = def;
                return value;
            }
            cls = cls->base_class;
        }
        value.num = 0;
        return value;
    }
    return lv_style_prop_get_default(prop);
}

bool lv_obj_has_style_prop(const lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop) {
    lv_style_value_t v;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].selector == selector && lv_style_get_prop(obj->styles[i].style, prop, &v)) return true;
    }
    return false;
}

/* Keeps one local style per selector: an existing one is reused, otherwise a new one is allocated
   and inserted after the transitions and the other locals, ahead of the added styles. Owned by the
   entry, it is freed when the entry is removed. */
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    lv_style_t* style = NULL;
    uint32_t i;
    for(i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local && obj->styles[i].selector == selector) {
            style = (lv_style_t*)obj->styles[i].style;
            break;
        }
    }
    if(style == NULL) {
        for(i = 0; i < obj->style_cnt; i++) {
            if(!obj->styles[i].is_trans && !obj->styles[i].is_local) break;
        }
        lv_obj_style_t* arr =
            (lv_obj_style_t*)lv_realloc(obj->styles, (obj->style_cnt + 1) * sizeof(lv_obj_style_t));
        if(arr == NULL) return;
        obj->styles = arr;
        for(uint32_t j = obj->style_cnt; j > i; j--) obj->styles[j] = obj->styles[j - 1];
        style = (lv_style_t*)lv_malloc(sizeof(lv_style_t));
        lv_style_init(style);
        lv_memzero(&obj->styles[i], sizeof(lv_obj_style_t));
        obj->styles[i].style = style;
        obj->styles[i].selector = selector;
        obj->styles[i].is_local = 1;
        obj->style_cnt++;
    }
    lv_style_set_prop(style, prop, value);
    lv_obj_refresh_style(obj, selector, prop);
}

lv_style_res_t lv_obj_get_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                           lv_style_selector_t selector) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local && obj->styles[i].selector == selector)
            return lv_style_get_prop(obj->styles[i].style, prop, value);
    }
    return LV_STYLE_RES_NOT_FOUND;
}

/* Only the property is removed. The local style stays in the list even if it is now empty, and can
   be reused by the next set call. A refresh is done only if the property was really there. */
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        if(obj->styles[i].is_local && obj->styles[i].selector == selector) {
            bool r = lv_style_remove_prop((lv_style_t*)obj->styles[i].style, prop);
            if(r) lv_obj_refresh_style(obj, selector, prop);
            return r;
        }
    }
    return false;
}


/* Multiplies the opacities up the parent chain: an object at about half opacity inside a parent at
   about half ends near a quarter. Nearly transparent at one level makes the result transparent at
   once, and nearly opaque levels are left out so that rounding does not dim the result. */
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part) {
    lv_opa_t opa_final = LV_OPA_COVER;
    while(obj) {
        lv_opa_t opa = lv_obj_get_style_opa(obj, part);
        if(opa <= LV_OPA_MIN) return LV_OPA_TRANSP;
        if(opa < LV_OPA_MAX) opa_final = (lv_opa_t)LV_OPA_MIX2(opa_final, opa);
        part = LV_PART_MAIN;
        obj = obj->parent;
    }
    return opa_final;
}

/* A state change: redraw, or refresh sizes when a property that affects the layout differs. */
void lv_obj_refresh_state_styles(lv_obj_t* obj, lv_state_t prev_state) {
    /* Keeps just the state bits that were switched on or off: from 0x10 to 0x30 leaves 0x20.
       Entries whose selector has none of these bits cannot start or stop applying. The object must
       already hold its new state here. */
    lv_state_t changed = (lv_state_t)(prev_state ^ obj->state);
    bool layout = false, ext = false, any = false;
    for(uint32_t i = 0; i < obj->style_cnt; i++) {
        lv_state_t st = lv_style_selector_get_state(obj->styles[i].selector);
        if((st & changed) == 0) continue;
        any = true;
        const lv_style_t* s = obj->styles[i].style;
        /* A constant style is not stored in the layout read below, so its properties are not
           examined and the larger refresh is chosen to be on the safe side. */
        if(lv_style_is_const(s)) {
            layout = true;
            continue;
        }
        /* One block holds all the values first and the property ids after them. With 3 properties
           and 4-byte values, the ids start at byte 12. */
        const lv_style_prop_t* props =
            (const lv_style_prop_t*)((const uint8_t*)s->values_and_props + s->prop_cnt * sizeof(lv_style_value_t));
        for(uint32_t k = 0; k < s->prop_cnt; k++) {
            if(lv_style_prop_has_flag(props[k], LV_STYLE_PROP_FLAG_LAYOUT_UPDATE)) layout = true;
            if(lv_style_prop_has_flag(props[k], LV_STYLE_PROP_FLAG_EXT_DRAW_UPDATE)) ext = true;
        }
    }
    if(!any) return;
    if(layout) {
        lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    } else {
        lv_obj_invalidate(obj);
        /* The first invalidation covers the old drawing area, the second the area after the extra
           draw size has been worked out again. */
        if(ext) {
            lv_obj_refresh_ext_draw_size(obj);
            lv_obj_invalidate(obj);
        }
    }
}

#define LV_OBJ_SET_CONV_num(x) ((int32_t)(x))
#define LV_OBJ_SET_CONV_color(x) (x)
#define LV_OBJ_SET_CONV_ptr(x) (x)
/* Generates one setter per property. The union is cleared through its pointer member first, so
   that writing a narrower field does not leave stray bytes. The field name also picks the
   conversion macro, so each field used in the list needs one. */
#define LV_OBJ_STYLE_DEFINE(name, id, type, field)                                          \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) { \
        lv_style_value_t v;                                                                 \
        v.ptr = NULL;                                                                       \
        v.field = LV_OBJ_SET_CONV_##field(value);                                           \
        lv_obj_set_local_style_prop(obj, id, v, selector);                                  \
    }
LV_STYLE_PROP_LIST(LV_OBJ_STYLE_DEFINE)

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}

void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}

void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}

void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}

void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}

void lv_obj_set_style_margin_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
}

void lv_obj_set_style_margin_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}

void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height, lv_style_selector_t selector) {
    lv_obj_set_style_width(obj, width, selector);
    lv_obj_set_style_height(obj, height, selector);
}

/* The border takes up space only on the sides set in the side mask. With a border width of 2 and a
   padding of 10, a side with the border has a space of 12 and one without it has 10. */
static int32_t border_space(const lv_obj_t* obj, lv_part_t part, lv_border_side_t side) {
    int32_t bw = lv_obj_get_style_border_width(obj, part);
    if(bw == 0) return 0;
    return (lv_obj_get_style_border_side(obj, part) & side) ? bw : 0;
}

int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_left(obj, part) + border_space(obj, part, LV_BORDER_SIDE_LEFT);
}

int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_right(obj, part) + border_space(obj, part, LV_BORDER_SIDE_RIGHT);
}

int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_top(obj, part) + border_space(obj, part, LV_BORDER_SIDE_TOP);
}

int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_bottom(obj, part) + border_space(obj, part, LV_BORDER_SIDE_BOTTOM);
}
