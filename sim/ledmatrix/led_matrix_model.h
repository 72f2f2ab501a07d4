#pragma once
// Model of the front LED matrix: nine chained 16-bit-PWM LED driver chips on OCTOSPI1's SDI, LE
// and DCLK lines, commands decoded by the length of LE, and the 8-bit column shift register fed
// by SPI2 and latched by TIM5 channel 2, whose output selects one column of each third through
// three 3-to-8 decoders. The picture is each LED's PWM value while the scan runs, mapped back to
// 8-bit colour. Protocol slips are warnings on standard error. Host code.
#include <hal_host/led_bus.h>

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ledmatrix {

inline constexpr int kWidth = 72;
inline constexpr int kHeight = 16;
inline constexpr int kChips = 9;
inline constexpr int kScanLines = 24;
inline constexpr int kChannels = 16;
// Grey-scale clocks the chips count in each scan line before they step to the next.
inline constexpr uint32_t kGclkPerLine = 138;

// 8-bit colour a PWM value shows as (the eye's response to the LED's duty cycle).
uint8_t pwm_to_colour(uint16_t pwm);

class LedMatrixModel final : public board::LedChainDevice {
  public:
    // Called with every new picture (kWidth x kHeight pixels of red, green, blue bytes, rows top
    // to bottom) at the virtual time it appears.
    using PictureSink = std::function<void(uint64_t time_us, const uint8_t* rgb)>;

    LedMatrixModel();
    ~LedMatrixModel() override;
    LedMatrixModel(const LedMatrixModel&) = delete;
    LedMatrixModel& operator=(const LedMatrixModel&) = delete;

    // Wires the model to OCTOSPI1, the row scan and the power-enable line (one model at a time).
    // Its state starts afresh at every run. Host side, outside a run.
    void attach();
    void detach();
    void set_picture_sink(PictureSink sink) { sink_ = std::move(sink); }

    const std::vector<uint8_t>& picture() const { return picture_; }
    // Configuration word `n` (1-4) of chip `chip` (0: the far end of the chain).
    uint16_t config(int chip, int n) const { return config_[chip][n]; }
    bool operating() const { return operating_; }
    uint32_t warnings() const { return warnings_; }
    uint32_t vsyncs() const { return vsyncs_; }
    uint64_t frames_loaded() const { return frames_loaded_; }  // 384 data latches each

    // The state of chips that just got their supply (start of a run).
    void reset_state();

    void octospi_bytes(const uint8_t* data, size_t size, uint64_t start_ns, uint64_t cycle_ns) override;
    void scan_changed() override;

  private:
    void clock(bool le, bool sdi, uint64_t time_ns);
    void command(uint32_t cycles, uint64_t time_ns);
    void on_power(bool level);
    // Column the shift register selects while chip scan line `line` is driven, or -1.
    int column_of_line(const board::RowScan& scan, int line);
    void update_picture();
    // The scan's timing as the chips and the shift register need it; each slip warned once.
    void check_scan_timing(const board::RowScan& scan);
    void warn(const std::string& message);

    PictureSink sink_;
    bool powered_ = true;
    std::array<uint16_t, kChips> shift_{};  // [0]: the far end
    uint32_t le_cycles_ = 0;
    std::array<std::array<uint16_t, 6>, kChips> config_{};
    bool preactive_ = false;
    bool operating_ = false;
    std::vector<uint16_t> memory_;  // [chip][scan line][channel]
    uint32_t write_index_ = 0;
    bool synced_ = false;
    uint64_t vsync_line_ = 0;  // TIM5 line in which the last Vsync came
    std::vector<uint8_t> picture_;
    uint32_t warnings_ = 0;
    uint32_t vsyncs_ = 0;
    uint64_t frames_loaded_ = 0;
    bool warned_decoder_ = false;
    std::set<std::string> timing_warned_;
};

}  // namespace ledmatrix
