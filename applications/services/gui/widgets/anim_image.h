#pragma once
// Animated image: plays the raw frames of an ".anim" file into a canvas, one frame per timer period,
// reading each frame from the file as it is shown (one frame in memory).
//
// ".anim" file (little-endian): AnimImageFileHeader, then frame_count frames of
// width x height x bytes_per_pixel bytes, rows from the top without padding (RGB888 as B, G, R;
// L8 one luminance byte).
#include "widget.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimImage AnimImage;

#define ANIM_IMAGE_MAGIC 105
#define ANIM_IMAGE_MAX_FPS 100

typedef struct {
    uint32_t magic;
    uint32_t format_version;
    uint32_t fps;
    uint32_t bytes_per_pixel;
    uint32_t width;
    uint32_t height;
    uint32_t frame_count;
} AnimImageFileHeader;

typedef struct {
    uint32_t begin_idx;
    uint32_t end_idx;  // inclusive
    bool loop;
} AnimImageRange;

typedef void (*AnimImageCompletedCallback)(AnimImage* instance, void* context);
// Called before the frame of the registered index is read; returns the next index to be called at.
typedef uint32_t (*AnimImageFrameCallback)(AnimImage* instance, void* context);

// The 9 x 9 picture shown when a file cannot be used (1-bit indexed: transparent and magenta).
extern const lv_image_dsc_t I_load_error_9x9;

extern const lv_obj_class_t anim_image_class;

AnimImage* anim_image_alloc(Widget* parent);
Widget* anim_image_get_base(AnimImage* instance);
// Opens and checks the file and plays all its frames in a loop; false (logged, load-error picture
// shown) when the file cannot be used.
bool anim_image_set_source(AnimImage* instance, const char* file_path);
// Pauses playback and closes the file (nothing when no source is loaded).
void anim_image_stop(AnimImage* instance);
void anim_image_set_loop(AnimImage* instance, bool set);
void anim_image_set_frame_callback(AnimImage* instance, uint32_t frame_idx, AnimImageFrameCallback callback,
                                   void* context);
void anim_image_set_completed_callback(AnimImage* instance, AnimImageCompletedCallback callback,
                                       void* context);

// Plays begin..end (clamped to the last frame). With wait_end the range starts when the current one
// passes its end.
void anim_image_set_range(AnimImage* instance, uint32_t begin_idx, uint32_t end_idx, bool loop,
                          bool wait_end);
uint32_t anim_image_get_frame_rate(AnimImage* instance);
uint32_t anim_image_get_frame_count(AnimImage* instance);

// Checks a header against the size of its file; logs the reason of a rejection (tag "AnimImage").
bool anim_image_check_header(const AnimImageFileHeader* header, size_t file_size);

#ifdef __cplusplus
}
#endif
