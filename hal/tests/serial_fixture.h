#pragma once
// A far end that records what it decodes, and a receive callback that drains a port.
#include "hal_fixture.h"

#include <hal/serial.h>
#include <hal_host/uart.h>

#include <kernel/sim.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hal_test {

struct Received {
    uint64_t time_us;
    uint8_t byte;
};

class RecordingPeer : public board::UartPeer {
  public:
    void receive(uint8_t byte) override { received.push_back({sim::now_us(), byte}); }
    std::string text() const {
        std::string bytes;
        for (const Received& r : received) bytes.push_back(char(r.byte));
        return bytes;
    }
    std::vector<Received> received;
};

// What the device's receive interrupt delivered.
struct DeviceInbox {
    std::string bytes;
    std::vector<uint64_t> times_us;
    uint32_t events = 0;  // every event bit seen
};

inline void drain_into_inbox(KovaHalSerialHandle* handle, KovaHalSerialRxEvent events, void* context) {
    sim::HostScope host;
    auto* inbox = static_cast<DeviceInbox*>(context);
    inbox->events |= events;
    while (kova_hal_serial_rx_available(handle)) {
        inbox->bytes.push_back(char(kova_hal_serial_rx(handle)));
        inbox->times_us.push_back(sim::now_us());
    }
}

class SerialTest : public BoardTest {
  protected:
    void TearDown() override {
        for (int id = 0; id < KovaHalSerialIdMax; id++) board::attach_uart_peer(KovaHalSerialId(id), nullptr);
        BoardTest::TearDown();
    }
};

}  // namespace hal_test
