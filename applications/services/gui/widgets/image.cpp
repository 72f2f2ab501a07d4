/*
 * Shows a picture from a file through an LVGL image object held as the widget's child. If the file
 * gives no usable source, it falls back to the load-error picture shared with the animated image.
 */
#include "image.h"

#include "anim_image.h"

#include <core/check.h>

struct Image {
    // Must stay first, since object pointers are cast to Image.
    Widget base;
    lv_obj_t* image;
};

namespace {

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<Image*>(obj)->image = lv_image_create(obj);
}

}  // namespace

extern "C" const lv_obj_class_t image_class = {
    .base_class = &widget_class,
    .constructor_cb = image_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Image),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Image* image_alloc(Widget* parent) {
    kova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&image_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Image*>(obj);
}

Widget* image_get_base(Image* image) {
    kova_check(image);
    return &image->base;
}

bool image_set_source(Image* image, const char* file_path) {
    kova_check(image);
    kova_check(file_path);
    // Clears the old source first; otherwise it could survive a failed load and pass the null
    // check below as a success.
    lv_image_set_src(image->image, nullptr);
    lv_image_set_src(image->image, file_path);
    if (lv_image_get_src(image->image) == nullptr) {
        lv_image_set_src(image->image, &I_load_error_9x9);
        return false;
    }
    return true;
}
