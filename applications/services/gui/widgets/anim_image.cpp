/*
 * Plays raw frames from an open file into an LVGL canvas, driven by one timer and holding a single
 * frame in memory. Choosing a source validates the header, sizes the shared frame buffer and
 * starts a looping range; each timer tick then runs playback_step, which reads the next frame into
 * that buffer and invalidates the canvas. The current range, the optional waiting range and the
 * next index decide whether a step goes on, rewinds, switches range or finishes. Changing ranges
 * requires a loaded source, since the range arithmetic relies on a non-zero frame count.
 */
#include "anim_image.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <storage/storage.h>

#define TAG "AnimImage"

struct AnimImage {
    // Must stay the first member: LVGL hands out the object pointer and the code casts it straight
    // to AnimImage.
    Widget base;
    lv_obj_t* canvas;
    lv_timer_t* timer;
    // Owned here and shared with the canvas, which draws directly from it; resized for each usable
    // source and released in the destructor.
    uint8_t* canvas_buf;
    char* file_path;
    File* file;
    AnimImageCompletedCallback completed_callback;
    void* completed_callback_context;
    // Index in the file, not relative to the range; replaced by the callback's return value after
    // each call.
    uint32_t frame_callback_idx;
    AnimImageFrameCallback frame_callback;
    void* frame_callback_context;
    uint32_t frame_rate;
    uint32_t frame_count;
    uint32_t frame_size;
    uint32_t current_idx;  // next frame to show
    AnimImageRange current_range;
    // Meaningful only while has_waiting_range is true. There is one slot, so a later waiting
    // request replaces an earlier one.
    AnimImageRange waiting_range;
    bool has_waiting_range;
    bool is_loaded;
};

// The header is read from the file straight into the struct, and its size is also the offset of
// frame 0, so padding would misplace both.
static_assert(sizeof(AnimImageFileHeader) == 28, "the file header is 28 bytes");

namespace {

// Palette (B, G, R, A) then nine rows of 9 pixels, most significant bit first.
const uint8_t load_error_data[] = {
    0x4C, 0x70, 0x47, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0xA2,
    0x80, 0x94, 0x80, 0x88, 0x80, 0x94, 0x80, 0xA2, 0x80, 0x80, 0x80, 0xFF, 0x80,
};

constexpr uint32_t header_size = sizeof(AnimImageFileHeader);
constexpr uint32_t max_frame_size = 64u * 1024u;  // as the still-image decoder's file limit

void playback_step(lv_timer_t* timer);

void anim_image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimImage* instance = reinterpret_cast<AnimImage*>(obj);
    instance->canvas = lv_canvas_create(obj);
    // The period is a placeholder until a source supplies its frame rate.
    instance->timer = lv_timer_create(playback_step, UINT32_MAX, instance);
    instance->file = storage_file_alloc(static_cast<Storage*>(kova_record_open(RECORD_STORAGE)));
    lv_timer_set_repeat_count(instance->timer, -1);
    lv_timer_pause(instance->timer);
}

void anim_image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimImage* instance = reinterpret_cast<AnimImage*>(obj);
    // The timer goes first because its callback uses the buffer and file released below.
    lv_timer_delete(instance->timer);
    if (instance->canvas_buf) memmgr_free(instance->canvas_buf);
    if (instance->file_path) memmgr_free(instance->file_path);
    storage_file_free(instance->file);
    // Balances the open in the constructor, after the file allocated from that storage has been
    // freed.
    kova_record_close(RECORD_STORAGE);
}

void close_file(AnimImage* instance) {
    if (storage_file_is_open(instance->file)) storage_file_close(instance->file);
}

// Points the canvas away from the frame buffer, which stays allocated for the next source.
void show_load_error(AnimImage* instance) {
    // The canvas only reads the buffer.
    lv_canvas_set_buffer(instance->canvas, const_cast<uint8_t*>(load_error_data), 9, 9, LV_COLOR_FORMAT_I1);
    lv_obj_invalidate(instance->canvas);
}

void playback_step(lv_timer_t* timer) {
    AnimImage* instance = static_cast<AnimImage*>(lv_timer_get_user_data(timer));
    // Only the first frame of a range needs a seek; later ones follow in the file and are read in
    // sequence. With 100-byte frames, a range starting at 3 seeks to 28 + 3 * 100 = 328. Starting,
    // looping and switching ranges all set the index to begin_idx, so they pass through here.
    if (instance->current_idx == instance->current_range.begin_idx) {
        uint32_t offset = header_size + instance->current_idx * instance->frame_size;
        if (!storage_file_seek(instance->file, offset, true)) {
            KOVA_LOG_E(TAG, "Failed to seek file %s", instance->file_path);
            close_file(instance);
            return;
        }
    }
    if (instance->frame_callback && instance->current_idx == instance->frame_callback_idx) {
        instance->frame_callback_idx = instance->frame_callback(instance, instance->frame_callback_context);
    }
    if (storage_file_read(instance->file, instance->canvas_buf, instance->frame_size) !=
        instance->frame_size) {
        KOVA_LOG_E(TAG, "Failed to read a frame from file");
        close_file(instance);
        return;
    }
    lv_obj_invalidate(instance->canvas);

    instance->current_idx++;
    // end_idx is inclusive: in the range 2..4 the index becomes 5 after frame 4 is read, and only
    // then does the range end.
    if (instance->current_idx <= instance->current_range.end_idx) return;

    // A waiting range takes over even from a looping one. The local keeps this fact after the flag
    // is cleared, as it is needed again below.
    bool took_waiting = instance->has_waiting_range;
    if (took_waiting) {
        instance->current_range = instance->waiting_range;
        instance->has_waiting_range = false;
    }
    instance->current_idx = instance->current_range.begin_idx;
    // A range just taken over has not played yet, so it must go on even if it does not loop.
    if (took_waiting || instance->current_range.loop) return;

    // Playback is stopped before the completion callback runs, and this function touches nothing
    // after it.
    lv_timer_pause(instance->timer);
    close_file(instance);
    if (instance->completed_callback) {
        instance->completed_callback(instance, instance->completed_callback_context);
    }
}

// Needs frame_count above zero, or last would wrap. With 10 frames, a request for 4..50 becomes
// 4..9.
void start_range(AnimImage* instance, uint32_t begin, uint32_t end, bool loop, bool wait_end) {
    uint32_t last = instance->frame_count - 1;
    if (begin > last) begin = last;
    if (end > last) end = last;
    if (wait_end) {
        instance->waiting_range = {begin, end, loop};
        instance->has_waiting_range = true;
    } else {
        instance->current_range = {begin, end, loop};
        instance->current_idx = begin;
        // An immediate range discards one still waiting.
        instance->has_waiting_range = false;
        // Shows the first frame at once instead of a period later. A one-frame range that does not
        // loop also finishes here, so its completion callback runs before the caller gets control
        // back.
        playback_step(instance->timer);
    }
    // A one-frame range stays on the frame just shown; a longer one plays on, even when the step
    // above has already reached its last frame (two frames).
    if (instance->current_range.begin_idx < instance->current_range.end_idx &&
        lv_timer_get_paused(instance->timer)) {
        lv_timer_resume(instance->timer);
    }
}

}  // namespace

// At one bit per pixel, 9 pixels need a stride of 2 bytes, so the data is 8 palette bytes plus 9 *
// 2 = 26.
extern "C" const lv_image_dsc_t I_load_error_9x9 = {
    .header = {.magic = LV_IMAGE_HEADER_MAGIC,
               .cf = LV_COLOR_FORMAT_I1,
               .flags = 0,
               .w = 9,
               .h = 9,
               .stride = 2,
               .reserved_2 = 0},
    .data_size = sizeof(load_error_data),
    .data = load_error_data,
    .reserved = nullptr,
    .reserved_2 = nullptr,
};

// instance_size makes LVGL allocate the whole AnimImage rather than just the base widget, and
// content sizing lets the widget follow its canvas.
extern "C" const lv_obj_class_t anim_image_class = {
    .base_class = &widget_class,
    .constructor_cb = anim_image_constructor,
    .destructor_cb = anim_image_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimImage),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The size must match exactly, not just suffice: two 10 x 5 frames at 3 bytes per pixel need 28 +
// 300 = 328 bytes. A header with zero frames passes with a 28-byte file, so callers must test for
// that themselves.
bool anim_image_check_header(const AnimImageFileHeader* header, size_t file_size) {
    kova_check(header);
    if (header->magic != ANIM_IMAGE_MAGIC) {
        KOVA_LOG_E(TAG, "Invalid magic num: %ld", long(header->magic));
        return false;
    }
    if (header->format_version != 0) {
        KOVA_LOG_E(TAG, "Invalid  format version: %ld", long(header->format_version));
        return false;
    }
    // The limit itself is accepted, and so is 0.
    if (header->fps > ANIM_IMAGE_MAX_FPS) {
        KOVA_LOG_E(TAG, "Unsupported fps: %ld. Must be less than %d", long(header->fps), ANIM_IMAGE_MAX_FPS);
        return false;
    }
    if (header->bytes_per_pixel != 3 && header->bytes_per_pixel != 1) {
        KOVA_LOG_E(TAG, "Unsupported bytes per pixel: %lu. Must be 3 (RGB888) or 1 (L8)",
                   (unsigned long)header->bytes_per_pixel);
        return false;
    }
    // In 64 bits, and a product too large even for those stands for no file at all: a size that
    // wraps around must not pass for a small file.
    uint64_t expected = header->bytes_per_pixel;
    // The chain stops at the first overflow, leaving a wrapped value in expected that is replaced
    // below.
    const bool fits = !__builtin_mul_overflow(expected, uint64_t(header->frame_count), &expected) &&
                      !__builtin_mul_overflow(expected, uint64_t(header->width), &expected) &&
                      !__builtin_mul_overflow(expected, uint64_t(header->height), &expected) &&
                      !__builtin_add_overflow(expected, uint64_t(header_size), &expected);
    if (!fits) expected = UINT64_MAX;
    if (!fits || uint64_t(file_size) != expected) {
        KOVA_LOG_E(TAG, "Frames: %ld, BPP: %ld, Width: %ld, Height: %ld", long(header->frame_count),
                   long(header->bytes_per_pixel), long(header->width), long(header->height));
        KOVA_LOG_E(TAG, "Incorrect file size: %zu. Expected size: %zu", file_size, size_t(expected));
        return false;
    }
    return true;
}

// Creation allocates the object under the parent; initialisation then runs the constructors, so
// both calls are needed in this order.
AnimImage* anim_image_alloc(Widget* parent) {
    kova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&anim_image_class, &parent->obj);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<AnimImage*>(obj);
}

Widget* anim_image_get_base(AnimImage* instance) {
    kova_check(instance);
    return &instance->base;
}

// Starts from "not loaded" and sets the flag only once the header passes; every rejection then
// meets in the final else branch. Can be called again to replace a source.
bool anim_image_set_source(AnimImage* instance, const char* file_path) {
    kova_check(instance);
    kova_check(file_path);
    instance->is_loaded = false;
    char* copy = memmgr_strdup(file_path);  // before the old one goes: they may be the same string
    if (instance->file_path) memmgr_free(instance->file_path);
    instance->file_path = copy;
    close_file(instance);

    // Zeroed so that the frame size computed below is defined, as 0, when the file did not open.
    AnimImageFileHeader header = {};
    if (!storage_file_open(instance->file, instance->file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KOVA_LOG_E(TAG, "Failed to open file %s", instance->file_path);
        storage_file_close(instance->file);
    }
    if (storage_file_is_open(instance->file)) {
        if (storage_file_read(instance->file, &header, header_size) < header_size) {
            KOVA_LOG_E(TAG, "Failed to read file header");
        } else if (anim_image_check_header(&header, size_t(storage_file_size(instance->file)))) {
            // A valid header may still describe nothing to show (no frames, or frames of no pixels).
            instance->is_loaded = header.frame_count > 0 && header.width > 0 && header.height > 0;
            if (!instance->is_loaded) KOVA_LOG_E(TAG, "Corrupt or invalid file");
        } else {
            KOVA_LOG_E(TAG, "Corrupt or invalid file");
        }
    }

    // A frame is held in one heap block. The free total says nothing about the largest block, so
    // frames are bounded like the still-image decoder's input; sized in 64 bits so that no product
    // wraps to a small one.
    const uint64_t frame_size = uint64_t(header.width) * header.height * header.bytes_per_pixel;
    if (instance->is_loaded && (frame_size > max_frame_size || frame_size > xPortGetFreeHeapSize())) {
        KOVA_LOG_E(TAG, "Frame too large: %llu bytes, at most %lu", (unsigned long long)frame_size,
                   (unsigned long)max_frame_size);
        instance->is_loaded = false;
    }

    if (instance->is_loaded) {
        // The cast loses nothing, as the size was bounded by max_frame_size above.
        instance->frame_size = uint32_t(frame_size);
        instance->frame_rate = header.fps;
        instance->frame_count = header.frame_count;
        // Resizing may move the block, so the canvas must be given the new pointer right after.
        instance->canvas_buf =
            static_cast<uint8_t*>(memmgr_realloc(instance->canvas_buf, instance->frame_size));
        lv_canvas_set_buffer(instance->canvas, instance->canvas_buf, int32_t(header.width),
                             int32_t(header.height),
                             header.bytes_per_pixel == 3 ? LV_COLOR_FORMAT_RGB888 : LV_COLOR_FORMAT_L8);
        // Whole milliseconds: 30 fps gives 33. The test avoids dividing by a zero rate.
        lv_timer_set_period(instance->timer, header.fps ? 1000 / header.fps : 0);
        start_range(instance, 0, instance->frame_count - 1, true, false);
    } else {
        // The timer may still be running for the previous source.
        lv_timer_pause(instance->timer);
        close_file(instance);
        show_load_error(instance);
    }
    return instance->is_loaded;
}

// The source still counts as loaded, and the last frame stays in the canvas buffer.
void anim_image_stop(AnimImage* instance) {
    kova_check(instance);
    if (!instance->is_loaded) return;
    lv_timer_pause(instance->timer);
    close_file(instance);
}

// Affects only the current range; a waiting one keeps its own flag. The flag is read when the
// range ends, so clearing it lets the current pass finish.
void anim_image_set_loop(AnimImage* instance, bool set) {
    kova_check(instance);
    instance->current_range.loop = set;
}

// The registration survives a change of source; a null callback turns it off.
void anim_image_set_frame_callback(AnimImage* instance, uint32_t frame_idx, AnimImageFrameCallback callback,
                                   void* context) {
    kova_check(instance);
    instance->frame_callback_idx = frame_idx;
    instance->frame_callback = callback;
    instance->frame_callback_context = context;
}

// Runs only when a range that does not loop ends with nothing waiting; anim_image_stop does not
// trigger it.
void anim_image_set_completed_callback(AnimImage* instance, AnimImageCompletedCallback callback,
                                       void* context) {
    kova_check(instance);
    instance->completed_callback = callback;
    instance->completed_callback_context = context;
}

void anim_image_set_range(AnimImage* instance, uint32_t begin_idx, uint32_t end_idx, bool loop,
                          bool wait_end) {
    kova_check(instance);
    if (!instance->is_loaded) return;
    start_range(instance, begin_idx, end_idx, loop, wait_end);
}

// Keeps the value of the last usable source, even after a later one is rejected.
uint32_t anim_image_get_frame_rate(AnimImage* instance) {
    kova_check(instance);
    return instance->frame_rate;
}

uint32_t anim_image_get_frame_count(AnimImage* instance) {
    kova_check(instance);
    return instance->frame_count;
}
