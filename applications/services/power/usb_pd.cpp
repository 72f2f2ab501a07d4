// USB Power Delivery sink: Type-C attachment, source capabilities, requests and contracts over
// UCPD1. Interrupts and timers only post events; the protocol runs in the power thread.
#include "usb_pd_i.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/log.h"
#include "core/record.h"

#include <hal/bus.h>
#include <hal/dma.h>
#include <hal/gpio.h>
#include <hal/interrupt.h>
#include <hal/resources.h>
#include <hal/ucpd.h>

#include <stdlib.h>
#include <string.h>

#define TAG "UsbPD"

// The Type-C detector is switched off after each event and on again by this poll, so a plug or
// unplug may be noticed up to about half a second late.
#define PD_CC_POLL_MS 500
// A PPS source gives up the contract when requests stop coming, so the last request is repeated at
// this interval.
#define PD_PPS_KEEP_ALIVE_MS 10000
// Hard resets tolerated; the third, the first above the limit, leads to pd_fallback.
#define PD_HRST_LIMIT 2
// A message of at most 30 bytes is on the wire for about 1.3 ms; the transmitter that has not
// reported by then never will (its report was lost with a line change).
#define PD_TX_IDLE_TIMEOUT_MS 5

static_assert(sizeof(PdMessage) == 40, "PdMessage is 40 bytes");

// Fields are masked to their widths, so a larger value is cut rather than spilling into its
// neighbour. A Request with revision 2, id 1 and one object packs to 0x0002 | 0x0080 | 0x0200 |
// 0x1000 = 0x1282, sent low byte first.
uint16_t pd_header_pack(const PdHeaderSop0* h) {
    return uint16_t((h->msg_type & 0x1F) | ((h->data_role & 1) << 5) | ((h->revision & 3) << 6) |
                    ((h->power_role & 1) << 8) | ((h->msg_id & 7) << 9) | ((h->nb_objects & 7) << 12) |
                    ((h->extended ? 1 : 0) << 15));
}

PdHeaderSop0 pd_header_unpack(uint16_t v) {
    PdHeaderSop0 h;
    h.msg_type = v & 0x1F;
    h.data_role = (v >> 5) & 1;
    h.revision = (v >> 6) & 3;
    h.power_role = (v >> 8) & 1;
    h.msg_id = (v >> 9) & 7;
    h.nb_objects = (v >> 12) & 7;
    h.extended = (v >> 15) & 1;
    return h;
}

static uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

static void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Current allowed by the Type-C line alone. Level 0 and unknown levels count as the USB default of
// 500 mA.
static uint32_t passive_current(uint8_t level) {
    switch (level) {
        case PdCClineLevel1500ma: return PdCClineCurrent1500ma;
        case PdCClineLevel3000ma: return PdCClineCurrent3000ma;
        default: return PdCClineCurrentUsb500ma;
    }
}

// For threads and timers: waits for room in the queue. The interrupt handler puts with no wait
// instead, since it must not block.
static void pd_post(PowerUsbPd* pd, const PdMessage* msg) {
    kova_check(kova_message_queue_put(pd->message_queue, msg, KovaWaitForever) == KovaStatusOk);
}

// Call without cap_mutex held: the receiver may call power_usb_pd_get_capabilities from inside the
// update, and that takes the same mutex.
static void pd_report(uint32_t voltage_mv, uint32_t current_ma) {
    Power* power = static_cast<Power*>(kova_record_open("power"));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    kova_record_close("power");
}

// ---- Controller -----------------------------------------------------------------------------

static void ucpd_rx_arm(PowerUsbPd* pd) {
    kova_hal_ucpd_dma_rx_start(pd->rx_msg.rx_done.data, PD_RX_SIZE);
}

// DMA reads `data` after this returns, so the buffer must stay valid until the transmission ends.
// Buffer, ordered set and size are in place before the send command starts the message.
static void ucpd_start_tx(const uint8_t* data, size_t size) {
    kova_hal_ucpd_dma_tx_start(data, size);
    kova_hal_ucpd_tx_ordset(KOVA_HAL_UCPD_ORDSET_SOP);
    kova_hal_ucpd_tx_payload_size(size);
    kova_hal_ucpd_tx_send();
}

// Sends one SOP message from the power thread. tx_idle_sem is the token for the single
// transmitter: taken here and given back by ucpd_isr when the message is sent or discarded. After
// a timeout the message goes out anyway, with a warning.
static void ucpd_transmit(PowerUsbPd* pd, PdOrdSet ord_set, const uint8_t* data, size_t size) {
    kova_check(ord_set == PdOrdSetSOP0);
    kova_check(size <= PD_TX_SIZE);
    if (kova_semaphore_acquire(pd->tx_idle_sem, PD_TX_IDLE_TIMEOUT_MS) != KovaStatusOk) {
        KOVA_LOG_W(TAG, "Tx timeout");
    }
    // Programmed as one step, so that a GoodCRC from the receive interrupt cannot come between.
    KOVA_CRITICAL_ENTER();
    // The callers pass arrays on their stack, so the bytes are copied to where DMA can still read
    // them after the return.
    memcpy(pd->tx_buf, data, size);
    pd->tx_len = uint8_t(size);
    pd->tx_ord_set = uint8_t(ord_set);
    ucpd_start_tx(pd->tx_buf, size);
    KOVA_CRITICAL_EXIT();
}

// The zeroed roles mean sink and UFP. The id stays the same until the source's GoodCRC advances it
// in pd_msg_parse_sop0.
static void pd_send_control(PowerUsbPd* pd, uint8_t type) {
    PdHeaderSop0 h = {};
    h.msg_type = type;
    h.revision = pd->src_rev_id;
    h.msg_id = pd->tx_msg_id;
    const uint16_t v = pd_header_pack(&h);
    const uint8_t bytes[2] = {uint8_t(v), uint8_t(v >> 8)};
    ucpd_transmit(pd, PdOrdSetSOP0, bytes, sizeof(bytes));
}

// `count` must be at most 7, the limit of both the 3-bit header field and the buffer of 2 + 4 * 7
// = 30 bytes. One object gives a message of 6 bytes.
static void pd_send_data(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    PdHeaderSop0 h = {};
    h.msg_type = type;
    h.revision = pd->src_rev_id;
    h.msg_id = pd->tx_msg_id;
    h.nb_objects = count;
    const uint16_t v = pd_header_pack(&h);
    uint8_t bytes[2 + 4 * 7];
    bytes[0] = uint8_t(v);
    bytes[1] = uint8_t(v >> 8);
    for (uint8_t i = 0; i < count; i++) put_le32(bytes + 2 + 4 * i, objects[i]);
    ucpd_transmit(pd, PdOrdSetSOP0, bytes, 2u + 4u * count);
}

// Changes only these four bits; the Type-C and hard reset interrupts stay as they are, so a line
// change is noticed with reception off too.
static void ucpd_irq_enable_rxtx(bool on) {
    const uint32_t rxtx = KovaHalUcpdFlagRxOrdDet | KovaHalUcpdFlagRxMsgEnd | KovaHalUcpdFlagTxMsgSent |
                          KovaHalUcpdFlagTxMsgDisc;
    const uint32_t irq = kova_hal_ucpd_get_interrupts();
    kova_hal_ucpd_set_interrupts(on ? (irq | rxtx) : (irq & ~rxtx));
}

static void ucpd_rx_off(PowerUsbPd* pd) {
    kova_hal_ucpd_rx_enable(false);
    kova_hal_ucpd_dma_rx_stop();
    ucpd_irq_enable_rxtx(false);
    // A transmission under way reports to no one now: the transmitter counts as idle.
    kova_semaphore_release(pd->tx_idle_sem);
}

// Whether a received SOP message from a source must be acknowledged.
static bool pd_needs_goodcrc(const PdHeaderSop0* h) {
    if (h->power_role != 1 || h->data_role != 1) return false;
    // Type 1 is GoodCRC itself, which must not be acknowledged, or the two sides would answer each
    // other without end. Type 25 is outside the range and gets none either.
    if (h->nb_objects == 0) return h->msg_type >= 2 && h->msg_type <= 24;
    return (h->msg_type >= 1 && h->msg_type <= 12) || h->msg_type == 15;
}

// Moves state and posts events without waiting; the protocol's answers come from pd_handle in the
// thread. Only GoodCRC is sent from here, because the source waits for it just briefly.
static void ucpd_isr(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    const uint32_t status = kova_hal_ucpd_get_status();
    const uint32_t enabled = kova_hal_ucpd_get_interrupts();
    const uint32_t pending = status & enabled;

    if (pending & (KovaHalUcpdFlagTypeCEvt1 | KovaHalUcpdFlagTypeCEvt2)) {
        kova_hal_ucpd_clear(KovaHalUcpdFlagTypeCEvt1 | KovaHalUcpdFlagTypeCEvt2);
        const uint8_t cc1 = uint8_t(kova_hal_ucpd_cc_vstate(1));
        const uint8_t cc2 = uint8_t(kova_hal_ucpd_cc_vstate(2));
        // Stays off until the next PdEventIdCCPoll, which holds line events to the pace of the
        // poll.
        kova_hal_ucpd_typec_detector_enable(false, false);
        // Low half CC1, high half CC2: level 3 on CC2 alone gives 0x30. A reading equal to the
        // last one posts nothing.
        const uint8_t pair = uint8_t(cc1 | (cc2 << 4));
        if (pair != pd->cc_irq_last) {
            pd->cc_irq_last = pair;
            PdMessage msg = {};
            msg.event = PdEventIdCCState;
            msg.cc_state.cc1 = cc1;
            msg.cc_state.cc2 = cc2;
            kova_message_queue_put(pd->message_queue, &msg, 0);
        }
    }
    if (pending & KovaHalUcpdFlagTxMsgSent) {
        kova_hal_ucpd_clear(KovaHalUcpdFlagTxMsgSent);
        kova_semaphore_release(pd->tx_idle_sem);
    }
    if (pending & KovaHalUcpdFlagRxOrdDet) {
        kova_hal_ucpd_clear(KovaHalUcpdFlagRxOrdDet);
        pd->rx_irq_ord_set = uint8_t(kova_hal_ucpd_rx_ordset());
    }
    if (pending & KovaHalUcpdFlagRxMsgEnd) {
        kova_hal_ucpd_clear(KovaHalUcpdFlagRxMsgEnd);
        kova_hal_ucpd_dma_rx_stop();
        if (status & KovaHalUcpdFlagRxOvr) kova_hal_ucpd_clear(KovaHalUcpdFlagRxOvr);
        if (status & KovaHalUcpdFlagRxErr) {
            // A damaged message gets no GoodCRC, so the source repeats it; the event is only
            // logged.
            kova_hal_ucpd_clear(KovaHalUcpdFlagRxErr);
            PdMessage msg = {};
            msg.event = PdEventIdRxError;
            kova_message_queue_put(pd->message_queue, &msg, 0);
        } else {
            pd->rx_msg.event = PdEventIdRxDone;
            pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
            const bool posted = kova_message_queue_put(pd->message_queue, &pd->rx_msg, 0) == KovaStatusOk;
            const PdHeaderSop0 h =
                pd_header_unpack(uint16_t(pd->rx_msg.rx_done.data[0] | (pd->rx_msg.rx_done.data[1] << 8)));
            const bool acknowledge = pd->rx_irq_ord_set == PdOrdSetSOP0 && pd_needs_goodcrc(&h);
            // From here on answers carry the source's revision, which also decides between
            // Not_Supported and Reject.
            if (acknowledge) pd->src_rev_id = h.revision;
            // A message that found the queue full is left unacknowledged, so the source sends it
            // again instead of taking it as received.
            if (posted && acknowledge) {
                PdHeaderSop0 reply = {};
                reply.msg_type = PdMsgGoodCrc;
                reply.revision = pd->src_rev_id;
                reply.msg_id = h.msg_id;
                const uint16_t v = pd_header_pack(&reply);
                pd->goodcrc_buf[0] = uint8_t(v);
                pd->goodcrc_buf[1] = uint8_t(v >> 8);
                // Takes the token if it is free, without waiting, so that ucpd_transmit holds off
                // until the GoodCRC has left. TxMsgSent or TxMsgDisc gives it back.
                kova_semaphore_acquire(pd->tx_idle_sem, 0);
                ucpd_start_tx(pd->goodcrc_buf, sizeof(pd->goodcrc_buf));
            }
        }
        // Armed again only after the header has been read, as DMA writes the next message into the
        // same rx_msg buffer.
        ucpd_rx_arm(pd);
    }
    if (pending & KovaHalUcpdFlagRxHrstDet) {
        kova_hal_ucpd_clear(KovaHalUcpdFlagRxHrstDet);
        PdMessage msg = {};
        msg.event = PdEventIdHrst;
        kova_message_queue_put(pd->message_queue, &msg, 0);
    }
    if (pending & KovaHalUcpdFlagTxMsgDisc) {
        // The message never left: the transmitter is idle again.
        kova_hal_ucpd_clear(KovaHalUcpdFlagTxMsgDisc);
        kova_semaphore_release(pd->tx_idle_sem);
    }
}

// Nothing to do at the end of a transfer: the UCPD flags mark the end of a message in both
// directions.
static void dma_isr(void*) {}

static void cc_poll_timer_cb(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg = {};
    msg.event = PdEventIdCCPoll;
    pd_post(pd, &msg);
}

static void pps_keep_alive_timer_cb(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg = {};
    msg.event = PdEventIdPpsKeepAlive;
    pd_post(pd, &msg);
}

static void ucpd_init(PowerUsbPd* pd) {
    kova_hal_gpio_init_ex(&gpio_usb_cc1, GpioModeAnalog, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
    kova_hal_gpio_init_ex(&gpio_usb_cc2, GpioModeAnalog, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
    kova_hal_bus_enable(KovaHalBusUCPD1);
    kova_hal_bus_enable(KovaHalBusCRC);
    kova_hal_ucpd_enable(false);
    const KovaHalUcpdConfig config = {.psc_ucpdclk = 1, .transwin = 9, .ifrgap = 14, .hbitclkdiv = 13};
    kova_hal_ucpd_configure(&config);
    kova_hal_ucpd_frs_detection(false);

    kova_check(kova_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch));
    kova_check(kova_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch));
    kova_check(pd->rx_dma_ch != 0 && pd->tx_dma_ch != 0);
    kova_hal_ucpd_dma_config_rx(pd->rx_dma_ch);
    kova_hal_ucpd_dma_config_tx(pd->tx_dma_ch);

    // The receive and transmit interrupts are added by ucpd_irq_enable_rxtx once a line is in use.
    kova_hal_ucpd_set_interrupts(KovaHalUcpdFlagTypeCEvt1 | KovaHalUcpdFlagTypeCEvt2 | KovaHalUcpdFlagRxHrstDet);
    kova_hal_ucpd_rx_ordset_enable(KovaHalUcpdRxOrdSetEnSop | KovaHalUcpdRxOrdSetEnHardReset);
    kova_hal_ucpd_dead_battery_disable();
    kova_hal_ucpd_enable(true);
    kova_hal_ucpd_cc_enable(true, true);
    kova_hal_ucpd_set_sink_role();
    kova_hal_ucpd_dma_enable(true, true);
    // Waits for the first reading of the lines, which pd_reset_source uses next. The interrupt
    // handler is installed only afterwards, because it would clear the flags this loop waits for.
    while (!(kova_hal_ucpd_get_status() & (KovaHalUcpdFlagTypeCEvt1 | KovaHalUcpdFlagTypeCEvt2))) {
    }
    kova_hal_ucpd_clear(KovaHalUcpdFlagTypeCEvt1 | KovaHalUcpdFlagTypeCEvt2);
    kova_hal_interrupt_set_isr_ex(KovaHalInterruptIdUCPD1, KovaHalInterruptPriorityHighest, ucpd_isr, pd);
    kova_hal_interrupt_set_isr_ex(kova_hal_dma_get_gpdma_interrupt_id(pd->rx_dma_ch), KovaHalInterruptPriorityHighest,
                                  dma_isr, pd);
    kova_hal_interrupt_set_isr_ex(kova_hal_dma_get_gpdma_interrupt_id(pd->tx_dma_ch), KovaHalInterruptPriorityHighest,
                                  dma_isr, pd);
}

// ---- Protocol -------------------------------------------------------------------------------

static void pd_set_caps_passive(PowerUsbPd* pd, uint8_t line, uint32_t current) {
    kova_check(kova_mutex_acquire(pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
    pd->caps.cc_line = line;
    pd->caps.passive_mode_current = current;
    // With no offers left, pd_send_request finds nothing to choose until new source capabilities
    // arrive.
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    kova_check(kova_mutex_release(pd->cap_mutex) == KovaStatusOk);
}

// Starts afresh on a line, or shuts reception down when `line` is 0, then reports the Type-C
// current, such as 5000 mV and 1500 mA. The caller stores cc_line and turns the receiver on
// itself, after the buffer has been armed here.
static void pd_cc_line_change(PowerUsbPd* pd, uint8_t line, uint8_t level) {
    uint32_t current;
    if (line) {
        kova_hal_ucpd_phy_select_cc(line);
        pd->tx_msg_id = 0;
        // Header value 2 stands for revision 3; it is assumed until a message from the source
        // tells.
        pd->src_rev_id = 2;
        ucpd_rx_arm(pd);
        ucpd_irq_enable_rxtx(true);
        current = passive_current(level);
    } else {
        ucpd_rx_off(pd);
        current = PdCClineCurrentUsb500ma;
    }
    pd_set_caps_passive(pd, line, current);
    pd_report(5000, current);
}

// cc_line is kept, so polls that still find the same line change nothing; negotiation starts again
// only after a line change.
static void pd_fallback(PowerUsbPd* pd) {
    ucpd_rx_off(pd);
    const uint32_t current = passive_current(pd->cc_line_level);
    pd_set_caps_passive(pd, pd->cc_line, current);
    pd_report(5000, current);
}

static void pd_send_hard_reset(void) {
    kova_hal_ucpd_tx_hard_reset();
}

// At start a source may already have sent its capabilities while the sink was not listening. The
// hard reset makes it begin again, and the receiver is turned on after the reset has been ordered.
static void pd_reset_source(PowerUsbPd* pd) {
    const uint8_t cc1 = uint8_t(kova_hal_ucpd_cc_vstate(1));
    const uint8_t cc2 = uint8_t(kova_hal_ucpd_cc_vstate(2));
    uint8_t line = 0;
    uint8_t level = 0;
    if (cc2 && !cc1) {
        line = 2;
        level = cc2;
    } else if (cc1 && !cc2) {
        line = 1;
        level = cc1;
    }
    pd->cc_line = line;
    pd->cc_line_level = level;
    pd_cc_line_change(pd, line, level);
    if (line) {
        pd_send_hard_reset();
        kova_hal_ucpd_rx_enable(true);
    }
}

// The current is in 10 mA steps, the same for operating and maximum current: object 2 at 2000 mA
// gives 0x230320C8. Bit 25 says USB communication capable, bit 24 no USB suspend.
static void pd_send_fixed_request(PowerUsbPd* pd) {
    const uint32_t i = pd->req_current / 10;
    const uint32_t rdo = (uint32_t(pd->req_cap_id & 0xF) << 28) | (1u << 25) | (1u << 24) | ((i & 0x3FF) << 10) |
                         (i & 0x3FF);
    pd_send_data(pd, PdMsgRequest, &rdo, 1);
}

// Voltage in 20 mV and current in 50 mA steps: 9000 mV and 3000 mA become 450 and 60.
static void pd_send_pps_request(PowerUsbPd* pd) {
    const uint32_t rdo = (uint32_t(pd->req_cap_id & 0xF) << 28) | (1u << 25) | (1u << 24) |
                         (((pd->req_voltage / 20) & 0xFFF) << 9) | ((pd->req_current / 50) & 0x7F);
    pd_send_data(pd, PdMsgRequest, &rdo, 1);
}

// Picks an offer for `voltage` and sends the Request; without a match nothing is sent. A fixed
// offer of exactly that voltage comes before a PPS range containing it, and among equals the last
// one wins. A `current` of 0 accepts any such offer and then takes its full current.
static bool pd_send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    // Held until the message has been handed over, since `chosen` points into caps.
    kova_check(kova_mutex_acquire(pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
    const PowerUsbPdCap* chosen = nullptr;
    for (size_t i = 0; i < pd->caps.cap_number; i++) {
        const PowerUsbPdCap* c = &pd->caps.cap[i];
        if (c->is_fixed && c->voltage_max == voltage && c->current_max >= current) chosen = c;
    }
    if (!chosen) {
        for (size_t i = 0; i < pd->caps.cap_number; i++) {
            const PowerUsbPdCap* c = &pd->caps.cap[i];
            if (!c->is_fixed && c->voltage_min <= voltage && voltage <= c->voltage_max && c->current_max >= current) {
                chosen = c;
            }
        }
    }
    bool sent = false;
    if (chosen) {
        if (current == 0) current = chosen->current_max;
        // Kept for later events: Accept stores the position, PS_RDY reports voltage and current,
        // and the PPS renewal repeats them.
        pd->req_voltage = voltage;
        pd->req_current = current;
        pd->req_cap_id = chosen->pdo_id;
        if (chosen->is_fixed) {
            KOVA_LOG_D(TAG, "Request fixed cap %u", chosen->pdo_id);
            kova_timer_stop(pd->pps_keep_alive_timer);
            // A fixed contract needs no renewal, and its PS_RDY must be reported.
            pd->pps_keep_alive = false;
            pd_send_fixed_request(pd);
        } else {
            KOVA_LOG_D(TAG, "Request PPS cap %u", chosen->pdo_id);
            pd_send_pps_request(pd);
            // A one-shot timer, started anew by each PPS request, renewals included.
            kova_check(kova_timer_start(pd->pps_keep_alive_timer, PD_PPS_KEEP_ALIVE_MS) == KovaStatusOk);
        }
        sent = true;
    }
    kova_check(kova_mutex_release(pd->cap_mutex) == KovaStatusOk);
    return sent;
}

static void pd_reply_not_supported(PowerUsbPd* pd) {
    // Not_Supported came with revision 3; an older source gets Reject.
    pd_send_control(pd, pd->src_rev_id == 2 ? PdMsgNotSupported : PdMsgReject);
}

static void pd_parse_source_caps(PowerUsbPd* pd, const uint8_t* objects, uint8_t count) {
    kova_check(kova_mutex_acquire(pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
    size_t kept = 0;
    for (uint8_t i = 0; i < count && kept < POWER_USB_PD_CAP_MAX; i++) {
        const uint32_t pdo = get_le32(objects + 4 * i);
        PowerUsbPdCap* c = &pd->caps.cap[kept];
        if ((pdo >> 30) == 0) {
            // Steps of 50 mV and 10 mA: 180 and 200 mean 9 V and 2 A. Currents above 3 A are cut
            // to 3 A, here and for PPS, so no request asks for more.
            const uint32_t v = ((pdo >> 10) & 0x3FF) * 50;
            const uint32_t a = (pdo & 0x3FF) * 10;
            c->is_fixed = true;
            c->voltage_min = c->voltage_max = v;
            c->current_max = a > 3000 ? 3000 : a;
        } else if ((pdo >> 30) == 3 && ((pdo >> 28) & 3) == 0) {
            // A PPS object has steps of 50 mA and 100 mV, so 33 and 110 mean a range of 3.3 to 11
            // V.
            const uint32_t a = (pdo & 0x7F) * 50;
            c->is_fixed = false;
            c->voltage_min = ((pdo >> 8) & 0xFF) * 100;
            c->voltage_max = ((pdo >> 17) & 0xFF) * 100;
            c->current_max = a > 3000 ? 3000 : a;
        } else {
            continue;
        }
        // Position in the source's message counted from 1, skipped objects included, because the
        // Request refers to it.
        c->pdo_id = uint8_t(i + 1);
        kept++;
    }
    pd->caps.cap_number = kept;
    kova_check(kova_mutex_release(pd->cap_mutex) == KovaStatusOk);
}

static void pd_msg_parse_sop0(PowerUsbPd* pd, const uint8_t* data) {
    const PdHeaderSop0 h = pd_header_unpack(uint16_t(data[0] | (data[1] << 8)));
    if (h.power_role != 1 || h.data_role != 1) return;
    if (h.extended) {
        pd_reply_not_supported(pd);
        KOVA_LOG_W(TAG, "Unsupported ext msg %u", h.msg_type);
        return;
    }
    if (h.nb_objects > 0) {
        if (h.msg_type == PdMsgSourceCaps) {
            pd_parse_source_caps(pd, data + 2, h.nb_objects);
            // The first request goes through the queue like one from outside: 5 V, with 0 for the
            // offer's full current.
            PdMessage msg = {};
            msg.event = PdEventIdRequest;
            msg.request_power.voltage_mv = 5000;
            msg.request_power.current_ma = 0;
            pd_post(pd, &msg);
        } else {
            pd_reply_not_supported(pd);
            KOVA_LOG_W(TAG, "Unsupported data msg %u", h.msg_type);
        }
        return;
    }
    switch (h.msg_type) {
        case PdMsgGoodCrc:
            // The source has the last message, so the next one gets a new id; after 7 comes 0.
            pd->tx_msg_id = uint8_t((pd->tx_msg_id + 1) % 8);
            break;
        case PdMsgAccept:
            kova_check(kova_mutex_acquire(pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
            // The supply may still be changing at this point; the contract is reported only at
            // PS_RDY.
            pd->caps.cap_id_current = pd->req_cap_id;
            kova_check(kova_mutex_release(pd->cap_mutex) == KovaStatusOk);
            break;
        case PdMsgPsRdy:
            // Set by a PPS renewal: voltage and current are as before, so its PS_RDY is used up
            // without a report.
            if (pd->pps_keep_alive) {
                pd->pps_keep_alive = false;
            } else {
                pd_report(pd->req_voltage, pd->req_current);
            }
            break;
        case PdMsgGetSinkCaps: {
            const uint32_t pdos[2] = {PD_SINK_PDO_5V, PD_SINK_PDO_9V};
            pd_send_data(pd, PdMsgSinkCaps, pdos, 2);
            break;
        }
        default:
            pd_reply_not_supported(pd);
            KOVA_LOG_W(TAG, "Unsupported control msg %u", h.msg_type);
            break;
    }
}

// Handles one event at a time in the event loop's thread, so protocol steps do not overlap. The
// caps are also read by outside callers and need cap_mutex.
static void pd_handle(PowerUsbPd* pd, const PdMessage* msg) {
    switch (msg->event) {
        case PdEventIdCCState: {
            const uint8_t cc1 = msg->cc_state.cc1;
            const uint8_t cc2 = msg->cc_state.cc2;
            uint8_t line = 0;
            uint8_t level = 0;
            if (cc1 && !cc2) {
                line = 1;
                level = cc1;
            } else if (cc2 && !cc1) {
                line = 2;
                level = cc2;
            }
            // Also ends the first event after start when its line is the one pd_reset_source took.
            if (line == pd->cc_line) break;
            pd->cc_line = line;
            pd->cc_line_level = level;
            KOVA_LOG_D(TAG, "CC change line:%u level:%u", line, level);
            pd->pps_keep_alive = false;
            // A new line gets its full allowance of hard resets.
            pd->hrst_count = 0;
            pd_send_request(pd, 5000, 0);
            pd_cc_line_change(pd, line, level);
            if (line) kova_hal_ucpd_rx_enable(true);
            break;
        }
        case PdEventIdRxDone:
            // A message may still be queued from before the line went away.
            if (!pd->cc_line) break;
            if (msg->rx_done.ord_set_type != PdOrdSetSOP0) {
                KOVA_LOG_W(TAG, "Unknown Ordered Set type %u", msg->rx_done.ord_set_type);
            } else {
                pd_msg_parse_sop0(pd, msg->rx_done.data);
            }
            break;
        case PdEventIdRxError:
            KOVA_LOG_W(TAG, "Rx error");
            break;
        case PdEventIdHrst:
            pd_send_request(pd, 5000, 0);
            pd->pps_keep_alive = false;
            kova_timer_stop(pd->pps_keep_alive_timer);
            kova_check(kova_mutex_acquire(pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
            pd->caps.cap_id_current = 0;
            kova_check(kova_mutex_release(pd->cap_mutex) == KovaStatusOk);
            KOVA_LOG_W(TAG, "HRST");
            pd->hrst_count++;
            if (pd->hrst_count > PD_HRST_LIMIT) {
                pd->hrst_count = 0;
                pd_fallback(pd);
                KOVA_LOG_W(TAG, "Fallback to passive mode");
            }
            break;
        case PdEventIdCCPoll:
            kova_hal_ucpd_typec_detector_enable(true, true);
            break;
        case PdEventIdStart:
            // A second start would claim DMA channels again, so it is fatal.
            kova_check(!pd->started);
            ucpd_init(pd);
            pd_reset_source(pd);
            kova_hal_ucpd_typec_detector_enable(false, false);
            kova_check(kova_timer_start(pd->cc_poll_timer, PD_CC_POLL_MS) == KovaStatusOk);
            pd_send_request(pd, 5000, 0);
            pd->started = true;
            break;
        case PdEventIdRequest:
            pd_send_request(pd, msg->request_power.voltage_mv, msg->request_power.current_ma);
            break;
        case PdEventIdPpsKeepAlive:
            // Marks the coming PS_RDY as that of a renewal. Set before the send, because the
            // choice of a fixed offer clears it again.
            pd->pps_keep_alive = true;
            pd_send_request(pd, pd->req_voltage, pd->req_current);
            break;
    }
}

// ---- Interface ------------------------------------------------------------------------------

PowerUsbPd* power_usb_pd_alloc(KovaMessageQueue** pd_queue) {
    kova_check(pd_queue);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(calloc(1, sizeof(PowerUsbPd)));
    pd->message_queue = kova_message_queue_alloc(PD_QUEUE_SIZE, sizeof(PdMessage));
    pd->cc_poll_timer = kova_timer_alloc(cc_poll_timer_cb, KovaTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = kova_timer_alloc(pps_keep_alive_timer_cb, KovaTimerTypeOnce, pd);
    // Starts with its one token available: the transmitter is idle.
    pd->tx_idle_sem = kova_semaphore_alloc(1, 1);
    pd->cap_mutex = kova_mutex_alloc(KovaMutexTypeNormal);
    pd->started = false;
    *pd_queue = pd->message_queue;
    return pd;
}

// Takes exactly one message per call. An empty queue or another object is fatal, so call it only
// when this queue has input.
void power_usb_pd_msg_handler(KovaEventLoopObject* object, void* context) {
    kova_check(context);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    kova_check(object == pd->message_queue);
    PdMessage msg;
    kova_check(kova_message_queue_get(pd->message_queue, &msg, 0) == KovaStatusOk);
    pd_handle(pd, &msg);
}

// Only posts; the controller is set up when the handler meets the event.
void power_usb_pd_start(PowerUsbPd* usb_pd) {
    kova_check(usb_pd);
    PdMessage msg = {};
    msg.event = PdEventIdStart;
    pd_post(usb_pd, &msg);
}

// Copies under the mutex, so that `out` cannot mix two sets of offers.
void power_usb_pd_get_capabilities(PowerUsbPd* usb_pd, PowerUsbPdCapability* out) {
    kova_check(usb_pd);
    kova_check(out);
    kova_check(kova_mutex_acquire(usb_pd->cap_mutex, KovaWaitForever) == KovaStatusOk);
    *out = usb_pd->caps;
    kova_check(kova_mutex_release(usb_pd->cap_mutex) == KovaStatusOk);
}

// Returns before anything is sent; if no offer covers the voltage, nothing is, and the caller is
// not told. With 0 mA, a request for 9000 mV on a 9 V / 2 A offer asks for 2000 mA.
void power_usb_pd_request_power(PowerUsbPd* usb_pd, uint32_t voltage_mv, uint32_t current_ma) {
    kova_check(usb_pd);
    PdMessage msg = {};
    msg.event = PdEventIdRequest;
    msg.request_power.voltage_mv = voltage_mv;
    msg.request_power.current_ma = current_ma;
    pd_post(usb_pd, &msg);
}
