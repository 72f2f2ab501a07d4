#pragma once
// Model of the SSD1320 OLED controller and its 160 x 80 panel on SPI1: decodes the bytes by the
// data/command line into commands and display-RAM writes, keeps the 4-bit RAM, raises the
// frame-ready line once per panel refresh and builds what the panel shows: the 4-bit level of each
// pixel and the picture a viewer sees through the grey-scale table and the contrast. Protocol
// slips are warnings on standard error. Host code.
#include <hal_host/spi.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace oled {

inline constexpr int kWidth = 160;
inline constexpr int kHeight = 80;
inline constexpr int kRamRows = 160;
inline constexpr int kRamColumns = 80;  // bytes, two pixels each

using GreyTable = std::array<uint8_t, 15>;  // drive of levels 1-15; level 0 is never driven

// Grey-scale table after reset and after the linear-table command.
GreyTable linear_grey_table();

// Contrast at which a picture reaches full scale; higher settings saturate. The back display
// service's own default contrast, so the pictures of a run read as the panel looks in the dark.
inline constexpr uint8_t kFullScaleContrast = 7;

// Brightness (0-255) a viewer sees for a 4-bit level. The panel's light is linear in the drive:
// the level's table entry over the table's largest entry, times min(contrast + 1,
// kFullScaleContrast + 1) / (kFullScaleContrast + 1); the picture holds that light sRGB-encoded,
// as a screen shows it. Level 0, and every level of an all-zero table, is black.
uint8_t grey(uint8_t level, const GreyTable& table, uint8_t contrast);

class Ssd1320Model final : public board::SpiDevice {
  public:
    // Called with every new picture the panel shows (kWidth x kHeight grey bytes, rows top to
    // bottom) at the virtual time it appears.
    using PictureSink = std::function<void(uint64_t time_us, const uint8_t* pixels)>;

    Ssd1320Model();
    ~Ssd1320Model() override;
    Ssd1320Model(const Ssd1320Model&) = delete;
    Ssd1320Model& operator=(const Ssd1320Model&) = delete;

    // Wires the model to SPI1 and its pins (one model at a time). Its state starts afresh at every
    // run. Host side, outside a run.
    void attach();
    void detach();
    void set_picture_sink(PictureSink sink) { sink_ = std::move(sink); }

    // What the panel shows now, kWidth x kHeight, rows top to bottom; all zero while the supply is
    // off or the display off or asleep. levels(): each pixel's 4-bit level after remap, offset,
    // start line, scan direction, inverse and entire-on. picture(): each level through grey().
    const std::vector<uint8_t>& levels() const { return levels_; }
    const std::vector<uint8_t>& picture() const { return picture_; }
    uint8_t contrast() const { return contrast_; }
    bool display_on() const { return display_on_; }
    uint32_t warnings() const { return warnings_; }
    uint64_t frames_written() const { return frames_written_; }  // transfers that wrote RAM
    // From the last frame-ready edge before the latest transfer's first display byte to that byte.
    uint64_t write_delay_us() const { return write_delay_us_; }
    uint64_t refresh_period_us() const;
    // The power-up as the wires carried it, up to and including the first display-on: each
    // command as its bytes in hex ("D9 42"), each transfer's display data as "data N" (N bytes)
    // and the panel supply's edges as "supply on" / "supply off".
    const std::vector<std::string>& power_up() const { return power_up_; }
    const GreyTable& grey_table() const { return grey_table_; }

    void receive(uint8_t byte, uint64_t end_us) override;

  private:
  public:
    // State of a controller that just got its supply (start of a run).
    void reset_state();

  private:
    void on_chip_select(bool level);
    void on_supply(bool level);
    void command_byte(uint8_t byte);
    void execute();
    void data_byte(uint8_t byte);
    void schedule_refresh();
    void refresh();
    void update_picture();
    void warn(const std::string& message);
    void note(const std::string& step);

    PictureSink sink_;
    std::vector<uint8_t> ram_;
    std::vector<uint8_t> levels_;
    std::vector<uint8_t> picture_;
    // Command decoding
    std::vector<uint8_t> command_;
    size_t expected_ = 0;
    bool locked_ = false;
    // Address window and mode
    bool window_set_ = false;
    uint8_t col_start_ = 0, col_end_ = kRamColumns - 1, row_start_ = 0, row_end_ = kRamRows - 1;
    uint8_t col_ = 0, row_ = 0;
    uint8_t memory_mode_ = 0;
    bool wrote_ = false;
    size_t data_bytes_ = 0;  // display data in the current transfer
    uint64_t frame_ready_us_ = 0;
    uint64_t write_delay_us_ = 0;
    // Display settings
    uint8_t contrast_ = 0x7F;
    bool remap_ = false;
    bool com_remap_ = false;
    uint8_t start_line_ = 0;
    uint8_t offset_ = 0;
    uint8_t mux_ = kRamRows - 1;
    uint8_t clock_div_ = 0x00;
    bool entire_on_ = false;
    bool inverse_ = false;
    bool display_on_ = false;
    bool supply_ = false;
    GreyTable grey_table_{};
    // Frame-ready line
    bool running_ = false;
    uint32_t warnings_ = 0;
    uint64_t frames_written_ = 0;
    std::vector<std::string> power_up_;
    bool powered_up_ = false;
};

}  // namespace oled
