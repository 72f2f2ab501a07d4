// The displays' traffic recorded for the host (`--screens FILE`): each SPI1 transfer to the back
// display, and the front display's peripheral calls (front_record_i.h), appended to the file as
// records in the order they happen, for the host's panel-frames tool to replay on the panel models.
#include <hal/displays.h>
#include <hal/resources.h>

#include "an505.h"

namespace {

// -2: not opened yet; -1: no file (no option, or it could not be made).
int frames_file = -2;
uint32_t frames_end = 0;

bool frames_open() {
    if (frames_file == -2) {
        const char* path = an505_option("--screens");
        frames_file = path ? an505_host_open(path, true) : -1;
    }
    return frames_file >= 0;
}

// One record: the header and its values in one write, then `bytes`. Interrupts are held off, so
// that a handler's record never lands inside another; a failed write ends the recording, so the
// file holds whole records only.
void append(const uint8_t* head, size_t head_size, const void* bytes, size_t size) {
    if (!an505_host_write_at(frames_file, frames_end, head, head_size) ||
        (size && !an505_host_write_at(frames_file, frames_end + uint32_t(head_size), bytes, size))) {
        an505_host_close(frames_file);
        frames_file = -1;
        return;
    }
    frames_end += uint32_t(head_size + size);
}

void put_header(uint8_t* head, uint8_t panel, uint8_t a, uint8_t b, size_t length) {
    const uint32_t n = uint32_t(length);
    const uint8_t header[8] = {panel, a, b, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    for (size_t i = 0; i < sizeof(header); i++) head[i] = header[i];
}

uint32_t interrupts_off() {
    uint32_t primask;
    asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
    return primask;
}

void interrupts_restore(uint32_t primask) {
    asm volatile("msr primask, %0" ::"r"(primask) : "memory");
}

}  // namespace

bool an505_screens_on(void) {
    return frames_open();
}

void an505_screens_back(const uint8_t* data, size_t size) {
    if (!frames_open()) return;
    uint8_t head[8];
    put_header(head, kAn505ScreensBack,
               uint8_t((kova_hal_gpio_read(&gpio_display_dc) ? 1u : 0u) |
                       (kova_hal_gpio_read(&gpio_display_supply) ? 2u : 0u)),
               0, size);
    const uint32_t primask = interrupts_off();
    append(head, sizeof(head), data, size);
    interrupts_restore(primask);
}

void an505_screens_front_raw(front_record::Call call, const An505FrontValues& values, const void* bytes, size_t size) {
    if (!frames_open()) return;
    uint8_t head[front_record::kHeader + sizeof(values.words)];
    put_header(head, front_record::kPanel, call, an505_interrupt_context(), values.count * 4 + size);
    for (size_t i = 0; i < values.count; i++) {
        for (size_t k = 0; k < 4; k++) head[front_record::kHeader + 4 * i + k] = uint8_t(values.words[i] >> (8 * k));
    }
    append(head, front_record::kHeader + values.count * 4, bytes, size);
}

void an505_screens_front(front_record::Call call, const An505FrontValues& values, const void* bytes, size_t size) {
    if (!frames_open()) return;
    const uint32_t primask = interrupts_off();
    // What a running circular block reads changed since its last record: that comes first.
    an505_gpdma_front_sources();
    an505_screens_front_raw(call, values, bytes, size);
    interrupts_restore(primask);
}
