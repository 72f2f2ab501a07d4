// Serial port driver over the board model's ports. DMA channels and pins have no model: the port
// only records its direction; frames on the lines are 8N1 whatever the frame configuration says.
#include <hal/interrupt.h>
#include <hal/serial.h>

#include <core/base.h>
#include <core/check.h>
#include <core/critical.h>
#include <core/thread.h>
#include <kernel/sim.h>

#include "uart_model.h"

#include <algorithm>
#include <cstdlib>

// clang-format off
const KovaHalSerialResources kova_hal_serial_resources[KovaHalSerialIdMax] = {
    {"USART1", 7, 22, 23, 19, 20, KovaHalInterruptIdUsart1, 25, 24},
    {"USART2", 7, 2, 3, -1, -1, KovaHalInterruptIdUsart2, 27, 26},
    {"USART3", 7, -1, -1, -1, -1, KovaHalInterruptIdUsart3, 29, 28},
    {"UART4", 8, -1, -1, -1, -1, KovaHalInterruptIdUart4, 31, 30},
    {"UART5", 8, -1, -1, -1, -1, KovaHalInterruptIdUart5, 33, 32},
    {"USART6", 7, 35, 34, -1, -1, KovaHalInterruptIdUsart6, 122, 121},
};
// clang-format on

struct KovaHalSerial {
    // The caller's handle is kept by pointer, and the interrupt handler and the register helpers
    // read its id, so the handle must stay valid until deinit.
    KovaHalSerialHandle* handle;
    // Points into the board model's registers; freeing this block leaves them alone.
    board::detail::UartRegisters* periph_ptr;
    KovaHalSerialRxCallback rx_callback;
    KovaHalSerialTxCallback tx_callback;
    // Handed back unchanged to the receive callback.
    void* callback_context;
    int16_t dma_rx_channel;
    int16_t dma_tx_channel;
    KovaHalSerialConfigDataBits data_bits;
    KovaHalSerialConfigParity parity;
    KovaHalSerialConfigStopBits stop_bits;
    // Stored only; no register is written from it.
    KovaHalSerialHwFlowControl flow_control;
};

namespace {

using board::detail::UartRegisters;

constexpr uint32_t kBaudMin = 10;
constexpr uint32_t kBaudMax = 20000000;
// Strictly above this rate the port uses the doubled clock; exactly 10000000 baud still uses the
// plain one.
constexpr uint32_t kOver8Above = 10000000;
// Ascending order matters: the rate search takes the first entry that fits, which gives the
// largest divider and so the finest rate step.
constexpr uint32_t kPrescalers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
constexpr uint64_t kHoldStepUs = 1000;  // transmitter off: how often a waiting write looks again

// One slot for each port id. Null means not initialized, and a set slot owns its block until
// deinit.
KovaHalSerial* serials[KovaHalSerialIdMax];

// Gate for the calls that need an open port: a null handle, an id out of range or an empty slot
// crashes here. The id is tested before it is used as an index.
KovaHalSerial* serial_of(KovaHalSerialHandle* handle) {
    if (!handle) kova_crash("Serial: handle is NULL");
    if (handle->id >= KovaHalSerialIdMax || !serials[handle->id]) kova_crash("Serial: handle is not initialized");
    return serials[handle->id];
}

UartRegisters& regs_of(KovaHalSerial* serial) {
    return *serial->periph_ptr;
}

void update(KovaHalSerial* serial) {
    board::detail::uart_update(serial->handle->id);
}

// Collects the port's state into one event mask and makes a single callback. Bytes stay in the
// FIFO for the callback to take with kova_hal_serial_rx. Errors are added whenever their flags are
// set, even if error reporting was not asked for at start.
void serial_isr(void* context) {
    KovaHalSerial* serial = static_cast<KovaHalSerial*>(context);
    UartRegisters& regs = regs_of(serial);
    uint32_t events = 0;
    if (!regs.rx_fifo.empty()) events |= KovaHalSerialRxEventData;
    if (regs.frame_error) events |= KovaHalSerialRxEventFrameError;
    if (regs.noise_error) events |= KovaHalSerialRxEventNoiseError;
    if (regs.parity_error) events |= KovaHalSerialRxEventParityError;
    if (regs.overrun) events |= KovaHalSerialRxEventOverrunError;
    // Cleared before the callback, so each error is reported once, and also dropped when no
    // callback is set.
    regs.frame_error = regs.noise_error = regs.parity_error = regs.overrun = false;
    if (events && serial->rx_callback) {
        serial->rx_callback(serial->handle, KovaHalSerialRxEvent(events), serial->callback_context);
    }
}

void set_enabled(KovaHalSerial* serial, bool enabled) {
    regs_of(serial).enabled = enabled;
    update(serial);
}

// The error flags go with the bytes, so a later interrupt does not report errors that belong to
// dropped data.
void flush_rx(UartRegisters& regs) {
    regs.rx_fifo.clear();
    regs.frame_error = regs.noise_error = regs.parity_error = regs.overrun = false;
}

// Does nothing when both enables are already off, so the interrupt slot is touched only if
// reception was started. Needs the handle's id, so it has to run before the block is freed.
void check_rx_interrupt_off(KovaHalSerial* serial) {
    UartRegisters& regs = regs_of(serial);
    if (!regs.rx_interrupt && !regs.error_interrupt) return;
    regs.rx_interrupt = regs.error_interrupt = false;
    kova_hal_interrupt_set_isr(KovaHalInterruptId(kova_hal_serial_resources[serial->handle->id].interrupt_id), NULL,
                               NULL);
}

}  // namespace

namespace board::detail {
// Empties the slots so that a port can be initialized again in the new run; otherwise the
// empty-slot check in init would fail.
void serial_run_start() {
    for (KovaHalSerial*& serial : serials) serial = nullptr;
}
}  // namespace board::detail

extern "C" {

void kova_hal_serial_init(KovaHalSerialHandle* handle, uint32_t baud_rate) {
    if (!handle) kova_crash("Serial: handle is NULL");
    if (handle->id >= KovaHalSerialIdMax) kova_crash("Invalid serial id");
    kova_check(serials[handle->id] == NULL);

    KovaHalSerial* serial = static_cast<KovaHalSerial*>(calloc(1, sizeof(KovaHalSerial)));
    const KovaHalSerialResources& resources = kova_hal_serial_resources[handle->id];
    serial->handle = handle;
    serial->periph_ptr = &board::detail::uart_registers(handle->id);
    serial->dma_tx_channel = resources.dma_tx_request;
    serial->dma_rx_channel = resources.dma_rx_request;
    // Registered before the setters below, because each of them finds the port through this slot.
    serials[handle->id] = serial;

    {
        sim::HostScope host;  // the registers belong to the board model
        regs_of(serial) = {};
    }
    kova_hal_serial_set_direction(handle, KovaHalSerialDirectionTxRx);
    kova_hal_serial_configure_frame(handle, KovaHalSerialConfigDataBits8, KovaHalSerialConfigParityNone,
                                    KovaHalSerialConfigStopBits_1);
    kova_hal_serial_set_baud_rate(handle, baud_rate);
    kova_hal_serial_set_hw_flow_control(handle, KovaHalSerialHwFlowControlNone);
    // Enabled only once direction, frame and rate are set, then cleared so the port starts with an
    // empty receive FIFO.
    set_enabled(serial, true);
    kova_hal_serial_clear(handle, KovaHalSerialDirectionTxRx);
}

// Unlike the other calls, it returns quietly for a port that is not open, so a second deinit is
// harmless; a null handle still crashes.
void kova_hal_serial_deinit(KovaHalSerialHandle* handle) {
    if (!handle) kova_crash("Serial: handle is NULL");
    if (handle->id >= KovaHalSerialIdMax || !serials[handle->id]) return;
    KovaHalSerial* serial = serials[handle->id];
    // Comes first: the handler holds a pointer to this block, which must not be reachable from an
    // interrupt once it is freed.
    check_rx_interrupt_off(serial);
    board::detail::uart_tx_flush(handle->id);
    {
        sim::HostScope host;
        regs_of(serial) = {};
    }
    update(serial);
    serials[handle->id] = NULL;
    free(serial);
}

// Changes the enable flag alone, so callbacks, direction and rate are still in place for resume.
void kova_hal_serial_suspend(KovaHalSerialHandle* handle) {
    set_enabled(serial_of(handle), false);
}

void kova_hal_serial_resume(KovaHalSerialHandle* handle) {
    set_enabled(serial_of(handle), true);
}

bool kova_hal_serial_is_baud_rate_supported(KovaHalSerialHandle* handle, uint32_t baud_rate) {
    // Called only for its crash on a port that is not open; the answer is the same for all ports.
    serial_of(handle);
    return baud_rate >= kBaudMin && baud_rate <= kBaudMax;
}

void kova_hal_serial_set_baud_rate(KovaHalSerialHandle* handle, uint32_t baud_rate) {
    KovaHalSerial* serial = serial_of(handle);
    kova_check(kova_hal_serial_is_baud_rate_supported(handle, baud_rate));
    UartRegisters& regs = regs_of(serial);
    regs.over8 = baud_rate > kOver8Above;
    const uint64_t clock = uint64_t(board::detail::kUartKernelClockHz) * (regs.over8 ? 2 : 1);
    for (uint32_t prescaler : kPrescalers) {
        // Adding half the rate rounds to the nearest divider. If the clock were 64 MHz, 115200
        // baud would give 64057600 / 115200 = 556. At 300 baud prescaler 1 would give 213333 and 2
        // would give 106667, both over 0xFFFF, so 4 would be taken with 53333.
        const uint64_t divider = (clock / prescaler + baud_rate / 2) / baud_rate;
        if (divider <= 0xFFFF) {
            regs.prescaler = prescaler;
            regs.divider = uint32_t(divider);
            break;
        }
    }
    update(serial);
}

uint32_t kova_hal_serial_get_baud_rate(KovaHalSerialHandle* handle) {
    // Worked out from the registers, so it can differ slightly from the rate asked for because the
    // divider is rounded.
    return board::detail::uart_baud(regs_of(serial_of(handle)));
}

// Arms the detector, then sleeps a tick at a time until it finishes or the time is up. Failure and
// time-out both return false, and the detector is switched off in either case.
bool kova_hal_serial_set_auto_baud_rate(KovaHalSerialHandle* handle, KovaHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms) {
    KovaHalSerial* serial = serial_of(handle);
    kova_check(mode <= KovaHalSerialAutoBaudRateMode0x55Frame);
    UartRegisters& regs = regs_of(serial);
    regs.auto_baud_mode = mode;
    regs.auto_baud = board::detail::AutoBaud::Armed;
    const uint32_t start = kova_get_tick();
    const uint32_t limit = kova_ms_to_ticks(timeout_ms);
    while (regs.auto_baud != board::detail::AutoBaud::Done && regs.auto_baud != board::detail::AutoBaud::Failed &&
           kova_get_tick() - start < limit) {
        kova_delay_tick(1);
    }
    const bool measured = regs.auto_baud == board::detail::AutoBaud::Done;
    regs.auto_baud = board::detail::AutoBaud::Off;
    update(serial);
    return measured;
}

void kova_hal_serial_set_hw_flow_control(KovaHalSerialHandle* handle, KovaHalSerialHwFlowControl mode) {
    KovaHalSerial* serial = serial_of(handle);
    kova_check(mode <= KovaHalSerialHwFlowControlRtsCts);
    serial->flow_control = mode;
}

void kova_hal_serial_configure_frame(KovaHalSerialHandle* handle, KovaHalSerialConfigDataBits data_bits,
                                     KovaHalSerialConfigParity parity, KovaHalSerialConfigStopBits stop_bits) {
    KovaHalSerial* serial = serial_of(handle);
    if (data_bits > KovaHalSerialConfigDataBits9) kova_crash("Serial: Invalid data bits");
    if (parity > KovaHalSerialConfigParityOdd) kova_crash("Serial: Invalid parity");
    if (stop_bits > KovaHalSerialConfigStopBits_2) kova_crash("Serial: Invalid stop bits");
    // The port is off while its frame settings change, and its former state is restored, so a
    // suspended port stays suspended.
    const bool was_enabled = regs_of(serial).enabled;
    if (was_enabled) set_enabled(serial, false);
    serial->data_bits = data_bits;
    serial->parity = parity;
    serial->stop_bits = stop_bits;
    if (was_enabled) set_enabled(serial, true);
}

void kova_hal_serial_set_direction(KovaHalSerialHandle* handle, KovaHalSerialDirection direction) {
    KovaHalSerial* serial = serial_of(handle);
    if (direction < KovaHalSerialDirectionTx || direction > KovaHalSerialDirectionTxRx) {
        kova_crash("Serial: Invalid transfer direction");
    }
    UartRegisters& regs = regs_of(serial);
    const bool was_enabled = regs.enabled;
    if (was_enabled) set_enabled(serial, false);
    // The direction is tested as bits, so TxRx switches both sides on.
    regs.tx_enabled = (direction & KovaHalSerialDirectionTx) != 0;
    regs.rx_enabled = (direction & KovaHalSerialDirectionRx) != 0;
    if (was_enabled) set_enabled(serial, true);
}

void kova_hal_serial_set_callback(KovaHalSerialHandle* handle, KovaHalSerialTxCallback tx_callback,
                                  KovaHalSerialRxCallback rx_callback, void* context) {
    KovaHalSerial* serial = serial_of(handle);
    // Keeps the interrupt handler from seeing a new callback with the old context.
    KOVA_CRITICAL_ENTER();
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
    KOVA_CRITICAL_EXIT();
}

// Queues bytes while the FIFO has room and waits when it is full. The time-out covers the whole
// call, not each byte, and on expiry the count queued so far is returned. With a time-out of 0 it
// fills the free room and returns. A full count means queued, not yet sent on the line.
size_t kova_hal_serial_tx(KovaHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    KovaHalSerial* serial = serial_of(handle);
    kova_check(buffer);
    kova_check(size);
    const KovaHalSerialId id = serial->handle->id;
    const bool forever = timeout_ms == KovaWaitForever;
    // The largest value stands for no deadline, so the expiry test below never passes in practice.
    const uint64_t deadline = forever ? UINT64_MAX : sim::now_us() + uint64_t(timeout_ms) * 1000;
    for (size_t written = 0; written < size; written++) {
        while (board::detail::uart_tx_waiting(id) >= board::detail::kUartFifoDepth) {
            const uint64_t now = sim::now_us();
            if (now >= deadline) return written;
            uint64_t until = board::detail::uart_tx_room_at_us(id);
            // No time for free room is known, so look again after one step.
            if (until == UINT64_MAX) until = now + kHoldStepUs;
            // Sleeps until room or the deadline, whichever is earlier, but at least 1 us so that
            // time moves on. At 5000 with room at 5087 and the deadline at 5050, it waits 50 us
            // and the next pass returns.
            sim::busy_wait_us(std::max<uint64_t>(std::min(until, deadline), now + 1) - now);
        }
        board::detail::uart_tx_write(id, buffer[written]);
    }
    return size;
}

bool kova_hal_serial_rx_available(KovaHalSerialHandle* handle) {
    return !regs_of(serial_of(handle)).rx_fifo.empty();
}

uint8_t kova_hal_serial_rx(KovaHalSerialHandle* handle) {
    UartRegisters& regs = regs_of(serial_of(handle));
    // An empty FIFO gives 0, the same as a received zero byte, so check
    // kova_hal_serial_rx_available first.
    if (regs.rx_fifo.empty()) return 0;
    const uint8_t byte = regs.rx_fifo.front();
    regs.rx_fifo.pop_front();
    return byte;
}

void kova_hal_serial_async_rx_start(KovaHalSerialHandle* handle, bool report_errors) {
    KovaHalSerial* serial = serial_of(handle);
    KOVA_CRITICAL_ENTER();
    // The handler goes in before the enables are set, so an interrupt raised by the update already
    // finds it.
    kova_hal_interrupt_set_isr(KovaHalInterruptId(kova_hal_serial_resources[handle->id].interrupt_id), serial_isr,
                               serial);
    UartRegisters& regs = regs_of(serial);
    regs.rx_interrupt = true;
    regs.error_interrupt = report_errors;
    update(serial);
    KOVA_CRITICAL_EXIT();
}

void kova_hal_serial_async_rx_stop(KovaHalSerialHandle* handle) {
    KovaHalSerial* serial = serial_of(handle);
    KOVA_CRITICAL_ENTER();
    // Bytes already received stay in the FIFO and can still be read by polling.
    check_rx_interrupt_off(serial);
    KOVA_CRITICAL_EXIT();
}

void kova_hal_serial_clear(KovaHalSerialHandle* handle, KovaHalSerialDirection direction) {
    KovaHalSerial* serial = serial_of(handle);
    if (direction & KovaHalSerialDirectionTx) board::detail::uart_tx_flush(handle->id);
    if (direction & KovaHalSerialDirectionRx) flush_rx(regs_of(serial));
}

}  // extern "C"
