// bq25798 register file and battery model.
#include "charger_model.h"

#include <hal/resources.h>
#include <kernel/sim.h>

#include <hal_host/buses.h>
#include <hal_host/i2c.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

namespace charger {

namespace {

// Simulates the charger's registers and the battery behind them in virtual time. A transfer runs
// through start, write or read for its bytes, and stop: start first integrates the battery up to
// now, store changes registers, and stop applies them. The state of charge is what gets
// integrated; compute derives phase, currents and voltages from it, the input voltage and the
// registers, and refresh_status turns those into status bits, flags and the INT pulse. The free
// functions at the end forward to the one model that attach creates, and a run-start hook resets
// it for every run.
constexpr uint8_t kAddress = 0x6B;
constexpr size_t kRegisters = 0x49;
constexpr double kInternalMilliohm = 150;
constexpr double kEfficiency = 0.9;
constexpr uint32_t kTrickleMa = 100;
constexpr double kShortMv = 2200;
constexpr uint64_t kIntPulseUs = 256;
// Current is held constant within a step, so this bounds how far a long idle gap can drift from
// the voltage curve.
constexpr uint64_t kStepUs = 1000000;

// Power-on values of the register file (single cell).
constexpr std::array<uint8_t, kRegisters> kDefaults = [] {
    std::array<uint8_t, kRegisters> d{};
    d[0x00] = 0x04;                 // VSYSMIN 3.5 V
    d[0x01] = 0x01, d[0x02] = 0xA4;  // VREG 4.2 V
    d[0x03] = 0x00, d[0x04] = 0x64;  // ICHG 1 A
    d[0x05] = 0x24;                 // VINDPM 3.6 V
    d[0x06] = 0x01, d[0x07] = 0x2C;  // IINDPM 3 A
    d[0x08] = 0xC3;                 // VBAT_LOWV 71.4 %, IPRECHG 120 mA
    d[0x09] = 0x05;                 // ITERM 200 mA
    d[0x0A] = 0x23;                 // VRECHG 200 mV
    d[0x0B] = 0x00, d[0x0C] = 0xDC;  // VOTG 5 V
    d[0x0D] = 0x4B;
    d[0x0E] = 0x3D;
    d[0x0F] = 0xA2;  // EN_CHG
    d[0x10] = 0x85;  // watchdog 40 s
    d[0x11] = 0x40;
    d[0x14] = 0x16;
    d[0x15] = 0xAA;
    d[0x16] = 0xC0;
    d[0x17] = 0x7A;
    d[0x18] = 0x54;
    d[0x2E] = 0x30;
    d[0x48] = 0x19;  // PN 3, DEV_REV 1
    return d;
}();

bool read_only(uint8_t reg) {
    return (reg >= 0x19 && reg <= 0x27) || (reg >= 0x31 && reg <= 0x46) || reg == 0x48;
}

bool flag_register(uint8_t reg) {
    return reg >= 0x22 && reg <= 0x27;
}

// Open-circuit voltage of the cell over its state of charge.
constexpr std::array<std::pair<double, double>, 13> kOcv = {{
    {0.00, 2500}, {0.02, 3000}, {0.05, 3300}, {0.10, 3450}, {0.20, 3600}, {0.30, 3680}, {0.40, 3740},
    {0.50, 3790}, {0.60, 3850}, {0.70, 3930}, {0.80, 4020}, {0.90, 4100}, {1.00, 4200},
}};

// Interpolates linearly between neighbouring points and holds the end values outside them. A
// charge of 0.25 lies halfway between 3600 and 3680 mV and gives 3640 mV.
double ocv_of(double soc) {
    if (soc <= 0) return kOcv.front().second;
    for (size_t i = 1; i < kOcv.size(); i++) {
        if (soc <= kOcv[i].first) {
            const auto [s0, v0] = kOcv[i - 1];
            const auto [s1, v1] = kOcv[i];
            return v0 + (v1 - v0) * (soc - s0) / (s1 - s0);
        }
    }
    return kOcv.back().second;
}

// Inverse of ocv_of, which works because both columns of the table rise strictly. 3800 mV is 10 of
// the 60 mV between 0.50 and 0.60, so about 0.517; voltages beyond the table are cut to 0 or 1.
double soc_of(double ocv) {
    if (ocv <= kOcv.front().second) return 0;
    for (size_t i = 1; i < kOcv.size(); i++) {
        if (ocv <= kOcv[i].second) {
            const auto [s0, v0] = kOcv[i - 1];
            const auto [s1, v1] = kOcv[i];
            return s0 + (s1 - s0) * (ocv - v0) / (v1 - v0);
        }
    }
    return 1;
}

class Model : public board::I2cDevice {
  public:
    explicit Model(const Config& config) : config_(config) {}

    void run_start() {
        regs_ = kDefaults;
        vbus_mv_ = config_.vbus_mv;
        soc_ = soc_of(config_.battery.voltage_mv);
        terminated_ = false;
        updated_us_ = 0;
        nack_left_ = 0;
        reg_nacks_left_.fill(0);
        warnings_ = 0;
        int_low_ = false;
        board::drive_pin(&gpio_charger_int, board::Drive::High);
        // compute has to come first, as refresh_status reads its results. Passing false records
        // the initial status without raising flags or pulsing INT.
        compute();
        refresh_status(false);
        for (const I2cFault& fault : config_.i2c_faults) {
            sim::schedule_at(fault.at_ms * 1000, [this, fault] {
                // The hold and the refusals are applied independently, so one fault can cause
                // both. Counts are added, so a fault that comes due before an earlier one is used
                // up extends it.
                if (fault.hold_ms) board::hold_i2c_bus(sim::now_us() + fault.hold_ms * 1000);
                if (fault.reg >= 0 && fault.reg < int(kRegisters)) {
                    reg_nacks_left_[size_t(fault.reg)] += fault.count;
                } else {
                    nack_left_ += fault.count;
                }
            });
        }
    }

    // Brings the battery up to now before any register can change, so the time gone by is charged
    // under the old settings. A pending general fault then refuses the whole transfer. ADC results
    // are taken once here, so the bytes of one read belong to the same sample; with the ADC off
    // the previous results stay.
    bool start(bool read) override {
        advance();
        if (nack_left_) {
            nack_left_--;
            return false;
        }
        reading_ = read;
        first_ = !read;
        if (read && adc_enabled()) write_adc();
        return true;
    }

    bool write(uint8_t byte) override {
        // The first byte of a write selects the register. A refusal at this point leaves pointer_
        // as it was. A register that does not exist is warned about but acknowledged, and a data
        // byte sent to it warns again in store, giving two warnings for a one-byte write.
        if (first_) {
            first_ = false;
            if (byte < kRegisters && reg_nacks_left_[byte]) {
                reg_nacks_left_[byte]--;
                return false;
            }
            pointer_ = byte;
            if (pointer_ >= kRegisters) warn("register 0x%02X does not exist", pointer_);
            return true;
        }
        store(pointer_, byte);
        touched_.insert(pointer_);
        pointer_++;
        return true;
    }

    uint8_t read() override {
        if (pointer_ >= kRegisters) {
            warn("read of register 0x%02X, which does not exist", pointer_);
            pointer_++;
            return 0;
        }
        const uint8_t value = regs_[pointer_];
        if (flag_register(pointer_)) regs_[pointer_] = 0;  // flags clear on read
        pointer_++;
        return value;
    }

    // Ranges are checked once the transfer is complete, because a two-byte setting is briefly a
    // mix of old and new. Going from 2500 mA (0x00FA) to 3000 mA (0x012C) passes through 0x01FA,
    // 5060 mA, which would warn for nothing.
    void stop() override {
        check_ranges();
        touched_.clear();
        compute();
        refresh_status(true);
    }

    void set_vbus(uint32_t mv) {
        // The time up to now must be integrated with the old input voltage before it is replaced.
        advance();
        vbus_mv_ = mv;
        compute();
        refresh_status(true);
    }

    State state() {
        advance();
        State s;
        s.phase = phase_;
        s.soc = soc_;
        s.ocv_mv = ocv_of(soc_);
        s.vbat_mv = vbat_mv_;
        s.ibat_ma = ibat_ma_;
        s.ibus_ma = ibus_ma_;
        s.vbus_mv = vbus_mv_;
        s.input_limit_ma = input_limit_ma();
        s.charge_limit_ma = charge_limit_ma();
        s.charge_voltage_mv = vreg_mv();
        s.charge_enabled = charge_enabled();
        s.warnings = warnings_;
        return s;
    }

    // Plain look at the stored byte: unlike read, it does not clear flags, and unlike state, it
    // does not bring the model up to date.
    uint8_t reg(uint8_t address) const { return address < kRegisters ? regs_[address] : 0; }

  private:
    template <typename... Args>
    void warn(const char* format, Args... args) {
        warnings_++;
        std::fprintf(stderr, "charger: ");
        std::fprintf(stderr, format, args...);
        std::fprintf(stderr, "\n");
    }

    // The high byte sits at the lower address. The default 0x01, 0xA4 is 420, which vreg_mv scales
    // by 10 to 4200 mV.
    uint16_t reg16(uint8_t address) const { return uint16_t(regs_[address] << 8 | regs_[address + 1]); }
    uint32_t vreg_mv() const { return uint32_t(reg16(0x01) & 0x7FF) * 10; }
    uint32_t charge_limit_ma() const { return uint32_t(reg16(0x03) & 0x1FF) * 10; }
    uint32_t input_limit_ma() const { return uint32_t(reg16(0x06) & 0x1FF) * 10; }
    uint32_t precharge_ma() const { return uint32_t(regs_[0x08] & 0x3F) * 40; }
    uint32_t term_ma() const { return uint32_t(regs_[0x09] & 0x1F) * 40; }
    uint32_t recharge_mv() const { return uint32_t(regs_[0x0A] & 0x0F) * 50 + 50; }
    uint32_t vsysmin_mv() const { return uint32_t(regs_[0x00] & 0x3F) * 250 + 2500; }
    double lowv_fraction() const {
        static constexpr double kFractions[] = {0.15, 0.62, 0.667, 0.714};
        return kFractions[(regs_[0x08] >> 6) & 3];
    }
    bool charge_enabled() const { return regs_[0x0F] & 0x20; }
    bool adc_enabled() const { return regs_[0x2E] & 0x80; }
    // Between 3300 and 3600 mV the input is reported as present but is not good enough to charge
    // or to carry the load.
    bool vbus_present() const { return vbus_mv_ >= 3300; }
    bool power_good() const { return vbus_mv_ >= 3600; }

    void store(uint8_t reg, uint8_t value) {
        if (reg >= kRegisters) {
            warn("write of 0x%02X to register 0x%02X, which does not exist", value, reg);
            return;
        }
        if (read_only(reg)) {
            warn("write of 0x%02X to read-only register 0x%02X", value, reg);
            return;
        }
        // The two copied ranges are 0x19 to 0x21 and 0x31 to 0x46, the end iterators being
        // exclusive; the flags at 0x22 to 0x27 return to zero. Returning here drops the written
        // byte, so register 0x09 reads as its default and the reset bit does not stick.
        if (reg == 0x09 && (value & 0x40)) {  // REG_RST: settings back to their defaults, status kept
            std::array<uint8_t, kRegisters> kept = regs_;
            regs_ = kDefaults;
            std::copy(kept.begin() + 0x19, kept.begin() + 0x22, regs_.begin() + 0x19);
            std::copy(kept.begin() + 0x31, kept.begin() + 0x47, regs_.begin() + 0x31);
            terminated_ = false;
            return;
        }
        if (reg == 0x10) value &= uint8_t(~0x08);  // WD_RST clears itself
        if (reg == 0x11 && (value & 0x06) == 0x06) {
            // System power reset (SDRV_CTRL 3): the board loses power and starts again, at once
            // with SDRV_DLY set, after 10 s without.
            const uint64_t delay_us = (value & 0x01) ? 1000 : 10000000;
            sim::schedule_in(delay_us, [] { sim::end_run(sim::OutcomeKind::Reset); });
            value &= uint8_t(~0x06);
        }
        regs_[reg] = value;
    }

    // Warns without correcting: an out-of-range value stays in the register and compute goes on
    // using it. The system voltage needs no lower check because its formula starts at 2500 mV.
    void check_ranges() {
        auto touched = [&](uint8_t a, uint8_t b) { return touched_.count(a) || touched_.count(b); };
        if (touched(0x01, 0x02) && (vreg_mv() < 3000 || vreg_mv() > 18800)) {
            warn("charge voltage limit %u mV out of range (3000-18800)", vreg_mv());
        }
        if (touched(0x03, 0x04) && (charge_limit_ma() < 50 || charge_limit_ma() > 5000)) {
            warn("charge current limit %u mA out of range (50-5000)", charge_limit_ma());
        }
        if (touched(0x06, 0x07) && (input_limit_ma() < 100 || input_limit_ma() > 3300)) {
            warn("input current limit %u mA out of range (100-3300)", input_limit_ma());
        }
        const uint32_t vindpm = uint32_t(regs_[0x05]) * 100;
        if (touched_.count(0x05) && (vindpm < 3600 || vindpm > 22000)) {
            warn("input voltage limit %u mV out of range (3600-22000)", vindpm);
        }
        if (touched_.count(0x00) && vsysmin_mv() > 16000) {
            warn("minimal system voltage %u mV out of range (2500-16000)", vsysmin_mv());
        }
    }

    // Battery and charger at this moment, from the state of charge and the registers.
    void compute() {
        const BatteryConfig& bat = config_.battery;
        const double ocv = ocv_of(soc_);
        // With good input the system rail runs 50 mV above the cell but not below its minimum:
        // with default settings, 3850 mV for a cell at 3800 and 3500 mV for one at 3300. Otherwise
        // it follows the cell.
        const double vsys = power_good() ? std::max<double>(vsysmin_mv(), ocv + 50) : ocv;
        const double load_mw = vsys * bat.load_ma / 1000.0;
        double ibat = 0;
        Phase phase = Phase::NotCharging;
        if (!bat.present) {
            terminated_ = false;
        } else if (!power_good()) {
            ibat = -(load_mw * 1000.0 / std::max(ocv, 1.0));
        } else if (charge_enabled()) {
            const double vreg = vreg_mv();
            // Current left for the cell after losses and the system load. With 5 V, a 500 mA
            // limit, a 3800 mV cell and the default load: 2500 mW * 0.9 - 577.5 mW = 1672.5 mW, or
            // about 440 mA. It turns negative when the load exceeds the input, and the cell then
            // makes up the difference.
            const double avail = (double(vbus_mv_) * input_limit_ma() / 1000.0 * kEfficiency - load_mw) * 1000.0 /
                                 std::max(ocv, 1.0);
            // Hysteresis: a finished charge resumes once the cell has dropped by the recharge
            // threshold, with the defaults below 4000 mV. Without it charging would restart as
            // soon as the load drew the cell down a little.
            if (terminated_ && ocv < vreg - recharge_mv()) terminated_ = false;
            double target = 0;
            if (terminated_) {
                phase = Phase::Termination;
            } else if (ocv < kShortMv) {
                phase = Phase::Trickle;
                target = kTrickleMa;
            } else if (ocv < vreg * lowv_fraction()) {
                phase = Phase::PreCharge;
                target = precharge_ma();
            } else {
                phase = Phase::Fast;
                target = charge_limit_ma();
                // The terminal voltage would reach the limit, so the current is cut to what holds
                // it there. With 4200 mV and 1 A this begins at 4050 mV open circuit; at 4100 mV
                // the target is 100 mV / 150 mOhm, about 667 mA.
                if (ocv + target * kInternalMilliohm / 1000.0 >= vreg) {
                    phase = Phase::Taper;
                    target = std::max(0.0, (vreg - ocv) * 1000.0 / kInternalMilliohm);
                    // Compares the target before the input limit is applied, so a weak supply does
                    // not pass for a full battery. The default 200 mA is undercut once the cell is
                    // above 4170 mV.
                    if (target < term_ma()) {
                        phase = Phase::Termination;
                        terminated_ = true;
                        target = 0;
                    }
                }
            }
            ibat = std::min(target, avail);
        }
        phase_ = phase;
        ibat_ma_ = ibat;
        vbat_mv_ = bat.present ? ocv + ibat * kInternalMilliohm / 1000.0 : 0;
        vsys_mv_ = bat.present || power_good() ? vsys : 0;
        // Input current covers charging power plus load, divided by efficiency; a discharging
        // battery counts as zero. Testing power_good also keeps the divisor away from zero.
        ibus_ma_ = power_good() ? (std::max(vbat_mv_ * ibat, 0.0) / 1000.0 + load_mw) * 1000.0 /
                                      (double(vbus_mv_) * kEfficiency)
                                : 0;
    }

    // Integrates the battery up to now, a second at most per step.
    void advance() {
        const uint64_t now = sim::now_us();
        while (updated_us_ < now) {
            const uint64_t step = std::min(kStepUs, now - updated_us_);
            compute();
            if (config_.battery.present && config_.battery.capacity_mah) {
                // Microseconds over 3.6e9 are hours, so this adds mAh as a share of capacity: 1000
                // mA for 1 s is 0.278 mAh, or 0.000139 of 2000 mAh. A capacity of 0 skips the step
                // and freezes the charge level.
                soc_ += ibat_ma_ * (double(step) / 3.6e9) / config_.battery.capacity_mah;
                soc_ = std::clamp(soc_, 0.0, 1.0);
            }
            updated_us_ += step;
        }
        // Status is compared once, after the whole gap, so flags and INT appear when something
        // calls advance and not at the moment the battery changed.
        compute();
        refresh_status(true);
    }

    static uint8_t chg_stat(Phase phase) {
        switch (phase) {
        case Phase::Trickle: return 1;
        case Phase::PreCharge: return 2;
        case Phase::Fast: return 3;
        case Phase::Taper: return 4;
        case Phase::Termination: return 7;
        case Phase::NotCharging: break;
        }
        return 0;
    }

    // Status registers from the state; changes raise their flags and, through the masks, INT.
    void refresh_status(bool flag_changes) {
        std::array<uint8_t, 5> status{};
        status[0] = uint8_t((vbus_present() ? 0x01 : 0) | (vbus_present() ? 0x02 : 0) | (power_good() ? 0x08 : 0));
        // In the fast phase the target equals the charge limit, so a smaller current means compute
        // cut it to what the input can supply.
        if (power_good() && ibat_ma_ > 0 && ibat_ma_ < double(charge_limit_ma()) &&
            (phase_ == Phase::Fast)) {
            status[0] |= 0x80;  // input current regulation
        }
        const uint8_t vbus_stat = power_good() ? 0x4 : 0x0;
        // Fast charging from good input packs as 3 << 5 | 4 << 1 | 1 = 0x69. The masks 0xE0, 0x1E
        // and 0x01 below pick these fields apart again.
        status[1] = uint8_t(chg_stat(phase_) << 5 | vbus_stat << 1 | (power_good() ? 1 : 0));
        status[2] = config_.battery.present ? 0x01 : 0x00;
        status[3] = vbat_mv_ < vsysmin_mv() ? 0x10 : 0x00;
        uint32_t flags = 0;
        if (flag_changes) {
            // The registers still hold the previous status here; the comparisons must stay ahead
            // of the loop that overwrites them.
            const uint8_t changed0 = status[0] ^ regs_[0x1B];
            if (changed0 & 0x01) flags |= 1u << 0;
            if (changed0 & 0x02) flags |= 1u << 1;
            if (changed0 & 0x08) flags |= 1u << 3;
            if (changed0 & 0x80) flags |= 1u << 7;
            const uint8_t changed1 = status[1] ^ regs_[0x1C];
            if (changed1 & 0x01) flags |= 1u << 8;
            if (changed1 & 0x1E) flags |= 1u << 12;
            if (changed1 & 0xE0) flags |= 1u << 15;
            if ((status[2] ^ regs_[0x1D]) & 0x01) flags |= 1u << 9;
            if ((status[3] ^ regs_[0x1E]) & 0x10) flags |= 1u << 20;
        }
        for (size_t i = 0; i < status.size(); i++) regs_[0x1B + i] = status[i];
        if (!flags) return;
        uint32_t unmasked = 0;
        for (size_t i = 0; i < 4; i++) {
            // Byte i of flags goes to register 0x22 + i, so bit 20 becomes bit 4 of 0x24. OR keeps
            // earlier flags that have not been read. A set mask bit holds back the pulse but not
            // the flag.
            regs_[0x22 + i] |= uint8_t(flags >> (8 * i));
            unmasked |= uint32_t(uint8_t(flags >> (8 * i)) & ~regs_[0x28 + i]) << (8 * i);
        }
        if (unmasked) pulse_int();
    }

    void pulse_int() {
        // Changes during a running pulse share it; their flags are already stored.
        if (int_low_) return;
        int_low_ = true;
        board::drive_pin(&gpio_charger_int, board::Drive::Low);
        sim::schedule_in(kIntPulseUs, [this] {
            int_low_ = false;
            board::drive_pin(&gpio_charger_int, board::Drive::High);
        });
    }

    void put16(uint8_t reg, uint16_t value) {
        regs_[reg] = uint8_t(value >> 8);
        regs_[reg + 1] = uint8_t(value);
    }

    void write_adc() {
        // Saturates instead of wrapping when a value does not fit 16 bits.
        auto clamp16 = [](double v) { return uint16_t(std::clamp(std::lround(v), 0l, 65535l)); };
        put16(0x31, clamp16(ibus_ma_));
        // Signed, in two's complement: a discharge of 150 mA reads as 0xFF6A.
        put16(0x33, uint16_t(int16_t(std::clamp(std::lround(ibat_ma_), -32768l, 32767l))));
        put16(0x35, clamp16(vbus_mv_));
        put16(0x37, clamp16(vbus_mv_));
        put16(0x39, 0);
        put16(0x3B, clamp16(vbat_mv_));
        put16(0x3D, clamp16(vsys_mv_));
        put16(0x3F, 540);  // thermistor at about 25 °C: 52.7 % of REGN
        // A rough estimate: charging at 1000 mA with 1000 mA of input gives 30 + 2 + 1 = 33 °C,
        // stored in half degrees as 66.
        const double die_c = 30.0 + std::max(ibat_ma_, 0.0) / 500.0 + ibus_ma_ / 1000.0;
        put16(0x41, clamp16(die_c / 0.5));
    }

    Config config_;
    std::array<uint8_t, kRegisters> regs_ = kDefaults;
    std::array<uint32_t, kRegisters> reg_nacks_left_{};  // refused transfers still due, per register
    uint32_t vbus_mv_ = 0;
    double soc_ = 0;
    // Latched when the taper current falls below the termination limit, so that compute does not
    // start charging again at once.
    bool terminated_ = false;
    uint64_t updated_us_ = 0;
    Phase phase_ = Phase::NotCharging;
    double ibat_ma_ = 0;
    double ibus_ma_ = 0;
    double vbat_mv_ = 0;
    double vsys_mv_ = 0;
    uint32_t nack_left_ = 0;
    uint32_t warnings_ = 0;
    bool int_low_ = false;
    bool reading_ = false;
    bool first_ = false;
    // Kept between transfers: a write that sends just a register number sets the place where the
    // following read starts.
    uint8_t pointer_ = 0;
    std::set<uint8_t> touched_;
};

// Owns the model, while the I2C bus gets a plain pointer to it; null when no charger is attached.
std::unique_ptr<Model> model;

void run_start() {
    sim::HostScope host;
    if (model) model->run_start();
}

}  // namespace

const char* phase_name(Phase phase) {
    switch (phase) {
    case Phase::NotCharging: return "not charging";
    case Phase::Trickle: return "trickle";
    case Phase::PreCharge: return "pre-charge";
    case Phase::Fast: return "fast";
    case Phase::Taper: return "taper";
    case Phase::Termination: return "termination";
    }
    return "?";
}

void attach(const Config& config) {
    // The static initialiser registers the hook on the first call alone, however often attach
    // runs. The hook stays after detach, which is why run_start checks for a model.
    static const bool registered = (sim::add_run_start_hook(run_start), true);
    (void)registered;
    detach();
    // Without a charger the INT line stays high on its pull-up.
    board::drive_pin(&gpio_charger_int, board::Drive::High);
    if (!config.present) return;
    model = std::make_unique<Model>(config);
    board::attach_i2c_device(kAddress, model.get());
}

void detach() {
    // Taken off the bus before it is destroyed, so the bus is not left with a dangling pointer.
    board::attach_i2c_device(kAddress, nullptr);
    model.reset();
}

void set_vbus(uint32_t millivolts) {
    sim::HostScope host;
    if (model) model->set_vbus(millivolts);
}

State state() {
    sim::HostScope host;
    return model ? model->state() : State{};
}

uint8_t register_value(uint8_t address) {
    return model ? model->reg(address) : 0;
}

}  // namespace charger
