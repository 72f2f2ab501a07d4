// Serial ports of the board. USART6, the log's port, is UART0 (the console, polled transmit, the
// same bytes). USART2, the wireless module's port, is UART1: QEMU carries its bytes to the
// module's model on the host (wireless-peer); its receive interrupt moves each byte into a ring
// the driver reads, then raises USART2's own line. A line without timing carries the bytes at
// any speed. The module's control lines reach the model as text lines on UART2 ("reset low",
// "swo high"). The other ports have no far end here: what they send is dropped, nothing arrives,
// and an automatic baud-rate detection times out.
#include <hal/serial.h>

#include <core/check.h>
#include <core/thread.h>

#include "an505.h"

extern "C" {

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

}  // extern "C"

namespace {

An505Uart* const link_uart = reinterpret_cast<An505Uart*>(0x50201000u);
An505Uart* const lines_uart = reinterpret_cast<An505Uart*>(0x50202000u);
constexpr uint32_t kSystemClockHz = 25000000;

// Received bytes of the link, filled by its interrupt, read by the driver.
constexpr size_t kRingSize = 1024;
struct Ring {
    uint8_t bytes[kRingSize];
    volatile size_t head;  // written by the interrupt
    volatile size_t tail;  // read by the driver
    volatile bool overrun;
    volatile bool rx_on;
    volatile bool baud_armed;
    volatile bool baud_seen;
    volatile uint8_t baud_byte;
};
Ring ring;

void link_start() {
    link_uart->ctrl = 0;
    link_uart->bauddiv = kAn505UartBaudDiv;
    ring.head = 0;
    ring.tail = 0;
    ring.overrun = false;
    link_uart->intstatus = 0xFu;
    link_uart->ctrl = 1u | 2u | 8u;
}

bool ring_empty() {
    return ring.head == ring.tail;
}

// USART2's line: the driver's receive interrupt, reporting the bytes waiting (and an overrun).
void rx_handler(void* context);

constexpr uint32_t kBaudMin = 10;
constexpr uint32_t kBaudMax = 20000000;

// The device's kernel clock of the ports: the speed a port reports is what its divider gives.
constexpr uint32_t kKernelClockHz = 160000000;
constexpr uint32_t kPrescalers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

struct Port {
    bool initialised;
    uint32_t prescaler;
    uint32_t divider;
    bool over8;
    KovaHalSerialTxCallback tx_callback;
    KovaHalSerialRxCallback rx_callback;
    void* context;
};
Port ports[KovaHalSerialIdMax];

Port& port_of(KovaHalSerialHandle* handle) {
    kova_check(handle && handle->id < KovaHalSerialIdMax);
    return ports[handle->id];
}

}  // namespace

extern "C" {

void kova_hal_serial_init(KovaHalSerialHandle* handle, uint32_t baud_rate) {
    Port& port = port_of(handle);
    port = {};
    port.initialised = true;
    if (handle->id == KovaHalSerialIdUsart2) link_start();
    kova_hal_serial_set_baud_rate(handle, baud_rate);
    if (handle->id == KovaHalSerialIdUsart6) an505_console_init(baud_rate);
}

void kova_hal_serial_deinit(KovaHalSerialHandle* handle) {
    if (handle && handle->id == KovaHalSerialIdUsart2 && port_of(handle).initialised) {
        link_uart->ctrl = 0;
        ring.rx_on = false;
    }
    port_of(handle) = {};
}

void kova_hal_serial_suspend(KovaHalSerialHandle* handle) {
    (void)port_of(handle);
}

void kova_hal_serial_resume(KovaHalSerialHandle* handle) {
    (void)port_of(handle);
}

bool kova_hal_serial_is_baud_rate_supported(KovaHalSerialHandle* handle, uint32_t baud_rate) {
    (void)port_of(handle);
    return baud_rate >= kBaudMin && baud_rate <= kBaudMax;
}

void kova_hal_serial_set_baud_rate(KovaHalSerialHandle* handle, uint32_t baud_rate) {
    kova_check(kova_hal_serial_is_baud_rate_supported(handle, baud_rate));
    Port& port = port_of(handle);
    port.over8 = baud_rate > 10000000;
    const uint64_t clock = uint64_t(kKernelClockHz) * (port.over8 ? 2 : 1);
    for (uint32_t prescaler : kPrescalers) {
        const uint64_t divider = (clock / prescaler + baud_rate / 2) / baud_rate;
        port.prescaler = prescaler;
        port.divider = uint32_t(divider);
        if (divider <= 0xFFFF) break;
    }
}

uint32_t kova_hal_serial_get_baud_rate(KovaHalSerialHandle* handle) {
    const Port& port = port_of(handle);
    if (!port.divider) return 0;
    return uint32_t(uint64_t(kKernelClockHz) * (port.over8 ? 2 : 1) /
                    (uint64_t(port.prescaler) * port.divider));
}

bool kova_hal_serial_set_auto_baud_rate(KovaHalSerialHandle* handle, KovaHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms) {
    (void)mode;
    (void)port_of(handle);
    if (handle->id != KovaHalSerialIdUsart2) {
        kova_delay_ms(timeout_ms);
        return false;
    }
    // The link has no bit times to measure: the first byte to arrive is taken as the frame; a
    // 0x55 frame is a measured speed, the port's own (the byte stays in the ring as data).
    ring.baud_seen = false;
    ring.baud_armed = true;
    for (uint32_t waited = 0; !ring.baud_seen && waited < timeout_ms; waited++) kova_delay_ms(1);
    ring.baud_armed = false;
    return ring.baud_seen && ring.baud_byte == 0x55;
}

void kova_hal_serial_set_hw_flow_control(KovaHalSerialHandle* handle, KovaHalSerialHwFlowControl mode) {
    (void)mode;
    (void)port_of(handle);
}

void kova_hal_serial_configure_frame(KovaHalSerialHandle* handle, KovaHalSerialConfigDataBits data_bits,
                                     KovaHalSerialConfigParity parity,
                                     KovaHalSerialConfigStopBits stop_bits) {
    (void)data_bits;
    (void)parity;
    (void)stop_bits;
    (void)port_of(handle);
}

void kova_hal_serial_set_direction(KovaHalSerialHandle* handle, KovaHalSerialDirection direction) {
    (void)direction;
    (void)port_of(handle);
}

void kova_hal_serial_set_callback(KovaHalSerialHandle* handle, KovaHalSerialTxCallback tx_callback,
                                  KovaHalSerialRxCallback rx_callback, void* context) {
    Port& port = port_of(handle);
    port.tx_callback = tx_callback;
    port.rx_callback = rx_callback;
    port.context = context;
}

size_t kova_hal_serial_tx(KovaHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms) {
    (void)timeout_ms;
    Port& port = port_of(handle);
    kova_check(port.initialised);
    kova_check(buffer || size == 0);
    if (handle->id == KovaHalSerialIdUsart6) an505_console_write(buffer, size);
    if (handle->id == KovaHalSerialIdUsart2) an505_uart_write(link_uart, buffer, size);
    return size;
}

bool kova_hal_serial_rx_available(KovaHalSerialHandle* handle) {
    (void)port_of(handle);
    return handle->id == KovaHalSerialIdUsart2 && !ring_empty();
}

uint8_t kova_hal_serial_rx(KovaHalSerialHandle* handle) {
    (void)port_of(handle);
    if (handle->id != KovaHalSerialIdUsart2 || ring_empty()) return 0;
    const uint8_t byte = ring.bytes[ring.tail];
    ring.tail = (ring.tail + 1) % kRingSize;
    return byte;
}

void kova_hal_serial_async_rx_start(KovaHalSerialHandle* handle, bool report_errors) {
    kova_check(port_of(handle).initialised);
    if (handle->id != KovaHalSerialIdUsart2) return;
    ring.rx_on = true;
    kova_hal_interrupt_set_isr_ex(KovaHalInterruptIdUsart2, KovaHalInterruptPriorityNormal, rx_handler,
                                  handle);
    (void)report_errors;
    if (!ring_empty()) an505_interrupt_raise(KovaHalInterruptIdUsart2);
}

void kova_hal_serial_async_rx_stop(KovaHalSerialHandle* handle) {
    (void)port_of(handle);
    if (handle->id != KovaHalSerialIdUsart2 || !ring.rx_on) return;
    ring.rx_on = false;
    kova_hal_interrupt_set_isr_ex(KovaHalInterruptIdUsart2, KovaHalInterruptPriorityNormal, nullptr, nullptr);
}

void kova_hal_serial_clear(KovaHalSerialHandle* handle, KovaHalSerialDirection direction) {
    (void)port_of(handle);
    if (handle->id == KovaHalSerialIdUsart2 && (direction & KovaHalSerialDirectionRx)) ring.tail = ring.head;
}

}  // extern "C"

namespace {

void rx_handler(void* context) {
    KovaHalSerialHandle* handle = static_cast<KovaHalSerialHandle*>(context);
    const Port& port = ports[handle->id];
    uint32_t events = 0;
    if (!ring_empty()) events |= KovaHalSerialRxEventData;
    if (ring.overrun) {
        events |= KovaHalSerialRxEventOverrunError;
        ring.overrun = false;
    }
    if (events && port.rx_callback) port.rx_callback(handle, KovaHalSerialRxEvent(events), port.context);
}

}  // namespace

// UART1's receive interrupt: the byte into the ring, then USART2's line for the driver.
void an505_link_rx_isr(void) {
    link_uart->intstatus = 2u;
    while (link_uart->state & 2u) {
        const uint8_t byte = uint8_t(link_uart->data);
        if (ring.baud_armed && !ring.baud_seen) {
            ring.baud_byte = byte;
            ring.baud_seen = true;
        }
        const size_t next = (ring.head + 1) % kRingSize;
        if (next == ring.tail) {
            ring.overrun = true;
        } else {
            ring.bytes[ring.head] = byte;
            ring.head = next;
        }
    }
    if (ring.rx_on) an505_interrupt_raise(KovaHalInterruptIdUsart2);
}

void an505_wireless_line(const char* text, size_t size) {
    static bool started = false;
    if (!started) {
        lines_uart->ctrl = 0;
        lines_uart->bauddiv = kAn505UartBaudDiv;
        lines_uart->ctrl = 1u;
        started = true;
    }
    an505_uart_write(lines_uart, reinterpret_cast<const uint8_t*>(text), size);
}
