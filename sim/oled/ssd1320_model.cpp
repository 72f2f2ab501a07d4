// SSD1320 model: command decoding, display RAM through the address window, frame-ready pulses at
// the refresh rate set by the clock-divide command, and the panel's levels and picture.
#include "ssd1320_model.h"

#include <hal/displays.h>
#include <hal/resources.h>
#include <hal_host/buses.h>
#include <kernel/sim.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace oled {

namespace {

// Plays the part of the display controller on the SPI bus and works out the grey picture its panel
// would show. The data/command pin sends each received byte either to command_byte(), which
// gathers a command and its parameters for execute(), or to data_byte(), which fills ram_ and
// moves the address. Display data becomes visible when chip select rises, while commands and
// supply changes redraw at once through update_picture(). From the first received byte on, a chain
// of scheduled events also pulses the frame pin at the refresh rate. The attached pointer ends
// that chain once the model is detached.
Ssd1320Model* attached = nullptr;

// The panel's 80 rows are wired to COM pins 40-119; its columns to the segments in reverse order,
// which segment remap 1 undoes.
constexpr int kFirstCom = 40;
// Row time in oscillator clocks after the divider.
constexpr uint64_t kClocksPerRow = 28;
// Shorter than any period the commands can set: the least is 28 * 16 clocks at 1.2 MHz, about 373
// us, so the pin is low again before the next pulse.
constexpr uint64_t kFramePulseUs = 100;

void run_start() {
    // Runs at the start of a run, so settings and RAM from the previous run do not carry over.
    if (attached) attached->reset_state();
}
const bool registered = (sim::add_run_start_hook(run_start), true);

// Parameter bytes of each command code; -1: not a command.
int parameters(uint8_t code) {
    // command_byte() collects exactly this many bytes before it calls execute(), whose cases index
    // their parameters without checking the length. A case that reads c[2] therefore needs a count
    // of at least 2 here.
    switch (code) {
    case 0x20: case 0x25: case 0x81: case 0xA2: case 0xA8: case 0xAD: case 0xBC: case 0xD3: case 0xD5:
    case 0xD9: case 0xDA: case 0xDB: case 0xFD:
        return 1;
    case 0x21: case 0x22:
        return 2;
    case 0xD8:
        return 3;
    case 0xBE:
        return 15;
    case 0xA0: case 0xA1: case 0xA4: case 0xA5: case 0xA6: case 0xA7: case 0xAE: case 0xAF: case 0xBF:
    case 0xC0: case 0xC8:
        return 0;
    default:
        return -1;
    }
}

// Settings of the panel's drive (oscillator, multiplex, pin layout, pre-charge, phases, VCOMH,
// reference current, enhancement): the controller takes them only while the panel supply is off.
bool drive_setting(uint8_t code) {
    // A match leads to a warning in execute() and nothing more; the setting is still applied.
    constexpr uint8_t kCodes[] = {0xA8, 0xAD, 0xBC, 0xD5, 0xD8, 0xD9, 0xDA, 0xDB};
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        // The buffer just fits a space, two digits and the terminator. The bytes D5 and 21 become
        // "D5 21".
        std::snprintf(byte, sizeof(byte), text.empty() ? "%02X" : " %02X", b);
        text += byte;
    }
    return text;
}

}  // namespace

GreyTable linear_grey_table() {
    GreyTable table{};
    // Entry i belongs to level i + 1, as level 0 is black and has no entry. The values run 4, 8,
    // and so on up to 60.
    for (int i = 0; i < 15; i++) table[i] = uint8_t(i * 4 + 4);
    return table;
}

uint8_t grey(uint8_t level, const GreyTable& table, uint8_t contrast) {
    if (level == 0 || level > 15) return 0;
    uint32_t largest = 0;
    for (uint8_t entry : table) largest = entry > largest ? entry : largest;
    // A table of zeros would make the division below 0 / 0.
    if (largest == 0) return 0;
    constexpr uint32_t kSteps = kFullScaleContrast + 1u;
    const uint32_t factor = contrast < kFullScaleContrast ? contrast + 1u : kSteps;
    // Light is relative to the brightest entry and scaled by contrast, then encoded with the sRGB
    // curve. At full contrast with the linear table, level 15 gives 255 and level 8 gives 32 / 60
    // of the light, which encodes to 193.
    const double light = double(table[level - 1]) * factor / (double(largest) * kSteps);
    const double encoded = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
    return uint8_t(std::lround(encoded * 255));
}

Ssd1320Model::Ssd1320Model() {
    (void)registered;
    reset_state();
}

Ssd1320Model::~Ssd1320Model() {
    if (attached == this) detach();
}

// Clearing running_ makes the next received byte start the refresh events afresh. The sink stays
// set and is not told that the picture was cleared.
void Ssd1320Model::reset_state() {
    command_.clear();
    expected_ = 0;
    locked_ = false;
    window_set_ = false;
    col_start_ = 0, col_end_ = kRamColumns - 1, row_start_ = 0, row_end_ = kRamRows - 1;
    col_ = row_ = 0;
    memory_mode_ = 0;
    wrote_ = false;
    data_bytes_ = 0;
    frame_ready_us_ = write_delay_us_ = 0;
    power_up_.clear();
    powered_up_ = false;
    contrast_ = 0x7F;
    remap_ = com_remap_ = false;
    start_line_ = offset_ = 0;
    mux_ = kRamRows - 1;
    clock_div_ = 0;
    entire_on_ = inverse_ = false;
    display_on_ = supply_ = false;
    running_ = false;
    warnings_ = 0;
    frames_written_ = 0;
    ram_.assign(kRamRows * kRamColumns, 0);
    levels_.assign(kWidth * kHeight, 0);
    picture_.assign(kWidth * kHeight, 0);
    grey_table_ = linear_grey_table();
}

// The bus and both pin observers now hold this object, so it has to stay in place until detach()
// has released all three.
void Ssd1320Model::attach() {
    attached = this;
    board::attach_spi1_device(this);
    board::observe_pin(&gpio_spi1_cs, [this](bool level) { on_chip_select(level); });
    board::observe_pin(&gpio_display_supply, [this](bool level) { on_supply(level); });
}

void Ssd1320Model::detach() {
    if (attached != this) return;
    attached = nullptr;
    board::attach_spi1_device(nullptr);
    board::observe_pin(&gpio_spi1_cs, nullptr);
    board::observe_pin(&gpio_display_supply, nullptr);
}

void Ssd1320Model::warn(const std::string& message) {
    warnings_++;
    std::fprintf(stderr, "ssd1320: %s (at %llu us)\n", message.c_str(), (unsigned long long)sim::now_us());
}

void Ssd1320Model::note(const std::string& step) {
    constexpr size_t kMostSteps = 1000;  // a panel never switched on stops recording here
    // Recording ends with the first display-on command. execute() notes a command before acting on
    // it, so that command is itself the last step recorded.
    if (!powered_up_ && power_up_.size() < kMostSteps) power_up_.push_back(step);
}

uint64_t Ssd1320Model::refresh_period_us() const {
    const uint64_t divide = (clock_div_ & 0x0F) + 1u;
    const uint64_t osc_hz = 600000 + 40000ull * (clock_div_ >> 4);
    // The low four bits of clock_div_ hold the divider less 1 and the high four the oscillator
    // step. For 0x21 and a multiplex value of 119 this is 2 * 28 * 120 clocks at 680 kHz, or 9882
    // us. The 64-bit operands keep the product from overflowing.
    return divide * kClocksPerRow * (uint64_t(mux_) + 1) * 1000000 / osc_hz;
}

void Ssd1320Model::receive(uint8_t byte, uint64_t end_us) {
    (void)end_us;
    if (!running_) {
        // The controller runs its panel refresh from its first transfer on.
        running_ = true;
        schedule_refresh();
    }
    if (board::pin_level(&gpio_display_dc)) {
        // A level change on the data/command pin ends an unfinished command: it is dropped, and
        // the byte still counts as display data.
        if (!command_.empty()) {
            warn("data byte while a command lacks parameters");
            command_.clear();
        }
        data_byte(byte);
    } else {
        command_byte(byte);
    }
}

void Ssd1320Model::command_byte(uint8_t byte) {
    // An empty buffer means that this byte is a command code; otherwise it is a parameter,
    // whatever its value. After an unknown code the buffer stays empty, so bytes meant as its
    // parameters are read as commands.
    if (command_.empty()) {
        const int count = parameters(byte);
        if (count < 0) {
            char text[48];
            std::snprintf(text, sizeof(text), "unknown command 0x%02X", byte);
            warn(text);
            return;
        }
        expected_ = size_t(count);
    }
    command_.push_back(byte);
    // Commands without parameters have a count of 0 and run at once.
    if (command_.size() == expected_ + 1) execute();
}

void Ssd1320Model::execute() {
    const std::vector<uint8_t> c = std::move(command_);
    // A moved-from vector has no promised contents, and command_byte() relies on empty() to
    // recognise the next code.
    command_.clear();
    // While locked, commands are still gathered with their parameters, so the stream stays in
    // step, but all except 0xFD are dropped and not recorded.
    if (locked_ && c[0] != 0xFD) return;
    note(hex(c));
    if (drive_setting(c[0]) && supply_) {
        char text[64];
        std::snprintf(text, sizeof(text), "drive setting 0x%02X sent with the panel supply on", c[0]);
        warn(text);
    }
    switch (c[0]) {
    case 0x20:
        if (c[1] > 0x01) warn("memory addressing mode out of range");
        memory_mode_ = c[1] & 0x01;
        break;
    case 0x21:
        if (c[1] > c[2] || c[2] >= kRamColumns) warn("column window out of range");
        // Bad bounds are warned about and then wrapped, which keeps col_ inside ram_. Setting a
        // window also moves the address to its start.
        col_start_ = c[1] % kRamColumns;
        col_end_ = c[2] % kRamColumns;
        col_ = col_start_;
        window_set_ = true;
        break;
    case 0x22:
        if (c[1] > c[2] || c[2] >= kRamRows) warn("row window out of range");
        row_start_ = c[1] % kRamRows;
        row_end_ = c[2] % kRamRows;
        row_ = row_start_;
        window_set_ = true;
        break;
    case 0x81:
        contrast_ = c[1];
        break;
    case 0xA0: case 0xA1:
        remap_ = c[0] == 0xA1;
        break;
    case 0xA2:
        if (c[1] >= kRamRows) warn("start line out of range");
        start_line_ = c[1] % kRamRows;
        break;
    case 0xA4: case 0xA5:
        entire_on_ = c[0] == 0xA5;
        break;
    case 0xA6: case 0xA7:
        inverse_ = c[0] == 0xA7;
        break;
    case 0xA8:
        // An out-of-range ratio leaves the old one in place, unlike the window, start line and
        // offset, which are wrapped.
        if (c[1] < 15 || c[1] >= kRamRows) warn("multiplex ratio out of range");
        else mux_ = c[1];
        break;
    case 0xAE: case 0xAF:
        display_on_ = c[0] == 0xAF;
        if (display_on_ && !supply_) warn("display on while the panel supply is off");
        if (display_on_) powered_up_ = true;
        break;
    case 0xBE:
        for (int i = 0; i < 15; i++) grey_table_[i] = c[1 + i];
        // Equal neighbours pass. The table is already stored at this point, and the first drop
        // gives the one warning.
        for (int i = 1; i < 15; i++) {
            if (grey_table_[i] < grey_table_[i - 1]) {
                warn("grey-scale table not ascending");
                break;
            }
        }
        break;
    case 0xBF:
        grey_table_ = linear_grey_table();
        break;
    case 0xC0: case 0xC8:
        com_remap_ = c[0] == 0xC8;
        break;
    case 0xD3:
        if (c[1] >= kRamRows) warn("display offset out of range");
        offset_ = c[1] % kRamRows;
        break;
    case 0xD5:
        clock_div_ = c[1];
        break;
    case 0xD9:
        if ((c[1] & 0x0F) == 0 || (c[1] >> 4) == 0) warn("phase length of 0 clocks");
        break;
    case 0xFD:
        // Bit 2 alone decides: 0x16 locks and 0x12 unlocks.
        locked_ = (c[1] & 0x04) != 0;
        break;
    default:  // 0x25, 0xAD, 0xBC, 0xD8, 0xDA, 0xDB: analogue settings of the panel
        break;
    }
    // Runs after every accepted command, even those that change nothing visible; the comparison in
    // update_picture() spares the sink.
    update_picture();
}

void Ssd1320Model::data_byte(uint8_t byte) {
    if (locked_) return;
    // The default window covers the whole RAM, so the byte is stored all the same.
    if (!window_set_) {
        warn("display data before an address window is set");
        window_set_ = true;  // one warning
    }
    ram_[size_t(row_) * kRamColumns + col_] = byte;
    wrote_ = true;
    // Taken at the first data byte of a transfer: the time since the last frame-ready pulse, or
    // since time 0 if there was none yet.
    if (data_bytes_++ == 0) write_delay_us_ = sim::now_us() - frame_ready_us_;
    // Mode 0 runs along the columns first. For columns 2-3 and rows 0-1 the order is (2,0), (3,0),
    // (2,1), (3,1), then back to the start; mode 1 gives (2,0), (2,1), (3,0), (3,1).
    if (memory_mode_ == 0) {
        if (col_ < col_end_) {
            col_++;
        } else {
            col_ = col_start_;
            row_ = row_ < row_end_ ? row_ + 1 : row_start_;
        }
    } else {
        if (row_ < row_end_) {
            row_++;
        } else {
            row_ = row_start_;
            col_ = col_ < col_end_ ? col_ + 1 : col_start_;
        }
    }
}

void Ssd1320Model::on_chip_select(bool level) {
    if (!level) return;
    // End of a transfer: a command cut short is lost.
    if (!command_.empty()) {
        warn("command cut short by chip select");
        command_.clear();
    }
    if (data_bytes_) {
        note("data " + std::to_string(data_bytes_));
        data_bytes_ = 0;
    }
    // A transfer that carried display data counts as one written frame, however little of the
    // window it filled. Redrawing here rather than per byte keeps half-written pictures from the
    // sink.
    if (wrote_) {
        wrote_ = false;
        frames_written_++;
        update_picture();
    }
}

void Ssd1320Model::on_supply(bool level) {
    if (level != supply_) note(level ? "supply on" : "supply off");
    supply_ = level;
    update_picture();
}

void Ssd1320Model::schedule_refresh() {
    // The period is worked out anew for each refresh, so a changed clock or multiplex setting
    // takes effect after the event already queued.
    sim::schedule_in(refresh_period_us(), [this] { refresh(); });
}

void Ssd1320Model::refresh() {
    // Returning here also skips the rescheduling below, which ends the chain of events after
    // detach().
    if (attached != this) return;
    // FR: a short high pulse at the start of each refresh.
    frame_ready_us_ = sim::now_us();
    board::drive_pin(&gpio_display_frame, board::Drive::High);
    sim::schedule_in(kFramePulseUs, [this] {
        if (attached == this) board::drive_pin(&gpio_display_frame, board::Drive::Low);
    });
    schedule_refresh();
}

void Ssd1320Model::update_picture() {
    std::vector<uint8_t> levels(size_t(kWidth) * kHeight, 0);
    const bool lit = supply_ && display_on_;
    if (lit) {
        for (int y = 0; y < kHeight; y++) {
            const int com = y + kFirstCom;
            const int scan = com_remap_ ? (kRamRows - 1 - com + offset_) % kRamRows : (com + offset_) % kRamRows;
            // Rows beyond the multiplex ratio are not driven and stay at level 0.
            if (scan > mux_) continue;
            const int ram_row = (start_line_ + scan) % kRamRows;
            for (int x = 0; x < kWidth; x++) {
                const int column = remap_ ? x : kWidth - 1 - x;
                const uint8_t byte = ram_[size_t(ram_row) * kRamColumns + column / 2];
                // Two pixels share a byte, the even column in the low half: 0xA3 holds level 3 for
                // column 0 and level 10 for column 1.
                uint8_t level = (column & 1) ? byte >> 4 : byte & 0x0F;
                if (entire_on_) level = 15;
                // Inversion comes after the all-on setting, so the two together give a black
                // panel.
                if (inverse_) level = 15 - level;
                levels[size_t(y) * kWidth + x] = level;
            }
        }
    }
    uint8_t shade[16];
    // Shading the 16 levels once avoids a power calculation for each pixel.
    for (uint8_t level = 0; level < 16; level++) shade[level] = grey(level, grey_table_, contrast_);
    std::vector<uint8_t> picture(levels.size());
    for (size_t i = 0; i < levels.size(); i++) picture[i] = shade[levels[i]];
    // Stored before the comparison, since levels can change while their shades, and so the
    // picture, stay the same.
    levels_ = std::move(levels);
    if (picture == picture_) return;
    picture_ = std::move(picture);
    if (sink_) sink_(sim::now_us(), picture_.data());
}

}  // namespace oled
