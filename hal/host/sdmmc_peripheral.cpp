// SDMMC1 peripheral model: timing from the bus clock and width, blocks moved by device events, the
// interrupt raised through the board's handler table.
#include "sdmmc_peripheral.h"

#include <hal/cortex.h>
#include <hal_host/board.h>
#include <hal_host/sdmmc.h>
#include <kernel/sim.h>

#include "board_state.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace board {

SdCardPeer::~SdCardPeer() = default;

}  // namespace board

namespace {

using namespace sdmmc_peripheral;

// Bits on the CMD line: a command token, a short and a long response, the gap before a response
// (NCR, at most 64 clocks when nothing comes).
constexpr uint64_t kCommandBits = 48;
constexpr uint64_t kShortResponseBits = 48;
constexpr uint64_t kLongResponseBits = 136;
constexpr uint64_t kResponseGapBits = 2;
constexpr uint64_t kResponseTimeoutBits = 64;
// Per data block besides its data: start and end bit and a CRC16 on every line; a write also
// waits two clocks and gets a CRC status token of 8 clocks.
constexpr uint64_t kBlockOverheadClocks = 2 + 16;
constexpr uint64_t kWriteExtraClocks = 2 + 8;

struct DataPath {
    bool armed = false;
    bool running = false;
    Direction direction = Direction::ToHost;
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    uint32_t block_size = 512;
    uint32_t timeout_cycles = 0;
    uint32_t done = 0;
    uint64_t clocks = 0;  // bus clocks from the start of the transfer to the end of the last block
    uint64_t start_us = 0;
    std::optional<sim::EventId> event;
};

struct Peripheral {
    board::SdCardPeer* card = nullptr;
    bool enabled = false;
    bool powered = false;
    uint32_t divider = 0;
    uint8_t width = 1;
    uint32_t flags = 0;
    uint32_t mask = 0;
    bool app_next = false;
    DataPath data;
    std::vector<board::SdCommandRecord> log;
};

Peripheral peripheral;

uint32_t bus_clock_hz() {
    return peripheral.divider == 0 ? board::kSdmmcKernelClockHz
                                   : board::kSdmmcKernelClockHz / (2 * peripheral.divider);
}

uint64_t clocks_to_us(uint64_t clocks) {
    const uint64_t hz = bus_clock_hz();
    return (clocks * 1000000 + hz - 1) / hz;
}

bool in_interrupt() {
    return kova_hal_cortex_exception_number() != 0;
}

// Time on the bus: busy-waited in a task, not in an interrupt handler (the handler's command runs
// while the data path is idle).
void spend_clocks(uint64_t clocks) {
    if (in_interrupt()) return;
    uint64_t us = clocks_to_us(clocks);
    if (us) sim::busy_wait_us(us);
}

void update_interrupt() {
    if (peripheral.flags & peripheral.mask) {
        sim::SystemScope system;
        board::raise_interrupt(KovaHalInterruptIdSdMmc1);
    }
}

void set_flags(uint32_t flags) {
    peripheral.flags |= flags;
    update_interrupt();
}

void schedule_next_block();

uint64_t block_clocks(uint32_t size) {
    uint64_t clocks = uint64_t(size) * 8 / peripheral.width + kBlockOverheadClocks;
    if (peripheral.data.direction == Direction::ToCard) clocks += kWriteExtraClocks;
    return clocks;
}

// One block moved (a device event at its end on the bus).
void move_block() {
    sim::HostScope host;
    DataPath& data = peripheral.data;
    data.event.reset();
    if (!data.running) return;
    const uint32_t size = std::min(data.block_size, data.length - data.done);
    board::SdCardPeer::Data result = board::SdCardPeer::Data::None;
    if (peripheral.card) {
        result = data.direction == Direction::ToHost
                     ? peripheral.card->read_data(data.buffer + data.done, size)
                     : peripheral.card->write_data(data.buffer + data.done, size);
    }
    switch (result) {
        case board::SdCardPeer::Data::Ok:
            data.done += size;
            if (data.done >= data.length) {
                data.running = false;
                set_flags(kFlagDataEnd);
            } else {
                schedule_next_block();
            }
            return;
        case board::SdCardPeer::Data::CrcError:
            data.running = false;
            set_flags(kFlagDataCrcFail);
            return;
        case board::SdCardPeer::Data::None: {
            // Nothing on the data lines: the data time-out counter runs out.
            const uint64_t timeout_us = clocks_to_us(data.timeout_cycles);
            data.event = sim::schedule_in(timeout_us, [] {
                sim::HostScope host;
                peripheral.data.event.reset();
                if (!peripheral.data.running) return;
                peripheral.data.running = false;
                set_flags(kFlagDataTimeout);
            });
            return;
        }
    }
}

void schedule_next_block() {
    DataPath& data = peripheral.data;
    const uint32_t size = std::min(data.block_size, data.length - data.done);
    data.clocks += block_clocks(size);
    data.event = sim::schedule_at(data.start_us + clocks_to_us(data.clocks), move_block);
}

void start_data() {
    DataPath& data = peripheral.data;
    data.armed = false;
    data.running = true;
    data.done = 0;
    data.clocks = 0;
    data.start_us = sim::now_us();
    schedule_next_block();
}

void run_start() {
    board::SdCardPeer* card = peripheral.card;
    peripheral = Peripheral{};
    peripheral.card = card;
    if (peripheral.card) peripheral.card->run_start();
}

void track() {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        sim::add_run_start_hook(run_start);
    }
}

}  // namespace

namespace board {

void attach_sd_card(SdCardPeer* card) {
    sim::HostScope host;
    track();
    peripheral.card = card;
}

SdCardPeer* sd_card() {
    return peripheral.card;
}

const std::vector<SdCommandRecord>& sd_command_log() {
    return peripheral.log;
}

void clear_sd_command_log() {
    sim::HostScope host;
    peripheral.log.clear();
}

SdBusStatus sd_bus_status() {
    return {peripheral.enabled ? bus_clock_hz() : 0, peripheral.width};
}

}  // namespace board

namespace sdmmc_peripheral {

void enable() {
    sim::HostScope host;
    track();
    peripheral.enabled = true;
}

uint32_t kernel_clock_hz() {
    return board::kSdmmcKernelClockHz;
}

void configure(uint32_t divider, uint8_t bus_width, bool power_save, bool hardware_flow_control) {
    (void)power_save;
    (void)hardware_flow_control;
    peripheral.divider = divider;
    peripheral.width = bus_width == 4 ? 4 : bus_width == 8 ? 8 : 1;
}

void power_on() {
    peripheral.powered = true;
    spend_clocks(74);
}

uint32_t send_command(uint8_t index, uint32_t argument, Response response, uint32_t words[4]) {
    sim::HostScope host;
    std::memset(words, 0, 4 * sizeof(uint32_t));
    const bool app = peripheral.app_next;
    peripheral.app_next = false;
    peripheral.log.push_back({index, argument, app});
    uint32_t result;
    bool answered = false;
    if (peripheral.powered && peripheral.card) answered = peripheral.card->command(index, argument, words);
    if (response == Response::None) {
        spend_clocks(kCommandBits);
        result = kFlagCmdSent;
    } else if (!answered) {
        spend_clocks(kCommandBits + kResponseTimeoutBits);
        result = kFlagCmdTimeout;
    } else {
        spend_clocks(kCommandBits + kResponseGapBits +
                     (response == Response::Long ? kLongResponseBits : kShortResponseBits));
        result = kFlagCmdRespEnd;
        if (index == 55) peripheral.app_next = true;
    }
    peripheral.flags |= result;
    if (result == kFlagCmdRespEnd && peripheral.data.armed) start_data();
    return result;
}

void configure_data(Direction direction, uint8_t* buffer, uint32_t length, uint32_t block_size,
                    uint32_t timeout_cycles) {
    sim::HostScope host;
    clear_data_path();
    DataPath& data = peripheral.data;
    data.armed = true;
    data.direction = direction;
    data.buffer = buffer;
    data.length = length;
    data.block_size = block_size;
    data.timeout_cycles = timeout_cycles;
}

void clear_data_path() {
    sim::HostScope host;
    DataPath& data = peripheral.data;
    if (data.event) sim::cancel(*data.event);
    data.event.reset();
    data.armed = false;
    data.running = false;
}

uint32_t flags() {
    return peripheral.flags;
}

void clear_flags(uint32_t flags) {
    peripheral.flags &= ~flags;
}

void set_interrupt_mask(uint32_t mask) {
    peripheral.mask = mask;
    if (sim::in_run() && !in_interrupt()) {
        // A flag already set raises the line as soon as it is unmasked.
        if (peripheral.flags & peripheral.mask) {
            sim::HostScope host;
            sim::schedule_in(0, [] { update_interrupt(); });
        }
    }
}

uint32_t interrupt_mask() {
    return peripheral.mask;
}

}  // namespace sdmmc_peripheral
