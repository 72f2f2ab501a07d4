// The run's figures for the runner (`--stats FILE`): the system heap's peak, static RAM and every
// task's stack use against its size (the kernel port paints stacks), written over semihosting
// when the run ends (reset, failure report, crash).
#include <core/memmgr.h>

#include "an505.h"

#include <core/kova_string.h>
#include <string.h>

extern "C" {
extern unsigned char __data_start[], __bss_end[], __main_stack_limit[], __main_stack_top[];
bool kern_port_task_stack(uint32_t slot, const char** name, uint32_t* stack_words, uint32_t* free_words);
}

namespace {

constexpr uint32_t kTaskSlots = 32 + 8;  // live tasks, then the first deleted ones

struct Writer {
    int file;
    uint32_t offset;
    void line(const char* text) {
        const size_t length = strlen(text);
        if (an505_host_write_at(file, offset, text, length)) offset += uint32_t(length);
    }
};

}  // namespace

void an505_stats_write(void) {
    const char* path = an505_option("--stats");
    if (!path) return;
    Writer writer = {an505_host_open(path, true), 0};
    if (writer.file < 0) return;
    char text[96];
    const size_t total = xPortGetTotalHeapSize();
    kova_snprintf(text, sizeof(text), "heap %u %u\n", unsigned(total - xPortGetMinimumEverFreeHeapSize()),
                  unsigned(total));
    writer.line(text);
    kova_snprintf(text, sizeof(text), "static %u %u\n", unsigned(__bss_end - __data_start),
                  unsigned(__main_stack_top - __main_stack_limit));
    writer.line(text);
    for (uint32_t slot = 0; slot < kTaskSlots; slot++) {
        const char* name = nullptr;
        uint32_t words = 0, free_words = 0;
        if (!kern_port_task_stack(slot, &name, &words, &free_words)) continue;
        kova_snprintf(text, sizeof(text), "%s %u %u %s\n", slot < 32 ? "task" : "ended",
                      unsigned((words - free_words) * 4), unsigned(words * 4), name);
        writer.line(text);
    }
    an505_host_close(writer.file);
}
