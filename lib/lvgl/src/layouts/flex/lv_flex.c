/* Flex layout: children in rows or columns with main, cross and track placement, gaps, grow and wrap. */
#include "lv_flex.h"
#include "../../core/lv_obj_private.h"
#include "../../stdlib/lv_mem.h"

/* Arranges a container's children in tracks and resizes the growing ones. The layout update reads
   the container's styles into this struct, then goes track by track: find_track_end measures a
   track and collects its growing items, and children_repos shares out the free space and moves the
   items. Unless tracks are placed at the start, a first pass measures them all to find the first
   cross position and the extra gap. Both passes rely on find_track_end splitting the children the
   same way. The setters only write styles and mark layouts dirty. */
typedef struct {
    lv_flex_align_t main_place;
    lv_flex_align_t cross_place;
    lv_flex_align_t track_place;
    uint8_t row : 1;
    uint8_t wrap : 1;
    uint8_t rev : 1;
} flex_t;

/* A growing item of the track being laid out. The limits are already in pixels; clamped means
   final_size was fixed at one of them, so the item no longer takes part in sharing the rest. */
typedef struct {
    lv_obj_t* item;
    int32_t min_size;
    int32_t max_size;
    int32_t final_size;
    uint32_t grow_value;
    uint32_t clamped : 1;
} grow_dsc_t;

/* Measurements of one track. track_fix_main_size holds the fixed items with their margins plus the
   item gaps, but not the sizes of growing items. grow_dsc is a heap array that the caller of
   find_track_end must free. The caller must also clear grow_dsc_calc, as find_track_end leaves it
   untouched. */
typedef struct {
    int32_t track_main_size;
    int32_t track_cross_size;
    int32_t track_fix_main_size;
    uint32_t item_cnt;
    grow_dsc_t* grow_dsc;
    uint32_t grow_item_cnt;
    uint32_t grow_dsc_calc : 1;
} track_t;

/* Selects the flex layout as well, so setting a flow is enough to turn it on. */
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_place, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

/* The parent shares out the space, so it is the parent's layout that must run again; without a
   parent only the style is stored. */
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}

/* Reads the current coordinates, so for a growing item this is the size left by the previous
   layout until children_repos resizes it. */
static inline int32_t item_main_size(lv_obj_t* item, bool row) {
    return row ? lv_area_get_width(&item->coords) : lv_area_get_height(&item->coords);
}

static inline int32_t item_cross_size(lv_obj_t* item, bool row) {
    return row ? lv_area_get_height(&item->coords) : lv_area_get_width(&item->coords);
}

static inline int32_t margin_main(lv_obj_t* item, bool row) {
    return row ? lv_obj_get_style_margin_left(item, 0) + lv_obj_get_style_margin_right(item, 0)
               : lv_obj_get_style_margin_top(item, 0) + lv_obj_get_style_margin_bottom(item, 0);
}

static inline int32_t margin_cross(lv_obj_t* item, bool row) {
    return row ? lv_obj_get_style_margin_top(item, 0) + lv_obj_get_style_margin_bottom(item, 0)
               : lv_obj_get_style_margin_left(item, 0) + lv_obj_get_style_margin_right(item, 0);
}

/* Steps the index first and then reads the child. At the end it returns null and leaves the index
   at -1 or at the child count, the two values that stop the track loops in lv_flex_layout_update. */
static lv_obj_t* get_next_item(lv_obj_t* cont, bool rev, int32_t* item_id) {
    if(rev) {
        (*item_id)--;
        if(*item_id >= 0) return cont->spec_attr->children[*item_id];
        return NULL;
    }
    (*item_id)++;
    if(*item_id < (int32_t)lv_obj_get_child_count(cont)) return cont->spec_attr->children[*item_id];
    return NULL;
}

/* Such children take no room and are not moved, but they keep their index, so the walks still step
   over them. */
static bool ignored(lv_obj_t* item) {
    return lv_obj_has_flag_any(item, LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
}

/* Measures the track that starts at item_start_id and returns the index of the first item of the
   next one. It may also clear wrap in the shared flex_t, which then holds for the following tracks
   too. */
static int32_t find_track_end(lv_obj_t* cont, flex_t* f, int32_t item_start_id, int32_t max_main_size,
                              int32_t item_gap, track_t* t) {
    int32_t w_set = lv_obj_get_style_width(cont, LV_PART_MAIN);
    int32_t h_set = lv_obj_get_style_height(cont, LV_PART_MAIN);
    if((f->row && w_set == LV_SIZE_CONTENT && !cont->w_layout) ||
       (!f->row && h_set == LV_SIZE_CONTENT && !cont->h_layout)) {
        /* A container sized by its content along the main axis has no fixed length to wrap at. If
           w_layout or h_layout is set, a parent layout has already given it a size, so wrapping
           stays on. */
        f->wrap = 0;
    }
    int32_t grow_min_size_sum = 0;
    t->track_main_size = 0;
    t->track_fix_main_size = 0;
    t->grow_item_cnt = 0;
    t->track_cross_size = 0;
    t->item_cnt = 0;
    t->grow_dsc = NULL;
    int32_t item_id = item_start_id;
    lv_obj_t* item = lv_obj_get_child(cont, item_id);
    while(item) {
        /* The flag is ignored on the track's first item; otherwise a flagged item would end its
           own track before being added. */
        if(item_id != item_start_id && lv_obj_has_flag(item, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) break;
        if(!ignored(item)) {
            uint8_t grow_value = lv_obj_get_style_flex_grow(item, LV_PART_MAIN);
            if(grow_value) {
                int32_t min = f->row ? lv_obj_get_style_min_width(item, 0) : lv_obj_get_style_min_height(item, 0);
                int32_t max = f->row ? lv_obj_get_style_max_width(item, 0) : lv_obj_get_style_max_height(item, 0);
                /* Percentage limits refer to the container's content size along the main axis. */
                if(LV_COORD_IS_PCT(min)) min = (max_main_size * LV_COORD_GET_PCT(min)) / 100;
                if(LV_COORD_IS_PCT(max)) max = (max_main_size * LV_COORD_GET_PCT(max)) / 100;
                int32_t req = min + (t->item_cnt ? item_gap : 0);
                /* A growing item is tested with its minimum, as its real size is not known yet.
                   With 200 available, 120 used, a gap of 10 and a minimum of 80, the need is 210,
                   so the item opens a new track. */
                if(f->wrap && t->track_fix_main_size + grow_min_size_sum + req > max_main_size) break;
                grow_min_size_sum += req;
                if(t->item_cnt) t->track_fix_main_size += item_gap;
                grow_dsc_t* nd =
                    (grow_dsc_t*)lv_realloc(t->grow_dsc, sizeof(grow_dsc_t) * (t->grow_item_cnt + 1));
                /* The old array is replaced only on success, so after a failed allocation the
                   entries collected so far remain usable and can still be freed. */
                if(nd) {
                    t->grow_dsc = nd;
                    grow_dsc_t* g = &t->grow_dsc[t->grow_item_cnt++];
                    g->item = item;
                    g->min_size = min;
                    g->max_size = max;
                    g->grow_value = grow_value;
                    g->clamped = 0;
                    g->final_size = 0;
                }
            } else {
                int32_t item_size = item_main_size(item, f->row) + margin_main(item, f->row);
                int32_t req = item_size + (t->item_cnt ? item_gap : 0);
                /* The item_cnt test lets an item wider than the container start a track of its
                   own. Otherwise, with 100 available, an item of 60, a gap of 10 and an item of 50
                   need 120, so the second one wraps. */
                if(f->wrap && t->track_fix_main_size + grow_min_size_sum + req > max_main_size && t->item_cnt) break;
                t->track_fix_main_size += req;
            }
            t->track_cross_size =
                LV_MAX(t->track_cross_size, item_cross_size(item, f->row) + margin_cross(item, f->row));
            t->item_cnt++;
        }
        item = get_next_item(cont, f->rev, &item_id);
        if(f->rev && item_id < 0) break;
    }
    /* Growing items are meant to use up the free space, so the track counts as full and the main
       placement has nothing left to distribute. */
    if(t->grow_item_cnt > 0) t->track_main_size = max_main_size;
    else t->track_main_size = t->track_fix_main_size;
    /* at least one item per track */
    if(item_id == item_start_id && item) {
        item_id += f->rev ? -1 : 1;
        t->track_cross_size = LV_MAX(t->track_cross_size, item_cross_size(item, f->row));
        t->item_cnt = 1;
    }
    return item_id;
}

/* Adds the placement offset to start_pos and yields the extra gap between items. content_size
   already includes the normal gaps, so the callers add this gap on top of them. The free space may
   be negative: centering 140 in 100 shifts the start by -20, which overflows equally on both
   sides. */
static void place_content(lv_flex_align_t place, int32_t max_size, int32_t content_size, int32_t item_cnt,
                          int32_t* start_pos, int32_t* gap) {
    /* One item has no neighbour to be spaced from, so it is centered. This also keeps a count of 0
       or 1 away from the divisions below. */
    if(item_cnt <= 1) {
        switch(place) {
            case LV_FLEX_ALIGN_SPACE_BETWEEN:
            case LV_FLEX_ALIGN_SPACE_AROUND:
            case LV_FLEX_ALIGN_SPACE_EVENLY: place = LV_FLEX_ALIGN_CENTER; break;
            default: break;
        }
    }
    switch(place) {
        case LV_FLEX_ALIGN_CENTER:
            *gap = 0;
            *start_pos += (max_size - content_size) / 2;
            break;
        case LV_FLEX_ALIGN_END:
            *gap = 0;
            *start_pos += max_size - content_size;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            /* With 300 available, 180 of content and 3 items, the two gaps get 60 each. */
            if(item_cnt > 1) *gap = (max_size - content_size) / (item_cnt - 1);
            break;
        /* Each item gets an equal share, half of it on either side: 120 free over 3 items gives a
           gap of 40 and a start of 20. The addition to gap relies on the callers passing 0. */
        case LV_FLEX_ALIGN_SPACE_AROUND:
            *gap += (max_size - content_size) / item_cnt;
            *start_pos += *gap / 2;
            break;
        /* The outer edges count as gaps as well: 120 free over 3 items gives 120 / 4 = 30
           everywhere. */
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            *gap = (max_size - content_size) / (item_cnt + 1);
            *start_pos += *gap;
            break;
        default: *gap = 0;
    }
}

/* Sizes the growing items of one track, then moves its items into place. abs_x and abs_y are the
   track's origin in absolute coordinates, and item_last_id is exclusive: it is the first item of
   the next track. */
static void children_repos(lv_obj_t* cont, flex_t* f, int32_t item_first_id, int32_t item_last_id, int32_t abs_x,
                           int32_t abs_y, int32_t max_main_size, int32_t item_gap, track_t* t) {
    bool row = f->row;
    /* grow sizes */
    if(t->grow_item_cnt && !t->grow_dsc_calc) {
        int32_t grow_max_size = t->track_main_size - t->track_fix_main_size;
        int32_t grow_value_sum = 0;
        for(uint32_t i = 0; i < t->grow_item_cnt; i++) grow_value_sum += (int32_t)t->grow_dsc[i].grow_value;
        int32_t grow_max_size_ori = grow_max_size, grow_value_sum_ori = grow_value_sum;
        bool rerun;
        /* Shares the space by grow value and starts over whenever an item hits a limit. With 300
           to share, grow values 1 and 2 first get 100 and 200; if the second may be at most 150,
           it is fixed there and the next pass gives the first the remaining 150. Each restart
           fixes one more item, so the loop ends. */
        do {
            rerun = false;
            grow_max_size = grow_max_size_ori;
            grow_value_sum = grow_value_sum_ori;
            for(uint32_t i = 0; i < t->grow_item_cnt; i++) {
                grow_dsc_t* g = &t->grow_dsc[i];
                if(g->clamped) {
                    grow_max_size -= g->final_size;
                    grow_value_sum -= (int32_t)g->grow_value;
                }
            }
            for(uint32_t i = 0; i < t->grow_item_cnt; i++) {
                grow_dsc_t* g = &t->grow_dsc[i];
                if(g->clamped) continue;
                int32_t size = 0;
                if(grow_value_sum != 0) {
                    int32_t unit = grow_max_size / grow_value_sum;
                    size = unit * (int32_t)g->grow_value;
                }
                int32_t clamped = LV_CLAMP(g->min_size, size, g->max_size);
                g->final_size = clamped;
                if(clamped != size) {
                    g->clamped = 1;
                    rerun = true;
                    break;
                }
                /* Taking each item out of both totals passes the rounding remainder on: 100 split
                   over three equal items becomes 33, 33 and 34. */
                grow_value_sum -= (int32_t)g->grow_value;
                grow_max_size -= size;
            }
        } while(rerun);
        t->grow_dsc_calc = 1;
    }
    int32_t main_pos = 0;
    int32_t place_gap = 0;
    place_content(f->main_place, max_main_size, t->track_main_size, (int32_t)t->item_cnt, &main_pos, &place_gap);
    bool rtl = row && lv_obj_get_style_base_dir(cont, LV_PART_MAIN) == LV_BASE_DIR_RTL;
    if(rtl) main_pos += lv_obj_get_content_width(cont);
    int32_t item_id = item_first_id;
    lv_obj_t* item = lv_obj_get_child(cont, item_id);
    while(item && item_id != item_last_id) {
        /* The index must advance here too, or the loop would stay on this child. */
        if(ignored(item)) {
            item = get_next_item(cont, f->rev, &item_id);
            continue;
        }
        int32_t grow_size = lv_obj_get_style_flex_grow(item, LV_PART_MAIN);
        if(grow_size) {
            int32_t s = 0;
            for(uint32_t i = 0; i < t->grow_item_cnt; i++) {
                if(t->grow_dsc[i].item == item) {
                    s = t->grow_dsc[i].final_size;
                    break;
                }
            }
            /* Records that this layout decided the size. If the item is itself a flex container
               with content size, its own layout reads the flag and treats the size as fixed. */
            if(row) item->w_layout = 1;
            else item->h_layout = 1;
            if(s != item_main_size(item, row)) {
                /* Invalidated before and after the change, so that both the old and the new area
                   are redrawn. */
                lv_obj_invalidate(item);
                lv_area_t old = item->coords;
                /* Coordinates are inclusive, hence the -1: x1 = 10 with size 50 gives x2 = 59. */
                if(row) item->coords.x2 = item->coords.x1 + s - 1;
                else item->coords.y2 = item->coords.y1 + s - 1;
                lv_obj_send_event(item, LV_EVENT_SIZE_CHANGED, &old);
                lv_obj_send_event(cont, LV_EVENT_CHILD_CHANGED, item);
                lv_obj_invalidate(item);
            }
        } else {
            /* Clears marks left from a time when the item was growing, so that its own size styles
               count again. */
            item->w_layout = 0;
            item->h_layout = 0;
        }
        int32_t cross_pos = 0;
        /* These four hold the margins before and after the item, first across the main axis and
           then along it. */
        int32_t mcs = row ? lv_obj_get_style_margin_top(item, 0) : lv_obj_get_style_margin_left(item, 0);
        int32_t mce = row ? lv_obj_get_style_margin_bottom(item, 0) : lv_obj_get_style_margin_right(item, 0);
        int32_t mms = row ? lv_obj_get_style_margin_left(item, 0) : lv_obj_get_style_margin_top(item, 0);
        int32_t mme = row ? lv_obj_get_style_margin_right(item, 0) : lv_obj_get_style_margin_bottom(item, 0);
        switch(f->cross_place) {
            case LV_FLEX_ALIGN_CENTER:
                /* The track size is rounded up to an even number before halving: a track of 31 and
                   an item of 20 give (32 - 20) / 2 = 6. Unequal margins shift the result by half
                   their difference, so 8 before and 4 after add 2. */
                cross_pos = (((t->track_cross_size + 1) & (~1)) - item_cross_size(item, row)) / 2 + (mcs - mce) / 2;
                break;
            case LV_FLEX_ALIGN_END: cross_pos = t->track_cross_size - item_cross_size(item, row) - mce; break;
            default: cross_pos = mcs; break;
        }
        /* In a right-to-left row main_pos is the right edge of the free room, so the item's size
           and right margin come off before it is placed: 300 with width 80 and margin 5 puts its
           left edge at 215. */
        if(rtl) main_pos -= item_main_size(item, row) + mme;
        int32_t tr_x = lv_obj_get_style_translate_x(item, LV_PART_MAIN);
        int32_t tr_y = lv_obj_get_style_translate_y(item, LV_PART_MAIN);
        /* Percentage translations refer to the item's own size, so they must be worked out after a
           growing item has been resized. */
        if(LV_COORD_IS_PCT(tr_x)) tr_x = (lv_obj_get_width(item) * LV_COORD_GET_PCT(tr_x)) / 100;
        if(LV_COORD_IS_PCT(tr_y)) tr_y = (lv_obj_get_height(item) * LV_COORD_GET_PCT(tr_y)) / 100;
        /* Builds the distance from the current position to the target rather than a new position,
           because the children need the same shift and a distance of 0 means nothing has to be
           redrawn. */
        int32_t diff_x = abs_x - item->coords.x1 + tr_x;
        int32_t diff_y = abs_y - item->coords.y1 + tr_y;
        diff_x += row ? main_pos + (rtl ? 0 : mms) : cross_pos;
        diff_y += row ? cross_pos : main_pos + mms;
        if(diff_x || diff_y) {
            lv_obj_invalidate(item);
            lv_area_move(&item->coords, diff_x, diff_y);
            lv_obj_invalidate(item);
            /* Descendants hold absolute coordinates and would stay behind if only the item moved. */
            lv_obj_move_children_by(item, diff_x, diff_y, false);
        }
        /* Left to right, a margin of 2, a size of 50, a margin of 3, an item gap of 10 and an
           extra gap of 20 advance the position by 85. */
        if(!rtl) main_pos += item_main_size(item, row) + item_gap + place_gap + mms + mme;
        else main_pos -= item_gap + place_gap + mms;
        item = get_next_item(cont, f->rev, &item_id);
    }
}

/* Lays out the container's direct children, then refreshes a content-sized container and reports
   the change. Its coordinates and content size must be current on entry, since all positions
   derive from them. */
void lv_flex_layout_update(lv_obj_t* cont) {
    flex_t f;
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    f.row = (flow & LV_FLEX_COLUMN) ? 0 : 1;
    f.wrap = (flow & LV_FLEX_WRAP) ? 1 : 0;
    f.rev = (flow & LV_FLEX_REVERSE) ? 1 : 0;
    f.main_place = lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN);
    f.cross_place = lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);
    f.track_place = lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN);
    bool rtl = lv_obj_get_style_base_dir(cont, LV_PART_MAIN) == LV_BASE_DIR_RTL;
    /* The padding names follow the visual direction: in a row, column padding separates items and
       row padding separates tracks; in a column it is the reverse. */
    int32_t track_gap = !f.row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN)
                               : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
    int32_t item_gap = f.row ? lv_obj_get_style_pad_column(cont, LV_PART_MAIN)
                             : lv_obj_get_style_pad_row(cont, LV_PART_MAIN);
    int32_t max_main_size = f.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    /* Subtracting the scroll offset keeps the children at their scrolled position when the layout
       runs again. */
    int32_t abs_y = cont->coords.y1 + lv_obj_get_style_space_top(cont, LV_PART_MAIN) - lv_obj_get_scroll_y(cont);
    int32_t abs_x = cont->coords.x1 + lv_obj_get_style_space_left(cont, LV_PART_MAIN) - lv_obj_get_scroll_x(cont);
    lv_flex_align_t track_cross_place = f.track_place;
    /* Points at the coordinate that runs across the tracks, so the same code steps rows downwards
       and columns sideways. children_repos receives copies, so each change must be made before its
       call. */
    int32_t* cross_pos = f.row ? &abs_y : &abs_x;
    int32_t w_set = lv_obj_get_style_width(cont, LV_PART_MAIN);
    int32_t h_set = lv_obj_get_style_height(cont, LV_PART_MAIN);
    /* The cross size follows from the tracks themselves, so there is no free space to distribute. */
    if((f.row && h_set == LV_SIZE_CONTENT && !cont->h_layout) ||
       (!f.row && w_set == LV_SIZE_CONTENT && !cont->w_layout)) {
        track_cross_place = LV_FLEX_ALIGN_START;
    }
    /* Columns run from right to left here, so start means the right edge and the two ends swap. */
    if(rtl && !f.row) {
        if(track_cross_place == LV_FLEX_ALIGN_START) track_cross_place = LV_FLEX_ALIGN_END;
        else if(track_cross_place == LV_FLEX_ALIGN_END) track_cross_place = LV_FLEX_ALIGN_START;
    }
    int32_t total_track_cross_size = 0;
    int32_t gap = 0;
    uint32_t track_cnt = 0;
    int32_t track_first_item;
    int32_t next_track_first_item;
    /* Start placement needs neither an offset nor an extra gap, so the measuring pass is skipped. */
    if(track_cross_place != LV_FLEX_ALIGN_START) {
        track_first_item = f.rev ? (int32_t)lv_obj_get_child_count(cont) - 1 : 0;
        track_t t;
        while(track_first_item < (int32_t)lv_obj_get_child_count(cont) && track_first_item >= 0) {
            t.grow_dsc_calc = 0;
            next_track_first_item = find_track_end(cont, &f, track_first_item, max_main_size, item_gap, &t);
            total_track_cross_size += t.track_cross_size + track_gap;
            track_cnt++;
            track_first_item = next_track_first_item;
            /* find_track_end allocates a fresh array for each track, so this pass has to free it
               as well. */
            lv_free(t.grow_dsc);
        }
        /* The loop added a gap after the last track too: three tracks of 40 with gap 10 add up to
           150, of which 140 is real. */
        if(track_cnt) total_track_cross_size -= track_gap;
        int32_t max_cross_size = f.row ? lv_obj_get_content_height(cont) : lv_obj_get_content_width(cont);
        place_content(track_cross_place, max_cross_size, total_track_cross_size, (int32_t)track_cnt, cross_pos, &gap);
    }
    track_first_item = f.rev ? (int32_t)lv_obj_get_child_count(cont) - 1 : 0;
    /* Moves from the left edge of the track block to its right edge. With start turned into end, a
       width of 300 and 180 of tracks, the offset is 120 + 180 = 300. */
    if(rtl && !f.row) *cross_pos += total_track_cross_size;
    while(track_first_item < (int32_t)lv_obj_get_child_count(cont) && track_first_item >= 0) {
        track_t t;
        t.grow_dsc_calc = 0;
        next_track_first_item = find_track_end(cont, &f, track_first_item, max_main_size, item_gap, &t);
        /* The position is the track's right edge, so its width comes off before the items are
           placed; only the gaps are left to subtract afterwards. */
        if(rtl && !f.row) *cross_pos -= t.track_cross_size;
        children_repos(cont, &f, track_first_item, next_track_first_item, abs_x, abs_y, max_main_size, item_gap, &t);
        track_first_item = next_track_first_item;
        lv_free(t.grow_dsc);
        t.grow_dsc = NULL;
        if(rtl && !f.row) *cross_pos -= gap + track_gap;
        else *cross_pos += t.track_cross_size + gap + track_gap;
    }
    /* Has to follow the placement, because a content size is derived from where the children ended
       up. */
    if(w_set == LV_SIZE_CONTENT || h_set == LV_SIZE_CONTENT) lv_obj_refr_size(cont);
    /* Sent on every run, even if no child moved. */
    lv_obj_send_event(cont, LV_EVENT_LAYOUT_CHANGED, NULL);
}
