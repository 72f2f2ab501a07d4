#pragma once
// Devices on the I2C1 bus of the board model. The controller calls the addressed device byte by
// byte as the transaction runs; the bus time of the whole transaction then passes in the calling
// task (the driver polls the controller). Host code, called inside a run.
#include <cstddef>
#include <cstdint>

namespace board {

class I2cDevice {
  public:
    virtual ~I2cDevice();
    // A start or repeated start with this device's address: true to acknowledge.
    virtual bool start(bool read) = 0;
    // A byte written by the controller: true to acknowledge.
    virtual bool write(uint8_t byte) = 0;
    // The next byte the controller reads.
    virtual uint8_t read() = 0;
    // The stop condition (also after a transfer the device did not acknowledge).
    virtual void stop() {}
};

// Wires `device` at 7-bit address `address` (null removes it). Kept across runs. Host context.
void attach_i2c_device(uint8_t address, I2cDevice* device);

// Holds SDA low (a stuck device) until virtual time `until_us`: transfers wait for the bus to be
// idle and fail at their deadline.
void hold_i2c_bus(uint64_t until_us);

struct I2cStatus {
    uint32_t bit_ns = 0;      // SCL period the timing register gives (0 while not configured)
    uint32_t transfers = 0;   // start conditions since the run started
    uint32_t reloads = 0;     // 255-byte pieces continued with the reload mechanism
    uint32_t timeouts = 0;
};
I2cStatus i2c_status();

}  // namespace board
