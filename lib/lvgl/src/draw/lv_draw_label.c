/*
 * Prepares text descriptors and queues label tasks, skipping text that is empty, invisible or has
 * no font.
 */
#include "lv_draw_label.h"
#include "../font/lv_font.h"
#include "../stdlib/lv_mem.h"
#include "../stdlib/lv_string.h"

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->color = lv_color_black();
    /* No length limit: the text runs to its terminator. */
    dsc->text_length = LV_TEXT_LEN_MAX;
    dsc->font = lv_font_get_default();
    dsc->sel_start = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_end = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_color = lv_color_black();
    dsc->sel_bg_color = lv_color_hex(0x0000ff);
    dsc->bidi_dir = LV_BASE_DIR_LTR;
    dsc->base.dsc_size = sizeof(lv_draw_label_dsc_t);
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc->opa <= LV_OPA_MIN || dsc->text == NULL || dsc->text[0] == '\0' || dsc->font == NULL) return;
    lv_draw_label_dsc_t d = *dsc;
    if(layer->opa < LV_OPA_MAX) d.opa = (lv_opa_t)LV_OPA_MIX2(d.opa, layer->opa);
    /* Checked again because mixing with the layer's opacity can make visible text vanish. */
    if(d.opa <= LV_OPA_MIN) return;
    /* The task runs later, when the caller's text may have changed or gone, so it gets its own
       copy. */
    if(d.text_local) {
        d.text = lv_strdup(dsc->text);
        if(d.text == NULL) return;
    }
    /* With no task to take the copy over, it has to be freed here. */
    if(lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_LABEL, &d, sizeof(d)) == NULL && d.text_local) {
        lv_free((void*)d.text);
    }
}
