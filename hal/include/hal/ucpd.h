#pragma once
// UCPD1, the USB Type-C and Power Delivery controller, with its two GPDMA channels. The operations
// stand for the controller's register accesses; flag bits and ordered-set codes are the
// controller's own.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Status, interrupt-enable and clear bits (one layout for the three registers).
typedef enum {
    KovaHalUcpdFlagTxIs = 1u << 0,
    KovaHalUcpdFlagTxMsgDisc = 1u << 1,
    KovaHalUcpdFlagTxMsgSent = 1u << 2,
    KovaHalUcpdFlagTxMsgAbt = 1u << 3,
    KovaHalUcpdFlagHrstDisc = 1u << 4,
    KovaHalUcpdFlagHrstSent = 1u << 5,
    KovaHalUcpdFlagTxUnd = 1u << 6,
    KovaHalUcpdFlagRxNe = 1u << 8,
    KovaHalUcpdFlagRxOrdDet = 1u << 9,
    KovaHalUcpdFlagRxHrstDet = 1u << 10,
    KovaHalUcpdFlagRxOvr = 1u << 11,
    KovaHalUcpdFlagRxMsgEnd = 1u << 12,
    KovaHalUcpdFlagRxErr = 1u << 13,
    KovaHalUcpdFlagTypeCEvt1 = 1u << 14,
    KovaHalUcpdFlagTypeCEvt2 = 1u << 15,
    KovaHalUcpdFlagFrsEvt = 1u << 20,
} KovaHalUcpdFlag;

// Voltage state of a CC line as a sink sees it: the partner's advertised current.
typedef enum {
    KovaHalUcpdCcVstateLowest = 0,  // nothing attached (vRa)
    KovaHalUcpdCcVstateUsb = 1,     // default USB current
    KovaHalUcpdCcVstate1500 = 2,    // 1.5 A
    KovaHalUcpdCcVstate3000 = 3,    // 3.0 A
} KovaHalUcpdCcVstate;

// Received ordered set, as the controller reports it.
typedef enum {
    KovaHalUcpdRxOrdSetSop = 0,
    KovaHalUcpdRxOrdSetSop1 = 1,
    KovaHalUcpdRxOrdSetSop2 = 2,
    KovaHalUcpdRxOrdSetSop1Debug = 3,
    KovaHalUcpdRxOrdSetSop2Debug = 4,
    KovaHalUcpdRxOrdSetCableReset = 5,
    KovaHalUcpdRxOrdSetSopExt1 = 6,
    KovaHalUcpdRxOrdSetSopExt2 = 7,
} KovaHalUcpdRxOrdSet;

// Receive ordered-set enable bits.
typedef enum {
    KovaHalUcpdRxOrdSetEnSop = 1u << 0,
    KovaHalUcpdRxOrdSetEnSop1 = 1u << 1,
    KovaHalUcpdRxOrdSetEnSop2 = 1u << 2,
    KovaHalUcpdRxOrdSetEnHardReset = 1u << 3,
    KovaHalUcpdRxOrdSetEnCableReset = 1u << 4,
} KovaHalUcpdRxOrdSetEn;

// Transmit ordered sets: four 5-bit K-codes, the first in the low bits.
#define KOVA_HAL_UCPD_ORDSET_SOP 0x8E318u
#define KOVA_HAL_UCPD_ORDSET_SOP1 0x31B18u
#define KOVA_HAL_UCPD_ORDSET_SOP2 0x360D8u

// DMA requests of the controller.
#define KOVA_HAL_GPDMA_REQUEST_UCPD1_TX 90u
#define KOVA_HAL_GPDMA_REQUEST_UCPD1_RX 91u

typedef struct {
    uint8_t psc_ucpdclk;  // clock prescaler field
    uint8_t transwin;     // transition window
    uint8_t ifrgap;       // inter-frame gap
    uint8_t hbitclkdiv;   // half-bit clock divider
} KovaHalUcpdConfig;

// Configuration register; only while the controller is disabled.
void kova_hal_ucpd_configure(const KovaHalUcpdConfig* config);
void kova_hal_ucpd_enable(bool enable);
void kova_hal_ucpd_frs_detection(bool enable);
// Dead-battery pull-down of the power controller on the CC pins.
void kova_hal_ucpd_dead_battery_disable(void);

// CC lines: analog front end on/off per line, sink role (Rd), Type-C detectors per line (enabled
// detectors flag a change of the line's voltage state).
void kova_hal_ucpd_cc_enable(bool cc1, bool cc2);
void kova_hal_ucpd_set_sink_role(void);
void kova_hal_ucpd_typec_detector_enable(bool cc1, bool cc2);
KovaHalUcpdCcVstate kova_hal_ucpd_cc_vstate(uint8_t line);  // line 1 or 2

// Physical layer: which CC line carries messages, and the receiver on/off.
void kova_hal_ucpd_phy_select_cc(uint8_t line);
void kova_hal_ucpd_rx_enable(bool enable);
void kova_hal_ucpd_rx_ordset_enable(uint32_t ordsets);  // KovaHalUcpdRxOrdSetEn bits

uint32_t kova_hal_ucpd_get_status(void);          // KovaHalUcpdFlag bits
void kova_hal_ucpd_clear(uint32_t flags);         // KovaHalUcpdFlag bits
void kova_hal_ucpd_set_interrupts(uint32_t flags);
uint32_t kova_hal_ucpd_get_interrupts(void);
KovaHalUcpdRxOrdSet kova_hal_ucpd_rx_ordset(void);
// Bytes of the last received message (header and data objects, without CRC).
size_t kova_hal_ucpd_rx_payload_size(void);

// Transmission: ordered set, payload size, then send (the payload comes from the transmit DMA).
void kova_hal_ucpd_tx_ordset(uint32_t ordset);
void kova_hal_ucpd_tx_payload_size(size_t size);
void kova_hal_ucpd_tx_send(void);
void kova_hal_ucpd_tx_hard_reset(void);

// Requests from the controller to DMA.
void kova_hal_ucpd_dma_enable(bool rx, bool tx);

// GPDMA channels that serve the controller: receive from its data register into memory
// (destination incrementing), transmit from memory (source incrementing), both high priority.
void kova_hal_ucpd_dma_config_rx(uint32_t channel);
void kova_hal_ucpd_dma_config_tx(uint32_t channel);
// Arms the receive channel for `size` bytes into `buffer`; stops it.
void kova_hal_ucpd_dma_rx_start(uint8_t* buffer, size_t size);
void kova_hal_ucpd_dma_rx_stop(void);
// Resets the transmit channel and programs it with `buffer` and `size`.
void kova_hal_ucpd_dma_tx_start(const uint8_t* buffer, size_t size);

#ifdef __cplusplus
}
#endif
