#pragma once
// Serial port driver: one port configured and driven by the owner that acquired it from the serial
// control service (serial_control.h).
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KovaHalSerialIdUsart1 = 0,
    KovaHalSerialIdUsart2 = 1,
    KovaHalSerialIdUsart3 = 2,
    KovaHalSerialIdUart4 = 3,
    KovaHalSerialIdUart5 = 4,
    KovaHalSerialIdUsart6 = 5,
    KovaHalSerialIdMax = 6,  // also: no port
} KovaHalSerialId;

// Owned by the serial control service for the whole run; owners get pointers to it.
typedef struct {
    KovaHalSerialId id;
    bool in_use;
} KovaHalSerialHandle;

typedef enum {
    KovaHalSerialConfigDataBits7 = 0,
    KovaHalSerialConfigDataBits8 = 1,
    KovaHalSerialConfigDataBits9 = 2,
} KovaHalSerialConfigDataBits;

typedef enum {
    KovaHalSerialConfigParityNone = 0,
    KovaHalSerialConfigParityEven = 1,
    KovaHalSerialConfigParityOdd = 2,
} KovaHalSerialConfigParity;

typedef enum {
    KovaHalSerialConfigStopBits_0_5 = 0,
    KovaHalSerialConfigStopBits_1 = 1,
    KovaHalSerialConfigStopBits_1_5 = 2,
    KovaHalSerialConfigStopBits_2 = 3,
} KovaHalSerialConfigStopBits;

typedef enum {
    KovaHalSerialDirectionNone = 0,
    KovaHalSerialDirectionTx = 1,
    KovaHalSerialDirectionRx = 2,
    KovaHalSerialDirectionTxRx = 3,
} KovaHalSerialDirection;

typedef enum {
    KovaHalSerialHwFlowControlNone = 0,
    KovaHalSerialHwFlowControlRts = 1,
    KovaHalSerialHwFlowControlCts = 2,
    KovaHalSerialHwFlowControlRtsCts = 3,
} KovaHalSerialHwFlowControl;

typedef enum {
    KovaHalSerialAutoBaudRateModeStartBit = 0,
    KovaHalSerialAutoBaudRateModeFallingEdge = 1,
    KovaHalSerialAutoBaudRateMode0x7FFrame = 2,
    KovaHalSerialAutoBaudRateMode0x55Frame = 3,
} KovaHalSerialAutoBaudRateMode;

// Bit set passed to the receive callback.
typedef enum {
    KovaHalSerialRxEventData = 1,
    KovaHalSerialRxEventIdle = 2,
    KovaHalSerialRxEventFrameError = 4,
    KovaHalSerialRxEventNoiseError = 8,
    KovaHalSerialRxEventParityError = 16,
    KovaHalSerialRxEventOverrunError = 32,
} KovaHalSerialRxEvent;

typedef enum {
    KovaHalSerialTxEventComplete = 1,
} KovaHalSerialTxEvent;

// Both run in interrupt context. The receive callback drains the bytes itself with
// kova_hal_serial_rx_available / kova_hal_serial_rx.
typedef void (*KovaHalSerialRxCallback)(KovaHalSerialHandle* handle, KovaHalSerialRxEvent events, void* context);
typedef void (*KovaHalSerialTxCallback)(KovaHalSerialHandle* handle, KovaHalSerialTxEvent event, void* context);

// Wiring of a port; pins and DMA requests are -1 where absent.
typedef struct {
    const char* peripheral;
    uint8_t alternate_function;
    int16_t tx_pin, rx_pin, rts_pin, cts_pin;  // port * 16 + pin number (PA0 = 0, PB0 = 16, ...)
    uint8_t interrupt_id;                      // KovaHalInterruptId
    int16_t dma_tx_request, dma_rx_request;
} KovaHalSerialResources;

extern const KovaHalSerialResources kova_hal_serial_resources[KovaHalSerialIdMax];

// 8 data bits, no parity, 1 stop bit, no flow control, transmitter and receiver on; FIFOs flushed.
void kova_hal_serial_init(KovaHalSerialHandle* handle, uint32_t baud_rate);
// Nothing happens for a port that is not initialised.
void kova_hal_serial_deinit(KovaHalSerialHandle* handle);
void kova_hal_serial_suspend(KovaHalSerialHandle* handle);
void kova_hal_serial_resume(KovaHalSerialHandle* handle);

bool kova_hal_serial_is_baud_rate_supported(KovaHalSerialHandle* handle, uint32_t baud_rate);
void kova_hal_serial_set_baud_rate(KovaHalSerialHandle* handle, uint32_t baud_rate);
// The speed the port's divider actually gives (0 when the divider is 0).
uint32_t kova_hal_serial_get_baud_rate(KovaHalSerialHandle* handle);
// Lets the port measure the far end's speed from its next frame; waits (yielding) until done or
// `timeout_ms` passed. True when the measurement succeeded.
bool kova_hal_serial_set_auto_baud_rate(KovaHalSerialHandle* handle, KovaHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms);
void kova_hal_serial_set_hw_flow_control(KovaHalSerialHandle* handle, KovaHalSerialHwFlowControl mode);

// Frame format and the used direction; the port is suspended while it changes.
void kova_hal_serial_configure_frame(KovaHalSerialHandle* handle, KovaHalSerialConfigDataBits data_bits,
                                     KovaHalSerialConfigParity parity, KovaHalSerialConfigStopBits stop_bits);
void kova_hal_serial_set_direction(KovaHalSerialHandle* handle, KovaHalSerialDirection direction);

// Null callbacks remove them.
void kova_hal_serial_set_callback(KovaHalSerialHandle* handle, KovaHalSerialTxCallback tx_callback,
                                  KovaHalSerialRxCallback rx_callback, void* context);

// Writes the bytes as the transmit FIFO takes them; returns when the last one is in the FIFO, or
// after `timeout_ms` (KovaWaitForever: no limit) with the number written so far.
size_t kova_hal_serial_tx(KovaHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);
bool kova_hal_serial_rx_available(KovaHalSerialHandle* handle);
// The next received byte, without waiting.
uint8_t kova_hal_serial_rx(KovaHalSerialHandle* handle);

// Receive interrupt on / off; with `report_errors` line errors raise it too.
void kova_hal_serial_async_rx_start(KovaHalSerialHandle* handle, bool report_errors);
void kova_hal_serial_async_rx_stop(KovaHalSerialHandle* handle);
// Tx: drops what waits in the transmit FIFO; Rx: drops the received bytes.
void kova_hal_serial_clear(KovaHalSerialHandle* handle, KovaHalSerialDirection direction);

#ifdef __cplusplus
}
#endif
