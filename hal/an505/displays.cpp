// The frames the back panel's bytes carry, recorded for the host (`--screens FILE`): each SPI1
// transfer to the back display is appended to the file as a record the host's panel-frames tool
// replays through the panel model.
#include <hal/displays.h>
#include <hal/resources.h>

#include "an505.h"

namespace {
// -2: not opened yet; -1: no file (no option, or it could not be made).
int frames_file = -2;
uint32_t frames_end = 0;
}  // namespace

void an505_screens_back(const uint8_t* data, size_t size) {
    if (frames_file == -2) {
        const char* path = an505_option("--screens");
        frames_file = path ? an505_host_open(path, true) : -1;
    }
    if (frames_file < 0) return;
    const uint32_t length = uint32_t(size);
    const uint8_t header[8] = {
        kAn505ScreensBack,
        uint8_t((kova_hal_gpio_read(&gpio_display_dc) ? 1u : 0u) |
                (kova_hal_gpio_read(&gpio_display_supply) ? 2u : 0u)),
        0,
        0,
        uint8_t(length),
        uint8_t(length >> 8),
        uint8_t(length >> 16),
        uint8_t(length >> 24),
    };
    // A failed write ends the recording, so the file holds whole records only.
    if (!an505_host_write_at(frames_file, frames_end, header, sizeof(header)) ||
        !an505_host_write_at(frames_file, frames_end + sizeof(header), data, size)) {
        an505_host_close(frames_file);
        frames_file = -1;
        return;
    }
    frames_end += uint32_t(sizeof(header) + size);
}
