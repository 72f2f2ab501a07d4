// Log port selection. The ports themselves are not modelled yet: the console port USART6 writes
// straight to the board's console sink.
#include <hal/serial_control.h>

#include <core/check.h>
#include <core/log.h>

#include "board_state.h"

#include <cstdio>

namespace {

constexpr uint32_t kLogBaudMin = 9600;
constexpr uint32_t kLogBaudMax = 4000000;

void console_write(const uint8_t* data, size_t size, void* context) {
    (void)context;
    sim::HostScope host;
    if (board::console_sink) board::console_sink(data, size);
}

constexpr KovaLogHandler kConsoleHandler = {console_write, nullptr};

}  // namespace

namespace board {
ConsoleSink console_sink = [](const uint8_t* data, size_t size) { std::fwrite(data, 1, size, stdout); };
}

extern "C" void kova_hal_serial_control_set_logging_config(KovaHalSerialId id, uint32_t baud_rate) {
    kova_check(id <= KovaHalSerialIdMax);
    kova_check(baud_rate >= kLogBaudMin && baud_rate <= kLogBaudMax);
    // Only the console port is wired on the board model; the log on any other port goes nowhere.
    if (id == KovaHalSerialIdUsart6) {
        kova_log_add_handler(kConsoleHandler);
    } else {
        kova_log_remove_handler(kConsoleHandler);
    }
}

void board::detail::console_run_start() {
    std::fflush(stdout);
}
