#pragma once
// Model of the bq25798 charger at 7-bit address 0x6B on I2C1, with the battery it charges. Its
// register file holds the chip's defaults; status, fault, flag and ADC registers follow a battery
// model in virtual time, and its INT line (open drain) pulses low when a VBUS change gets through
// the interrupt masks. Writes the chip would refuse (no such register, a read-only register, a
// value out of range) are warned about on standard error. A system power reset (register 0x11)
// ends the run as a reset. Host code.
#include <hal/gpio.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace charger {

struct BatteryConfig {
    bool present = true;
    uint32_t voltage_mv = 3800;  // open-circuit voltage at the start
    uint32_t capacity_mah = 2000;
    uint32_t load_ma = 150;  // what the system draws
};

// From `at_ms` on, the next `count` transactions are not acknowledged; or, with `hold_ms`, a
// device holds the bus for that long. With `reg` (0 or more) `count` counts transfers to that
// register only: the charger does not acknowledge their register byte, other transfers go through.
struct I2cFault {
    uint64_t at_ms = 0;
    uint32_t count = 0;
    uint64_t hold_ms = 0;
    int reg = -1;
};

struct Config {
    bool present = true;
    BatteryConfig battery;
    std::vector<I2cFault> i2c_faults;
    uint32_t vbus_mv = 5000;  // input voltage at the start, 0: nothing plugged in
};

enum class Phase { NotCharging, Trickle, PreCharge, Fast, Taper, Termination };
const char* phase_name(Phase phase);

class ChargerModel;

// Battery and charging state, for tests and figures.
struct State {
    Phase phase = Phase::NotCharging;
    double soc = 0;         // 0..1
    double ocv_mv = 0;      // open-circuit voltage
    double vbat_mv = 0;     // terminal voltage
    double ibat_ma = 0;     // positive while charging
    double ibus_ma = 0;
    uint32_t vbus_mv = 0;
    uint32_t input_limit_ma = 0;
    uint32_t charge_limit_ma = 0;
    uint32_t charge_voltage_mv = 0;
    bool charge_enabled = false;
    uint32_t warnings = 0;  // protocol warnings printed so far
};

// Attaches a model with `config` to I2C1 and the charger's INT pin (replacing an earlier one);
// nothing is attached when the config says the charger is absent. Host context, before a run.
// The model starts afresh at every run.
void attach(const Config& config);
void detach();

// Input voltage from now on (0: unplugged); called by the USB side of the board. Inside a run.
void set_vbus(uint32_t millivolts);

// The attached model's state now (brought up to the current virtual time).
State state();
// Register file byte (tests).
uint8_t register_value(uint8_t address);

}  // namespace charger
