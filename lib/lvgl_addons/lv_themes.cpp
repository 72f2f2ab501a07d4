// The back and front themes. An object's class is matched exactly: the library's classes by their
// descriptors, the GUI's widget classes by their descriptor's name (a derived class has its own).
#include "lv_themes.h"

#include <core/memmgr.h>

#include <cstring>

namespace {

// Compares the text of the name of the object's own class and does not walk up to base classes. A
// class without a name matches nothing.
bool is_class(const lv_obj_t* obj, const char* name) {
    const lv_obj_class_t* c = lv_obj_get_class(obj);
    return c->name != nullptr && std::strcmp(c->name, name) == 0;
}

// The allocators return the address of `base`, and this cast turns it back into the whole theme.
// It depends on `base` being the first member of my_theme_t and holds only for themes made by
// theme_alloc.
my_theme_styles_t& styles_of(lv_theme_t* th) {
    return reinterpret_cast<my_theme_t*>(th)->styles;
}

// LVGL keeps a pointer to the style, so the theme must outlive the objects it was applied to.
// Selector 0 means the main part in its default state. Among styles with the same selector, the
// one added later wins for a property both set; a style for an active state beats a default one
// whatever the order.
void add(lv_obj_t* obj, lv_style_t& style, lv_style_selector_t selector = 0) {
    lv_obj_add_style(obj, &style, selector);
}

// The cast makes the OR plain integer arithmetic instead of mixing two enum types.
constexpr lv_style_selector_t kFocused = lv_style_selector_t(LV_PART_MAIN) | LV_STATE_FOCUSED;
constexpr lv_style_selector_t kEdited = lv_style_selector_t(LV_PART_MAIN) | LV_STATE_EDITED;
constexpr lv_style_selector_t kDisabled = lv_style_selector_t(LV_PART_MAIN) | LV_STATE_DISABLED;

// The first matching branch wins, and an object that matches none gets no style from here.
void back_apply(lv_theme_t* th, lv_obj_t* obj) {
    my_theme_styles_t& s = styles_of(th);
    // An object without a parent is a screen. This test has to come first, since a screen is
    // normally a plain lv_obj too and would otherwise take the next branch and miss its
    // background.
    if(lv_obj_get_parent(obj) == nullptr) {
        add(obj, s.screen);
        add(obj, s.scrollbar, LV_PART_SCROLLBAR);
    } else if(lv_obj_check_type(obj, &lv_obj_class)) {
        add(obj, s.normal);
        add(obj, s.scrollbar, LV_PART_SCROLLBAR);
    } else if(lv_obj_check_type(obj, &lv_bar_class)) {
        add(obj, s.normal);
        add(obj, s.focused, LV_PART_INDICATOR);
    } else if(is_class(obj, "widget")) {
        add(obj, s.normal);
        add(obj, s.scrollbar, LV_PART_SCROLLBAR);
    } else if(is_class(obj, "widget-label")) {
        add(obj, s.focused);
        add(obj, s.scrollbar, LV_PART_SCROLLBAR);
    } else if(is_class(obj, "widget-progress-bar")) {
        add(obj, s.progress_bar);
    } else if(is_class(obj, "widget-progress-bar-fill")) {
        add(obj, s.progress_bar_fill);
    } else if(is_class(obj, "widget-title-card")) {
        add(obj, s.title_card);
    } else if(is_class(obj, "title-card-label")) {
        add(obj, s.title_card_label);
    } else if(is_class(obj, "widget-qr_code")) {
        add(obj, s.qr_code_card);
    } else if(is_class(obj, "widget-menu") || is_class(obj, "widget-submenu") ||
              is_class(obj, "widget-var-item-list")) {
        add(obj, s.menu);
        add(obj, s.scrollbar, LV_PART_SCROLLBAR);
    } else if(is_class(obj, "menu-item")) {
        add(obj, s.normal);
        // The focused row turns to black on white; `menu_item` adds only spacing and shape, so the
        // two do not compete.
        add(obj, s.inverted, kFocused);
        add(obj, s.menu_item);
    } else if(is_class(obj, "menu-icon")) {
        add(obj, s.menu_icon);
        // Focus changes the icon's recolour from grey to black. `inverted` sets no recolour
        // opacity, so that still comes from `menu_icon`.
        add(obj, s.inverted, kFocused);
    } else if(is_class(obj, "menu-sublabel")) {
        // Hides the text until the row has focus, when `inverted` sets its opacity back to full.
        // The label still takes up its space in the layout.
        add(obj, s.transparent);
        add(obj, s.inverted, kFocused);
    } else if(is_class(obj, "menu-arrow")) {
        add(obj, s.menu_arrow);
        add(obj, s.transparent);
        add(obj, s.inverted, kFocused);
    } else if(is_class(obj, "submenu-item")) {
        add(obj, s.normal);
        add(obj, s.inverted, kFocused);
        add(obj, s.submenu_item);
    } else if(is_class(obj, "submenu-cursor") || is_class(obj, "var-item-cursor")) {
        add(obj, s.submenu_cursor);
    } else if(is_class(obj, "var-item")) {
        add(obj, s.normal);
        add(obj, s.inverted, kFocused);
        add(obj, s.var_item);
    } else if(is_class(obj, "var-item-editor")) {
        add(obj, s.var_item);
        // Must follow `var_item`: both set the column gap with the same selector, and the later 4
        // replaces the 3.
        add(obj, s.var_item_editor);
        add(obj, s.inverted, kEdited);
    } else if(is_class(obj, "var-item-arrow")) {
        add(obj, s.normal, kDisabled);
        add(obj, s.menu_arrow);
        // `normal` and `menu_arrow` both set a font. In the disabled state `normal` would beat the
        // default `menu_arrow` and switch the arrow to the larger font, so `menu_arrow` is added
        // for that state too, after `normal`.
        add(obj, s.menu_arrow, kDisabled);
    }
}

// Works like back_apply, but marks focus with brighter text instead of an inverted row, and hides
// more of what is not focused.
void front_apply(lv_theme_t* th, lv_obj_t* obj) {
    my_theme_styles_t& s = styles_of(th);
    if(lv_obj_get_parent(obj) == nullptr) {
        add(obj, s.screen);
        add(obj, s.scrollbar, LV_PART_SCROLLBAR);
    } else if(lv_obj_check_type(obj, &lv_obj_class)) {
        add(obj, s.normal);
        add(obj, s.scrollbar, LV_PART_SCROLLBAR);
    } else if(lv_obj_check_type(obj, &lv_bar_class)) {
        add(obj, s.normal);
        add(obj, s.focused, LV_PART_INDICATOR);
    } else if(is_class(obj, "widget")) {
        add(obj, s.normal);
    } else if(is_class(obj, "widget-label")) {
        add(obj, s.focused);
    } else if(is_class(obj, "widget-progress-bar")) {
        add(obj, s.progress_bar);
    } else if(is_class(obj, "widget-progress-bar-fill")) {
        add(obj, s.progress_bar_fill);
    } else if(is_class(obj, "widget-title-card") || is_class(obj, "widget-anim-title-card")) {
        add(obj, s.title_card);
    } else if(is_class(obj, "widget-menu")) {
        // The menu gets no style of its own; snapping makes scrolling settle with an item in the
        // centre.
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
    } else if(is_class(obj, "menu-item")) {
        add(obj, s.normal);
        add(obj, s.menu_item);
        add(obj, s.focused, kFocused);
    } else if(is_class(obj, "menu-icon")) {
        // The icon is drawn only with focus: `transparent` sets the image opacity to zero by
        // default, and `menu_icon` restores it for the focused state.
        add(obj, s.menu_icon, kFocused);
        add(obj, s.transparent);
        // The margin of 2 applies in both states, so the icon's place does not change size when it
        // appears.
        add(obj, s.margin_right);
        add(obj, s.margin_right, kFocused);
    } else if(is_class(obj, "menu-sublabel")) {
        add(obj, s.menu_sublabel);
        add(obj, s.transparent);
        add(obj, s.focused, kFocused);
    } else if(is_class(obj, "menu-arrow")) {
        add(obj, s.menu_arrow);
        add(obj, s.transparent);
        add(obj, s.focused, kFocused);
    } else if(is_class(obj, "widget-submenu")) {
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        add(obj, s.normal);
        add(obj, s.submenu);
        add(obj, s.scrollbar, LV_PART_SCROLLBAR);
    } else if(is_class(obj, "submenu-item")) {
        // Without focus the item has no text style of its own. Text properties are inherited in
        // LVGL, so it takes the grey colour and the font from `normal` on the submenu.
        add(obj, s.focused, kFocused);
    } else if(is_class(obj, "submenu-cursor")) {
        add(obj, s.transparent);
        add(obj, s.focused, kFocused);
        add(obj, s.submenu_cursor);
    } else if(is_class(obj, "widget-var-item-list")) {
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        add(obj, s.normal);
        add(obj, s.scrollbar, LV_PART_SCROLLBAR);
    } else if(is_class(obj, "var-item")) {
        add(obj, s.normal);
        add(obj, s.focused, kFocused);
    } else if(is_class(obj, "var-item-editor")) {
        add(obj, s.normal);
        add(obj, s.focused, kEdited);
        add(obj, s.var_item_editor);
    } else if(is_class(obj, "var-item-cursor")) {
        add(obj, s.transparent);
        // The cursor is hidden by default, white with focus and grey while editing. If both states
        // are set, LVGL ranks edited above focused, so grey wins.
        add(obj, s.normal, kEdited);
        add(obj, s.focused, kFocused);
        add(obj, s.submenu_cursor);
    } else if(is_class(obj, "var-item-arrow")) {
        // Only a disabled arrow is greyed here; otherwise it inherits the text style of its
        // parent.
        add(obj, s.normal, kDisabled);
    }
}

// Treats the struct as an array of styles, which works only while every member is an lv_style_t. A
// new style is then covered without a change here, but a member of another type would break the
// loop.
void init_all(my_theme_styles_t& s) {
    lv_style_t* all = reinterpret_cast<lv_style_t*>(&s);
    for(size_t i = 0; i < sizeof(s) / sizeof(lv_style_t); i++) lv_style_init(&all[i]);
}

my_theme_t* theme_alloc(lv_display_t* disp, lv_theme_apply_cb_t apply, const lv_font_t* small,
                        const lv_font_t* normal, const lv_font_t* large) {
    auto* theme = static_cast<my_theme_t*>(memmgr_malloc(sizeof(my_theme_t)));
    theme->base.apply_cb = apply;
    theme->base.parent = nullptr;
    theme->base.user_data = nullptr;
    theme->base.disp = disp;
    // The apply callbacks take their colours from the styles, so these two fields do not affect
    // them.
    theme->base.color_primary = lv_color_black();
    theme->base.color_secondary = lv_color_black();
    theme->base.font_small = small;
    theme->base.font_normal = normal;
    theme->base.font_large = large;
    theme->base.flags = 0;
    // Has to run before the first setter, because initialising a style discards what it held.
    init_all(theme->styles);
    return theme;
}

}  // namespace

// Fills the styles that back_apply hands out. The caller gets a pointer into the allocated block
// and has to keep that block while objects use the theme.
extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* disp) {
    my_theme_t* theme = theme_alloc(disp, back_apply, &lv_font_tiny5_8, &lv_font_ark_regular_10,
                                    &lv_font_ark_regular_10);
    my_theme_styles_t& s = theme->styles;
    const lv_color_t white = lv_color_white();
    const lv_color_t black = lv_color_black();
    const lv_color_t grey = lv_color_hex(0xAAAAAA);

    lv_style_set_bg_opa(&s.screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s.screen, black);

    lv_style_set_text_opa(&s.normal, LV_OPA_COVER);
    lv_style_set_text_color(&s.normal, grey);
    lv_style_set_text_font(&s.normal, theme->base.font_normal);

    // Sets no font, so an object with only this style, such as a widget label, inherits the font
    // from its parents.
    lv_style_set_text_opa(&s.focused, LV_OPA_COVER);
    lv_style_set_text_color(&s.focused, white);

    lv_style_set_bg_opa(&s.inverted, LV_OPA_COVER);
    lv_style_set_text_opa(&s.inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&s.inverted, white);
    lv_style_set_text_color(&s.inverted, black);
    lv_style_set_image_recolor(&s.inverted, black);

    lv_style_set_bg_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s.transparent, LV_OPA_TRANSP);

    lv_style_set_bg_opa(&s.scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.scrollbar, white);
    lv_style_set_width(&s.scrollbar, 3);

    lv_style_set_pad_left(&s.menu, 2);
    lv_style_set_pad_top(&s.menu, 2);
    lv_style_set_pad_row(&s.menu, 2);
    // The right side is wider than the left because the scrollbar, 3 pixels wide, is drawn over
    // the object's edge and takes no room in the layout.
    lv_style_set_pad_right(&s.menu, 8);

    lv_style_set_pad_left(&s.menu_item, 3);
    lv_style_set_pad_right(&s.menu_item, 3);
    lv_style_set_pad_top(&s.menu_item, 2);
    lv_style_set_pad_bottom(&s.menu_item, 1);
    lv_style_set_radius(&s.menu_item, 4);
    lv_style_set_flex_cross_place(&s.menu_item, LV_FLEX_ALIGN_CENTER);

    lv_style_set_margin_right(&s.menu_icon, 6);
    lv_style_set_image_recolor(&s.menu_icon, grey);
    // Without this the recolour has no effect, both for the grey here and for the black of
    // `inverted`.
    lv_style_set_image_recolor_opa(&s.menu_icon, LV_OPA_COVER);

    lv_style_set_pad_top(&s.menu_arrow, 1);
    lv_style_set_pad_left(&s.menu_arrow, 1);
    lv_style_set_text_font(&s.menu_arrow, theme->base.font_small);

    // Both kinds of row share these values. The negative margins of the cursor and the editor
    // below are matched to them, so change them together.
    lv_style_t* items[] = {&s.submenu_item, &s.var_item};
    for(lv_style_t* item : items) {
        lv_style_set_pad_left(item, 3);
        lv_style_set_pad_right(item, 3);
        lv_style_set_pad_top(item, 2);
        lv_style_set_pad_bottom(item, 1);
        lv_style_set_pad_column(item, 3);
        lv_style_set_radius(item, 4);
    }

    // In a row with a column gap of 3, a width of 0 and a margin of -3 add up to 0 + 3 - 3 = 0, so
    // the cursor takes no room.
    lv_style_set_width(&s.submenu_cursor, 0);
    lv_style_set_margin_right(&s.submenu_cursor, -3);

    lv_style_set_pad_column(&s.var_item_editor, 4);
    // The margins are the row's padding of 3, 3, 2 and 1 with the sign reversed. An editor inside
    // such a row therefore reaches its edges, and the inverted background of the edited state
    // covers the whole row.
    lv_style_set_margin_left(&s.var_item_editor, -3);
    lv_style_set_margin_right(&s.var_item_editor, -3);
    lv_style_set_margin_top(&s.var_item_editor, -2);
    lv_style_set_margin_bottom(&s.var_item_editor, -1);

    lv_style_set_pad_column(&s.title_card, 6);
    lv_style_set_text_font(&s.title_card, &lv_font_ark_regular_20);

    lv_style_set_translate_y(&s.title_card_label, 2);

    // 51 of 255 is 20 percent. No colour is set, so LVGL's default white applies; over the black
    // screen that gives about 0x333333, the colour the front theme sets directly.
    lv_style_set_bg_opa(&s.progress_bar, 51);
    lv_style_set_radius(&s.progress_bar, 3);

    lv_style_set_bg_opa(&s.progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&s.progress_bar_fill, white);
    lv_style_set_radius(&s.progress_bar_fill, 3);

    lv_style_set_radius(&s.qr_code_card, 4);
    // Leaves a white border of 4 pixels around the content.
    lv_style_set_pad_all(&s.qr_code_card, 4);
    lv_style_set_bg_opa(&s.qr_code_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s.qr_code_card, white);
    return &theme->base;
}

extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* disp) {
    my_theme_t* theme = theme_alloc(disp, front_apply, &lv_font_tiny_6, &lv_font_tiny5_8,
                                    &lv_font_ark_numerals_regular_10);
    // Styles that front_apply does not add, such as `inverted`, stay empty as init_all left them.
    my_theme_styles_t& s = theme->styles;
    const lv_color_t white = lv_color_white();

    lv_style_set_bg_opa(&s.screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s.screen, lv_color_black());

    lv_style_set_text_opa(&s.normal, LV_OPA_COVER);
    lv_style_set_text_color(&s.normal, lv_color_hex(0x666666));
    lv_style_set_text_font(&s.normal, theme->base.font_normal);

    lv_style_set_text_opa(&s.focused, LV_OPA_COVER);
    lv_style_set_text_color(&s.focused, white);

    lv_style_set_bg_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s.transparent, LV_OPA_TRANSP);
    // Also hides images, which the back theme's version does not do; the front menu icon relies on
    // it.
    lv_style_set_image_opa(&s.transparent, LV_OPA_TRANSP);

    lv_style_set_bg_opa(&s.scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.scrollbar, white);
    // With a width of 0 no scrollbar shows, although front_apply still adds the style.
    lv_style_set_width(&s.scrollbar, 0);

    lv_style_set_pad_left(&s.menu_item, 0);
    lv_style_set_pad_right(&s.menu_item, 0);
    lv_style_set_pad_top(&s.menu_item, 0);
    lv_style_set_pad_bottom(&s.menu_item, 0);

    lv_style_set_image_opa(&s.menu_icon, LV_OPA_COVER);
    // Limits the label to 26 pixels so that it leaves room for the rest of the row; a shorter text
    // may be narrower.
    lv_style_set_max_width(&s.menu_sublabel, 26);
    lv_style_set_pad_left(&s.menu_arrow, 1);
    lv_style_set_pad_row(&s.submenu, 1);
    lv_style_set_pad_left(&s.submenu_cursor, 2);
    lv_style_set_pad_right(&s.submenu_cursor, 1);
    lv_style_set_pad_column(&s.var_item_editor, 2);
    lv_style_set_margin_right(&s.margin_right, 2);

    lv_style_set_pad_column(&s.title_card, 2);
    lv_style_set_text_font(&s.title_card, &lv_font_ark_regular_10);

    lv_style_set_bg_opa(&s.progress_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.progress_bar, lv_color_hex(0x333333));

    lv_style_set_bg_opa(&s.progress_bar_fill, LV_OPA_COVER);
    // The fill runs from the dark green on the left to the brighter one on the right; without a
    // direction the second colour would not be used.
    lv_style_set_bg_grad_dir(&s.progress_bar_fill, LV_GRAD_DIR_HOR);
    lv_style_set_bg_color(&s.progress_bar_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&s.progress_bar_fill, lv_color_hex(0x16A34A));
    return &theme->base;
}
