// LED matrix model: the driver chips' shift chain, commands, configuration and frame memory, and
// the picture the scan makes of it.
#include "led_matrix_model.h"

#include <hal/displays.h>
#include <hal_host/buses.h>
#include <kernel/sim.h>

#include <cmath>
#include <cstdio>

namespace ledmatrix {

namespace {

// Turns the serial bursts meant for the LED driver chips into a picture. octospi_bytes() unpacks a
// burst into clocks, clock() moves bits along the chain and counts how long LE stays high, and
// command() acts on that count, filling memory_ or changing the flags that let the matrix light.
// update_picture() then combines the memory with the current row scan and hands a changed picture
// to the sink. The matrix stays black until an enable command and a Vsync received while the scan
// runs. The attached pointer names the one model that run starts and delayed events may touch.
LedMatrixModel* attached = nullptr;

void run_start() {
    if (attached) attached->reset_state();
}
// The comma expression registers the hook during static initialisation, so whichever model is
// attached when a run starts gets reset.
const bool registered = (sim::add_run_start_hook(run_start), true);

// 24 lines of 16 channels make 384 data latches per frame; one latch fills a word in all nine
// chips at once.
constexpr uint32_t kWritesPerFrame = kScanLines * kChannels;
constexpr uint8_t kNoColumnBit = 0x20;

size_t cell(int chip, int line, int channel) {
    return (size_t(chip) * kScanLines + size_t(line)) * kChannels + size_t(channel);
}

}  // namespace

uint8_t pwm_to_colour(uint16_t pwm) {
    // Built once, on the first call, with an entry for each 16-bit value, so no index can fall
    // outside. The exponent lifts dim values: 32768, half duty, becomes 200 rather than 128.
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(65536);
        for (size_t i = 0; i < t.size(); i++) t[i] = uint8_t(std::lround(255.0 * std::pow(double(i) / 65535.0, 0.35)));
        return t;
    }();
    return table[pwm];
}

LedMatrixModel::LedMatrixModel() {
    (void)registered;
    reset_state();
}

LedMatrixModel::~LedMatrixModel() {
    // The board's hooks hold this pointer, so a model that is still attached must unhook itself
    // before it goes.
    if (attached == this) detach();
}

// The sink stays set but is not told that picture_ went black; it hears of the next change only.
void LedMatrixModel::reset_state() {
    powered_ = true;
    shift_ = {};
    le_cycles_ = 0;
    config_ = {};
    preactive_ = operating_ = synced_ = false;
    memory_.assign(size_t(kChips) * kScanLines * kChannels, 0);
    write_index_ = 0;
    vsync_line_ = 0;
    picture_.assign(size_t(kWidth) * kHeight * 3, 0);
    warnings_ = vsyncs_ = 0;
    frames_loaded_ = 0;
    warned_decoder_ = false;
    timing_warned_.clear();
}

void LedMatrixModel::attach() {
    attached = this;
    board::attach_led_chain(this);
    board::observe_pin(&gpio_front_display_power, [this](bool level) { on_power(level); });
}

void LedMatrixModel::detach() {
    // A model that another one has replaced must not remove the hooks of its successor.
    if (attached != this) return;
    attached = nullptr;
    board::attach_led_chain(nullptr);
    board::observe_pin(&gpio_front_display_power, nullptr);
}

void LedMatrixModel::warn(const std::string& message) {
    warnings_++;
    std::fprintf(stderr, "led-matrix: %s (at %llu us)\n", message.c_str(), (unsigned long long)sim::now_us());
}

void LedMatrixModel::on_power(bool level) {
    if (level == powered_) return;
    powered_ = level;
    // Power coming back restores nothing: the matrix stays black until the firmware enables the
    // chips and sends Vsync again. le_cycles_ needs no clearing, since octospi_bytes() leaves it
    // at 0 after each burst.
    if (!level) {
        // The chips lose their configuration and memory.
        shift_ = {};
        config_ = {};
        preactive_ = operating_ = synced_ = false;
        std::fill(memory_.begin(), memory_.end(), 0);
        write_index_ = 0;
    }
    update_picture();
}

void LedMatrixModel::octospi_bytes(const uint8_t* data, size_t size, uint64_t start_ns, uint64_t cycle_ns) {
    if (!board::pin_level(&gpio_front_display_power)) {
        warn("data on the chain while its supply is off");
        return;
    }
    {
        const board::PinConfig sdi = board::pin_config(&gpio_led_sdi);
        const board::PinConfig le = board::pin_config(&gpio_led_le);
        const board::PinConfig dclk = board::pin_config(&gpio_led_dclk);
        if (sdi.alt_fn != 10 || le.alt_fn != 10 || dclk.alt_fn != 10) warn("OCTOSPI pins not in alternate function 10");
    }
    const uint64_t frames_before = frames_loaded_;
    uint64_t t = start_ns;
    for (size_t i = 0; i < size; i++) {
        // A byte holds four clocks, highest bit pair first, with LE in the upper bit of a pair and
        // SDI in the lower. 0xD8 (11 01 10 00) gives LE 1, 0, 1, 0 and SDI 1, 1, 0, 0.
        for (int pair = 3; pair >= 0; pair--) {
            clock((data[i] >> (2 * pair + 1)) & 1, (data[i] >> (2 * pair)) & 1, t);
            t += cycle_ns;
        }
    }
    // The lines fall idle after the burst.
    if (le_cycles_) {
        // clock() runs a command on the falling edge of LE, so one whose LE lasts to the final
        // clock would otherwise be lost or merge with the next burst.
        command(le_cycles_, t);
        le_cycles_ = 0;
    }
    if (frames_loaded_ != frames_before) {
        // Shown once the last latch is in; looked at again one scan cycle later, when the
        // completion's follow-up (such as the scan table) has settled.
        const uint64_t end_us = (t + 999) / 1000;
        sim::schedule_at(end_us, [this] {
            // Queued events outlive detach(). Comparing the pointer first keeps them from touching
            // a model that has been detached or destroyed.
            if (attached != this) return;
            update_picture();
            const board::RowScan scan = board::row_scan();
            // One pass over the 24 scan lines, rounded up to whole microseconds; 500 us stands in
            // when the scan is stopped and has no line time to use.
            const uint64_t cycle_us = scan.running ? (scan.line_ns * kScanLines + 999) / 1000 : 500;
            sim::schedule_in(cycle_us, [this] {
                if (attached == this) update_picture();
            });
        });
    }
}

void LedMatrixModel::clock(bool le, bool sdi, uint64_t time_ns) {
    // LE falling: the command acts on the chain as the previous clock left it.
    if (!le && le_cycles_) {
        command(le_cycles_, time_ns);
        le_cycles_ = 0;
    }
    // Chip k takes the top bit of chip k + 1, so the loop must go upwards, while that neighbour is
    // still unshifted. SDI enters at chip 8, and after 144 clocks the first bit sent sits in bit
    // 15 of chip 0.
    for (int k = 0; k < kChips; k++) {
        const uint16_t in = k + 1 < kChips ? uint16_t(shift_[k + 1] >> 15) : uint16_t(sdi);
        shift_[k] = uint16_t((shift_[k] << 1) | in);
    }
    if (le) le_cycles_++;
}

void LedMatrixModel::command(uint32_t cycles, uint64_t time_ns) {
    switch (cycles) {
    case 1: {  // data latch
        const int line = int(write_index_ / kChannels);
        const int channel = int(write_index_ % kChannels);
        for (int chip = 0; chip < kChips; chip++) memory_[cell(chip, line, channel)] = shift_[chip];
        write_index_ = (write_index_ + 1) % kWritesPerFrame;
        if (write_index_ == 0) frames_loaded_++;
        break;
    }
    case 3: {  // Vsync: the write address and the chips' scan line start again
        vsyncs_++;
        if (write_index_ != 0) warn("Vsync in the middle of a frame load");
        write_index_ = 0;
        const board::RowScan scan = board::row_scan();
        // A Vsync with the scan stopped also drops an earlier synchronisation, because there is no
        // line count to tie the chips' scan line to.
        synced_ = scan.running;
        if (!scan.running) warn("Vsync while the row scan is stopped");
        else vsync_line_ = (time_ns - scan.start_ns) / scan.line_ns;
        update_picture();
        break;
    }
    case 2: case 4: case 6: case 8: case 10: {  // configuration writes
        if (!preactive_) warn("configuration write without pre-active");
        // Lengths 4, 6, 8 and 10 fill words 1 to 4, and length 2 fills word 5; word 0 stays
        // unused. The write is stored even after the warning.
        for (int chip = 0; chip < kChips; chip++) config_[chip][cycles == 2 ? 5 : cycles / 2 - 1] = shift_[chip];
        preactive_ = false;
        break;
    }
    case 5: case 7: case 9: case 11: case 15:  // reads and self-test answer on SDO, not wired here
        break;
    case 12:
        if (!preactive_) warn("enable without pre-active");
        preactive_ = false;
        operating_ = true;
        update_picture();
        break;
    case 13:
        operating_ = false;
        update_picture();
        break;
    case 14:
        // Stays in force across other commands until a configuration write or an enable uses it
        // up.
        preactive_ = true;
        break;
    default: {
        char text[64];
        std::snprintf(text, sizeof(text), "LE held for %u clock cycles", unsigned(cycles));
        warn(text);
        break;
    }
    }
}

void LedMatrixModel::scan_changed() {
    const board::RowScan scan = board::row_scan();
    if (scan.running && scan.latch && scan.gclk) check_scan_timing(scan);
    update_picture();
}

void LedMatrixModel::check_scan_timing(const board::RowScan& scan) {
    auto slip = [this](const std::string& message) {
        // The set holds whole messages, so the same slip with a different number is warned about
        // again.
        if (timing_warned_.insert(message).second) warn(message);
    };
    char text[96];
    if (scan.gclk_pulses != kGclkPerLine) {
        std::snprintf(text, sizeof(text), "scan line of %u grey-scale clocks, the chips count %u",
                      unsigned(scan.gclk_pulses), unsigned(kGclkPerLine));
        slip(text);
    }
    if (scan.periods_per_line != 1) {
        std::snprintf(text, sizeof(text), "column latched %u times in a scan line",
                      unsigned(scan.periods_per_line));
        slip(text);
    }
    if (!scan.latch_in_line) {
        slip("no column latch within the scan line");
    } else if (uint64_t(scan.gclk_pulses) * scan.gclk_period_ns > scan.latch_rise_ns) {
        // The column would switch while the chips still drive the line's rows.
        slip("grey-scale clocks still running at the column latch");
    }
}

int LedMatrixModel::column_of_line(const board::RowScan& scan, int line) {
    // Chip scan line j is driven in TIM5 line vsync + 1 + j (and every 24 lines after); the
    // shift register then shows the byte moved at the previous line's update.
    uint64_t m = vsync_line_ + 1 + uint64_t(line);
    while (m < scan.updates_before + 2) m += kScanLines;
    const uint8_t byte = scan.table[(m - 2 - scan.updates_before) % scan.length];
    if (byte & kNoColumnBit) return -1;
    const int enables = (byte & 0x01) + ((byte >> 1) & 0x01) + ((byte >> 6) & 0x01);
    if (enables != 1) {
        if (enables > 1 && !warned_decoder_) {
            warned_decoder_ = true;
            warn("column byte enables more than one decoder");
        }
        return -1;
    }
    // Bits 0, 1 and 6 choose the decoder; bits 4, 3 and 2 are its address, lowest first. Byte 0x12
    // sets bits 1 and 4, which gives decoder 1, address 1 and so column 9.
    const int group = (byte & 0x01) ? 0 : (byte & 0x02) ? 1 : 2;
    const int address = ((byte >> 4) & 1) | (((byte >> 3) & 1) << 1) | (((byte >> 2) & 1) << 2);
    return group * 8 + address;
}

void LedMatrixModel::update_picture() {
    std::vector<uint8_t> next(size_t(kWidth) * kHeight * 3, 0);
    const board::RowScan scan = board::row_scan();
    // If one of these conditions fails, next stays all zero and the picture goes black, while
    // memory_ keeps its contents.
    if (board::pin_level(&gpio_front_display_power) && operating_ && synced_ && scan.running && scan.latch && scan.gclk && scan.table && scan.length) {
        for (int line = 0; line < kScanLines; line++) {
            const int column = column_of_line(scan, line);
            if (column < 0) continue;
            for (int third = 0; third < 3; third++) {
                // The far end of the chain is on the right: third 0 covers x 48 to 71, third 1
                // covers 24 to 47 and third 2 covers 0 to 23.
                const int x = column + 48 - 24 * third;
                for (int channel = 0; channel < kChannels; channel++) {
                    // Channels 8 to 15 are rows 0 to 7 from the top; channels 0 to 7 count upwards
                    // from row 15 to row 8.
                    const int y = channel >= 8 ? channel - 8 : 15 - channel;
                    uint8_t* px = &next[(size_t(y) * kWidth + size_t(x)) * 3];
                    // Chips per third from the far end: blue, green, red.
                    px[2] = pwm_to_colour(memory_[cell(3 * third + 0, line, channel)]);
                    px[1] = pwm_to_colour(memory_[cell(3 * third + 1, line, channel)]);
                    px[0] = pwm_to_colour(memory_[cell(3 * third + 2, line, channel)]);
                }
            }
        }
    }
    // Callers redraw freely, on commands and scan changes alike; this comparison keeps unchanged
    // pictures from the sink.
    if (next == picture_) return;
    picture_ = std::move(next);
    if (sink_) sink_(sim::now_us(), picture_.data());
}

}  // namespace ledmatrix
