/*
 * Defines the shared vocabulary and state for a USB Power Delivery sink. Work arrives as a
 * PdMessage, an event id with an optional payload, and message_queue carries it to the power
 * thread. Headers move between wire form and PdHeaderSop0 through the pack and unpack pair.
 * PowerUsbPd holds the rest: timers, locks, requested values, line state and separate buffers for
 * ordinary messages and GoodCRC replies.
 */
#pragma once
// USB Power Delivery sink: message formats, events and the sink object.
#include "usb_pd.h"

#include "core/sync.h"

#include <stdint.h>

typedef enum {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

typedef enum {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
} PdCClineLevel;

// Levels 1 to 3 correspond to these milliamp values, so a level must be mapped, not cast;
// PdCClineLevelNC has no counterpart.
typedef enum {
    PdCClineCurrentUsb500ma = 500,
    PdCClineCurrent1500ma = 1500,
    PdCClineCurrent3000ma = 3000,
} PdCClineCurrent;

typedef enum {
    PdOrdSetSOP0 = 0,
    PdOrdSetSOP1 = 1,
    PdOrdSetSOP2 = 2,
    PdOrdSetSOP1Dbg = 3,
    PdOrdSetSOP2Dbg = 4,
    PdOrdSetCableRst = 5,
    PdOrdSetSOPext1 = 6,
    PdOrdSetSOPext2 = 7,
} PdOrdSet;

// Control messages (no data objects).
typedef enum {
    PdMsgGoodCrc = 1,
    PdMsgGotoMin = 2,
    PdMsgAccept = 3,
    PdMsgReject = 4,
    PdMsgPing = 5,
    PdMsgPsRdy = 6,
    PdMsgGetSourceCaps = 7,
    PdMsgGetSinkCaps = 8,
    PdMsgDrSwap = 9,
    PdMsgPrSwap = 10,
    PdMsgVconnSwap = 11,
    PdMsgWait = 12,
    PdMsgSoftReset = 13,
    PdMsgDataReset = 14,
    PdMsgDataResetComplete = 15,
    PdMsgNotSupported = 16,
    PdMsgGetSourceCapsExt = 17,
    PdMsgGetStatus = 18,
    PdMsgFrSwap = 19,
    PdMsgGetPpsStatus = 20,
    PdMsgGetCountryCodes = 21,
    PdMsgGetSinkCapsExt = 22,
    PdMsgGetSrcInfo = 23,
    PdMsgGetRevision = 24,
} PdControlMsg;

// Data messages.
typedef enum {
    // These values overlap the control messages: type 1 is GoodCRC with nb_objects 0, but source
    // capabilities with nb_objects above 0. Check the count before the type.
    PdMsgSourceCaps = 1,
    PdMsgRequest = 2,
    PdMsgBist = 3,
    PdMsgSinkCaps = 4,
    PdMsgBatteryStatus = 5,
    PdMsgAlert = 6,
    PdMsgGetCountryInfo = 7,
    PdMsgEnterUsb = 8,
    PdMsgEprRequest = 9,
    PdMsgEprMode = 10,
    PdMsgSrcInfo = 11,
    PdMsgRevision = 12,
    PdMsgVendor = 15,
} PdDataMsg;

// Message header, 16 bits little-endian on the wire.
typedef struct {
    uint8_t msg_type;    // bits 0-4
    uint8_t data_role;   // bit 5: 0 UFP, 1 DFP
    uint8_t revision;    // bits 6-7: 0 1.0, 1 2.0, 2 3.0
    uint8_t power_role;  // bit 8: 0 sink, 1 source
    uint8_t msg_id;      // bits 9-11
    uint8_t nb_objects;  // bits 12-14
    bool extended;       // bit 15
} PdHeaderSop0;

// By the layout above, type 2, revision 2, msg_id 3 and one object, with both roles 0, give
// 0x1682.
uint16_t pd_header_pack(const PdHeaderSop0* header);
PdHeaderSop0 pd_header_unpack(uint16_t value);

// The union members share storage, so event must be checked before a payload is read.
typedef struct {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[32];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

#define PD_QUEUE_SIZE 16
// A 2-byte header plus at most seven 4-byte objects makes 30 bytes, which fits.
#define PD_RX_SIZE 32
#define PD_TX_SIZE 32

struct PowerUsbPd {
    KovaMessageQueue* message_queue;
    KovaTimer* cc_poll_timer;
    KovaTimer* pps_keep_alive_timer;
    KovaSemaphore* tx_idle_sem;
    KovaMutex* cap_mutex;
    PowerUsbPdCapability caps;

    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;

    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;

    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last;

    PdMessage rx_msg;
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[PD_TX_SIZE];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    // The header has three bits for this number, so it must wrap from 7 to 0.
    uint8_t tx_msg_id;
    uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;

    // GoodCRC replies are sent from the receive interrupt: their own buffer, so that they never
    // overwrite a message the power thread is preparing.
    uint8_t goodcrc_buf[2];
};

// Power data objects of the sink's capabilities.
#define PD_SINK_PDO_5V 0x0401912Cu
// Voltage counts 50 mV steps from bit 10, current 10 mA steps from bit 0: here 180 gives 9 V and
// 300 gives 3 A.
#define PD_SINK_PDO_9V 0x0402D12Cu
