#pragma once
// Image: a still picture from a storage path (".bin" or PNG, decoded by the graphics library).
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Image Image;

extern const lv_obj_class_t image_class;

Image* image_alloc(Widget* parent);
Widget* image_get_base(Image* image);
// Shows the file; when it cannot be opened or decoded shows the built-in load-error picture and
// returns false.
bool image_set_source(Image* image, const char* file_path);

#ifdef __cplusplus
}
#endif
