// Animated images: the input is an ".anim" file. Its header is checked directly against the input's
// size; a file that passes (or is too short for a header) is then written to the card and played
// through an animated image: the source is set, a waiting range is queued and the timer steps the
// frames, reading each one from the file.
#include "fuzz_system.h"

#include <anim_image.h>
#include <lv_fs_storage.h>
#include <lvgl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kCardFile = "ext/anim/input.anim";
constexpr const char* kPath = "/ext/anim/input.anim";

lv_timer_t* timer_of(const AnimImage* instance) {
    for (lv_timer_t* t = lv_timer_get_next(nullptr); t; t = lv_timer_get_next(t))
        if (lv_timer_get_user_data(t) == instance) return t;
    return nullptr;
}

void play(bool header_ok) {
    static lv_display_t* display = nullptr;
    if (display == nullptr) {
        lv_init();
        lv_storage_driver_init();
        // Never refreshed: only the canvas buffer matters here.
        display = lv_display_create(16, 16);
        lv_timer_pause(lv_display_get_refr_timer(display));
    }
    Widget* screen = reinterpret_cast<Widget*>(lv_display_get_screen_active(display));
    AnimImage* instance = anim_image_alloc(screen);
    bool loaded = anim_image_set_source(instance, kPath);
    if (loaded != header_ok) {
        fprintf(stderr, "anim: header check %d but source loaded %d\n", header_ok, loaded);
        abort();
    }
    if (loaded) {
        uint32_t count = anim_image_get_frame_count(instance);
        anim_image_set_range(instance, count / 2, count + 1, false, true);
        lv_timer_t* timer = timer_of(instance);
        for (int i = 0; i < 8; i++) {
            lv_timer_ready(timer);
            lv_timer_handler();
        }
    }
    anim_image_stop(instance);
    widget_free(anim_image_get_base(instance));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AnimImageFileHeader header;
    const bool have_header = size >= sizeof(header);
    if (have_header) std::memcpy(&header, data, sizeof(header));
    bool header_ok = false;
    fuzz::run([&] {
        // A frame is one heap block of at most 64 KiB.
        header_ok = have_header && anim_image_check_header(&header, size) && header.frame_count > 0 &&
                    header.width > 0 && header.height > 0 &&
                    uint64_t(header.width) * header.height * header.bytes_per_pixel <= 64u * 1024u;
    });
    // Most mutations break the size rule, which the check above already covered: only playable
    // files and files too short for a header go through the card.
    if (!header_ok && have_header) return 0;
    fuzz::write_card_file(kCardFile, data, size);
    fuzz::run([&] { play(header_ok); });
    return 0;
}
