// panel-frames FRAMES DIR: replays the back display's SPI1 transfers a device run recorded
// (hal/an505/displays.cpp) through the SSD1320 model, on the simulator's board, and writes each
// new picture as orvanta-sim --screens does. A picture's name holds, in place of virtual time,
// the number of the transfer that made it (00000000.000042-back.png: after transfer 42).
#include <ssd1320_model.h>
#include <screens.h>

#include <hal/displays.h>
#include <hal/init.h>
#include <hal/resources.h>
#include <hal/spi.h>
#include <hal_host/board.h>
#include <system_run.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kBack = 'B';
constexpr size_t kHeader = 8;

struct Transfer {
    bool data;    // data/command line high
    bool supply;  // panel supply on
    std::vector<uint8_t> bytes;
};

// The records of `path`; false with `error` for a file that is not whole records of the back panel.
bool read_frames(const std::string& path, std::vector<Transfer>& transfers, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": cannot read";
        return false;
    }
    size_t at = 0;
    while (at < file.size()) {
        const std::string where = path + ": record at byte " + std::to_string(at);
        if (file.size() - at < kHeader) {
            error = where + " is cut short";
            return false;
        }
        const uint8_t* h = &file[at];
        if (h[0] != kBack || (h[1] & ~3u) != 0 || h[2] != 0 || h[3] != 0) {
            error = where + " is not a back display transfer";
            return false;
        }
        const size_t length = size_t(h[4]) | size_t(h[5]) << 8 | size_t(h[6]) << 16 | size_t(h[7]) << 24;
        if (length == 0 || file.size() - at - kHeader < length) {
            error = where + (length == 0 ? " is empty" : " is cut short");
            return false;
        }
        transfers.push_back({(h[1] & 1) != 0, (h[1] & 2) != 0,
                             std::vector<uint8_t>(file.begin() + long(at + kHeader),
                                                  file.begin() + long(at + kHeader + length))});
        at += kHeader + length;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: panel-frames FRAMES DIR\n"
                     "  FRAMES  the frames a device run recorded (scripts/qemu_run.sh --screens)\n"
                     "  DIR     the folder the pictures go to, named as orvanta-sim --screens names them\n");
        return 64;
    }
    std::vector<Transfer> transfers;
    std::string error;
    if (!read_frames(argv[1], transfers, error)) {
        std::fprintf(stderr, "panel-frames: %s\n", error.c_str());
        return 1;
    }
    screens::Recorder recorder;
    if (!recorder.open(argv[2], "", error)) {
        std::fprintf(stderr, "panel-frames: %s\n", error.c_str());
        return 1;
    }
    uint64_t number = 0;
    oled::Ssd1320Model model;
    model.set_picture_sink([&](uint64_t, const uint8_t* grey) { recorder.back_picture(number, grey); });
    board::configure({});
    model.attach();
    const test::RunResult run = test::run_system([&] {
        kova_hal_init_early();
        kova_hal_spi_config_init();
        kova_hal_gpio_init(&gpio_display_supply, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium);
        kova_hal_gpio_init(&gpio_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        for (const Transfer& t : transfers) {
            number++;
            kova_hal_gpio_write(&gpio_display_supply, t.supply);
            kova_hal_gpio_write(&gpio_display_dc, t.data);
            kova_hal_spi_acquire(&kova_hal_spi_bus_handle_back_display);
            kova_hal_spi_bus_tx(&kova_hal_spi_bus_handle_back_display, t.bytes.data(), t.bytes.size(), 100);
            kova_hal_spi_release(&kova_hal_spi_bus_handle_back_display);
        }
    });
    model.detach();
    if (run.outcome.kind != sim::OutcomeKind::Finished) {
        std::fprintf(stderr, "panel-frames: the replay ended early: %s\n", run.outcome.message.c_str());
        return 1;
    }
    if (!recorder.finish(0, error)) {
        std::fprintf(stderr, "panel-frames: %s\n", error.c_str());
        return 1;
    }
    std::printf("%zu transfers, %zu pictures\n", transfers.size(), recorder.pictures_written());
    return 0;
}
