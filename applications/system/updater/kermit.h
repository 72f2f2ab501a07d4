#pragma once
// Transport-free Kermit sender: sends one file as "FIRMWA.RPS" (block check 1, "#" control prefix,
// long data packets, stop-and-wait, no retransmission). The owner feeds the receiver's bytes in and
// supervises time; packets go out through a callback.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KERMIT_MARK 0x01
#define KERMIT_END 0x0D
#define KERMIT_QCTL '#'
#define KERMIT_FILE_NAME "FIRMWA.RPS"
#define KERMIT_DEFAULT_MAX_PACKET_LENGTH 94
#define KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH 9024

static inline uint8_t kermit_tochar(uint8_t x) {
    return (uint8_t)(x + 32);
}
static inline uint8_t kermit_fromchar(uint8_t x) {
    return (uint8_t)(x - 32);
}
static inline uint8_t kermit_ctl(uint8_t x) {
    return (uint8_t)(x ^ 64);
}

typedef struct {
    // Copies up to `length` file bytes into `buffer`; returns their number, 0 at end of file.
    int32_t (*src_file_read)(void* context, uint8_t* buffer, size_t length);
    // Transmits the bytes; returns how many were sent.
    int32_t (*comms_send)(void* context, const uint8_t* data, size_t length);
} kermit_io_t;

typedef struct {
    uint8_t* data;  // owned
    int32_t sz;
} kermit_packet_t;

typedef enum {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_FILE = 'F',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
} kermit_packet_type_t;

typedef enum {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef struct {
    kermit_packet_t* contents;  // data field of the packet being received
    kermit_packet_type_t type;
    kermit_packet_state_t state;
    uint8_t seq;
    uint8_t len;        // data bytes still expected
    uint16_t checksum;  // block check as received, decoded
} kermit_rx_t;

typedef enum {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

typedef struct {
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    uint8_t seq_counter;  // sequence number of the next packet to send
    const kermit_io_t* io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
} kermit_t;

// Wire layouts (every field one character).
typedef struct {
    uint8_t mark;
    uint8_t length;
    uint8_t seq;
    uint8_t type;
} kermit_packet_header_t;

typedef struct {
    uint8_t mark;
    uint8_t blank;
    uint8_t seq;
    uint8_t type;
    uint8_t length1;
    uint8_t length2;
    uint8_t header_checksum;
} kermit_packet_ext_header_t;

typedef struct {
    uint8_t checksum;
    uint8_t end;
} kermit_packet_footer_t;

typedef struct {
    uint8_t maxl;
    uint8_t timo;
    uint8_t npad;
    uint8_t padc;
    uint8_t eol;
    uint8_t qctl;
    uint8_t ebq;
    uint8_t bct;
    uint8_t rpt;
    uint8_t capas;
    uint8_t wslots;
    uint8_t maxlx1;
    uint8_t maxlx2;
} kermit_init_packet_t;

kermit_t* kermit_alloc(const kermit_io_t* io, void* context);
void kermit_free(kermit_t* kermit);
void kermit_reset_state(kermit_t* kermit);

// Sends the Send-Init packet; true when every byte was sent.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);

// Feeds received bytes; false at the first byte refused (protocol error, logged).
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);

// True until the acknowledgement of the break packet (an idle sender counts as active).
bool kermit_is_active(kermit_t* kermit);

// Packet builders: stamp the packet with the next sequence number and advance it.
kermit_packet_t* kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data,
                                      size_t length);
kermit_packet_t* kermit_create_ext_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data,
                                          size_t length);
void kermit_packet_free(kermit_packet_t* packet);

// Block check type 1 over `length` bytes.
uint8_t kermit_checksum(const uint8_t* data, size_t length);

// Bytes the sender puts on the line for a file of `file_size` bytes of which `prefixed_bytes` need a
// control prefix, with the receiver's extended length `max_ext_packet_length` (replies not counted).
uint64_t kermit_wire_size(uint64_t file_size, uint64_t prefixed_bytes, uint32_t max_ext_packet_length);
// File bytes that need a control prefix.
uint64_t kermit_prefixed_bytes(const uint8_t* data, size_t length);
// Bytes on the line per file byte for a file of random bytes (expected share of prefixed bytes),
// with the default extended length; 0 for an empty file.
double kermit_wire_bytes_per_file_byte(uint64_t file_size);

#ifdef __cplusplus
}
#endif
