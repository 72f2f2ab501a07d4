// Serial ports of the board. USART6, the log's port, is UART0 (the console, polled transmit, the
// same bytes). The other ports have no far end here: what they send is dropped, nothing arrives,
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

constexpr uint32_t kBaudMin = 10;
constexpr uint32_t kBaudMax = 20000000;

struct Port {
    bool initialised;
    uint32_t baud_rate;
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
    kova_hal_serial_set_baud_rate(handle, baud_rate);
    if (handle->id == KovaHalSerialIdUsart6) an505_console_init(baud_rate);
}

void kova_hal_serial_deinit(KovaHalSerialHandle* handle) {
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
    port_of(handle).baud_rate = baud_rate;
}

uint32_t kova_hal_serial_get_baud_rate(KovaHalSerialHandle* handle) {
    return port_of(handle).baud_rate;
}

bool kova_hal_serial_set_auto_baud_rate(KovaHalSerialHandle* handle, KovaHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms) {
    (void)mode;
    (void)port_of(handle);
    kova_delay_ms(timeout_ms);
    return false;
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
    return size;
}

bool kova_hal_serial_rx_available(KovaHalSerialHandle* handle) {
    (void)port_of(handle);
    return false;
}

uint8_t kova_hal_serial_rx(KovaHalSerialHandle* handle) {
    (void)port_of(handle);
    return 0;
}

void kova_hal_serial_async_rx_start(KovaHalSerialHandle* handle, bool report_errors) {
    (void)report_errors;
    kova_check(port_of(handle).initialised);
}

void kova_hal_serial_async_rx_stop(KovaHalSerialHandle* handle) {
    (void)port_of(handle);
}

void kova_hal_serial_clear(KovaHalSerialHandle* handle, KovaHalSerialDirection direction) {
    (void)direction;
    (void)port_of(handle);
}

}  // extern "C"
