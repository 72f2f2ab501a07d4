// UCPD1 with nothing on the USB-C port: both CC lines read as open (vRa), no Type-C event, no
// message arrives; a message or hard reset sent is discarded as on an unattached port.
#include <hal/ucpd.h>

#include <core/check.h>
#include <core/critical.h>

#include "an505.h"

namespace {

// Flags stay latched here until they are cleared or the port is disabled; the mask below selects
// those that raise the interrupt line.
uint32_t status = 0;
uint32_t interrupts = 0;

// The critical section keeps the update of status and the test against the mask together. The test
// covers every latched flag, not just the new ones: with 0x2 latched and enabled, adding a masked
// 0x4 raises the line again.
void set_status(uint32_t flags) {
    KOVA_CRITICAL_ENTER();
    status |= flags;
    if (status & interrupts) an505_interrupt_raise(KovaHalInterruptIdUCPD1);
    KOVA_CRITICAL_EXIT();
}

}  // namespace

extern "C" {

void kova_hal_ucpd_configure(const KovaHalUcpdConfig* config) {
    kova_check(config);
}

// Disabling drops the latched flags but keeps the interrupt mask; enabling changes nothing.
void kova_hal_ucpd_enable(bool enable) {
    if (!enable) status = 0;
}

void kova_hal_ucpd_frs_detection(bool enable) {
    (void)enable;
}

void kova_hal_ucpd_dead_battery_disable(void) {}

void kova_hal_ucpd_cc_enable(bool cc1, bool cc2) {
    (void)cc1, (void)cc2;
}

void kova_hal_ucpd_set_sink_role(void) {}

void kova_hal_ucpd_typec_detector_enable(bool cc1, bool cc2) {
    (void)cc1, (void)cc2;
}

// Lines are numbered from 1, and both give the same lowest level.
KovaHalUcpdCcVstate kova_hal_ucpd_cc_vstate(uint8_t line) {
    kova_check(line == 1 || line == 2);
    return KovaHalUcpdCcVstateLowest;
}

void kova_hal_ucpd_phy_select_cc(uint8_t line) {
    kova_check(line == 1 || line == 2);
}

void kova_hal_ucpd_rx_enable(bool enable) {
    (void)enable;
}

void kova_hal_ucpd_rx_ordset_enable(uint32_t ordsets) {
    (void)ordsets;
}

uint32_t kova_hal_ucpd_get_status(void) {
    return status;
}

// Clears just the given bits: status 0x6 cleared with 0x2 leaves 0x4. The critical section keeps a
// flag set meanwhile from being lost.
void kova_hal_ucpd_clear(uint32_t flags) {
    KOVA_CRITICAL_ENTER();
    status &= ~flags;
    KOVA_CRITICAL_EXIT();
}

// Replaces the whole mask, so flags left out of the argument become disabled.
void kova_hal_ucpd_set_interrupts(uint32_t flags) {
    KOVA_CRITICAL_ENTER();
    interrupts = flags;
    KOVA_CRITICAL_EXIT();
}

uint32_t kova_hal_ucpd_get_interrupts(void) {
    return interrupts;
}

KovaHalUcpdRxOrdSet kova_hal_ucpd_rx_ordset(void) {
    return KovaHalUcpdRxOrdSetSop;
}

size_t kova_hal_ucpd_rx_payload_size(void) {
    return 0;
}

void kova_hal_ucpd_tx_ordset(uint32_t ordset) {
    (void)ordset;
}

void kova_hal_ucpd_tx_payload_size(size_t size) {
    (void)size;
}

// The discard flag is latched before this returns, so a sender waiting for an outcome gets one
// without any transfer taking place.
void kova_hal_ucpd_tx_send(void) {
    set_status(KovaHalUcpdFlagTxMsgDisc);
}

// Ends like a message send, but with a flag of its own, so the two outcomes can be told apart.
void kova_hal_ucpd_tx_hard_reset(void) {
    set_status(KovaHalUcpdFlagHrstDisc);
}

void kova_hal_ucpd_dma_enable(bool rx, bool tx) {
    (void)rx, (void)tx;
}

void kova_hal_ucpd_dma_config_rx(uint32_t channel) {
    (void)channel;
}

void kova_hal_ucpd_dma_config_tx(uint32_t channel) {
    (void)channel;
}

// A null buffer passes only with size 0. The buffer is neither written nor kept.
void kova_hal_ucpd_dma_rx_start(uint8_t* buffer, size_t size) {
    kova_check(buffer || size == 0);
}

void kova_hal_ucpd_dma_rx_stop(void) {}

void kova_hal_ucpd_dma_tx_start(const uint8_t* buffer, size_t size) {
    kova_check(buffer || size == 0);
}

}  // extern "C"
