/*
 * Decodes the token stream with a resumable state machine. Sink copies compressed bytes into the
 * input buffer, refill moves them into a small bit store, and poll takes one field at a time from
 * it, as the current state directs. Decoded bytes go both to the caller and to a circular window,
 * from which back-references copy. Everything needed to resume lives in the struct, so a poll can
 * stop in the middle of a token or a copy when input or output runs out. Poll and finish share
 * token_ready to tell whether more output can follow.
 */
#include "heatshrink_decoder.h"

#include <cstdlib>
#include <cstring>

namespace {

// Names the field to read next; Copy reads no bits and only outputs window bytes.
enum class State : uint8_t { Tag, Literal, Index, Count, Copy };

}  // namespace

struct heatshrink_decoder {
    size_t input_capacity;
    size_t input_len;    // bytes held in input
    size_t input_index;  // next unread byte of input
    // Used bits may remain above bit_count; take() masks them off.
    uint32_t bits;       // bits taken from input but not yet used, the oldest highest
    uint8_t bit_count;
    State state;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint16_t distance;   // current back-reference
    uint16_t copy_left;  // bytes of the current back-reference still to output
    // Wraps at 65536, a multiple of every window size up to 2^15, so masking stays right across
    // the wrap.
    uint16_t head;       // next window slot to write, modulo the window size
    uint8_t* input;
    uint8_t* window;
};

namespace {

uint8_t field_bits(const heatshrink_decoder& d) {
    switch (d.state) {
        case State::Tag:
            return 1;
        case State::Literal:
            return 8;
        case State::Index:
            return d.window_sz2;
        case State::Count:
            return d.lookahead_sz2;
        case State::Copy:
            break;
    }
    return 0;
}

size_t available_bits(const heatshrink_decoder& d) {
    return d.bit_count + 8 * (d.input_len - d.input_index);
}

// True when the rest of the current token is complete, i.e. polling would produce output.
bool token_ready(const heatshrink_decoder& d) {
    if (d.copy_left > 0) return true;
    const size_t avail = available_bits(d);
    switch (d.state) {
        case State::Tag: {
            if (avail == 0) return false;
            // Peeks at the tag without consuming it: in the bit store if that holds anything,
            // otherwise in the top bit of the next input byte.
            const bool literal = d.bit_count > 0 ? ((d.bits >> (d.bit_count - 1)) & 1u) != 0
                                                 : (d.input[d.input_index] & 0x80u) != 0;
            // Final padding can't pass for a token: it has at most 7 zero bits, while the shortest
            // back-reference takes 1 + 4 + 3 = 8.
            return avail >= (literal ? 9u : 1u + d.window_sz2 + d.lookahead_sz2);
        }
        case State::Literal:
            return avail >= 8;
        case State::Index:
            return avail >= size_t{d.window_sz2} + d.lookahead_sz2;
        case State::Count:
            return avail >= d.lookahead_sz2;
        case State::Copy:
            break;
    }
    return false;
}

void refill(heatshrink_decoder& d) {
    // Adding a byte at 24 bits fills the 32-bit store exactly. The widest field is 15 bits, so a
    // field comes up short only when the input is exhausted.
    while (d.bit_count <= 24 && d.input_index < d.input_len) {
        d.bits = (d.bits << 8) | d.input[d.input_index++];
        d.bit_count = static_cast<uint8_t>(d.bit_count + 8);
    }
}

// Needs bit_count >= n. With the five bits 10110 and n = 3, bit_count becomes 2 and the result is
// 101, or 5.
uint16_t take(heatshrink_decoder& d, uint8_t n) {
    d.bit_count = static_cast<uint8_t>(d.bit_count - n);
    return static_cast<uint16_t>((d.bits >> d.bit_count) & ((1u << n) - 1u));
}

// Literals and copied bytes both pass through here, since later back-references may point at
// either.
void emit(heatshrink_decoder& d, uint8_t byte) {
    d.window[d.head & ((1u << d.window_sz2) - 1u)] = byte;
    d.head = static_cast<uint16_t>(d.head + 1);
}

}  // namespace

extern "C" {

// One block holds the struct, the input buffer and the window, in that order. The byte arrays need
// no alignment, so they can follow directly.
heatshrink_decoder* heatshrink_decoder_alloc(size_t input_buffer_size, uint8_t window_sz2,
                                             uint8_t lookahead_sz2) {
    if (input_buffer_size == 0 || !HEATSHRINK_VALID_PARAMS(window_sz2, lookahead_sz2)) return nullptr;
    const size_t window_size = size_t{1} << window_sz2;
    void* mem = std::malloc(sizeof(heatshrink_decoder) + input_buffer_size + window_size);
    if (mem == nullptr) return nullptr;
    auto* d = static_cast<heatshrink_decoder*>(mem);
    d->input_capacity = input_buffer_size;
    d->window_sz2 = window_sz2;
    d->lookahead_sz2 = lookahead_sz2;
    d->input = reinterpret_cast<uint8_t*>(d + 1);
    d->window = d->input + input_buffer_size;
    heatshrink_decoder_reset(d);
    return d;
}

// Releases both buffers too, as they share the block; null is accepted.
void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    std::free(hsd);
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if (hsd == nullptr) return;
    hsd->input_len = 0;
    hsd->input_index = 0;
    hsd->bits = 0;
    hsd->bit_count = 0;
    hsd->state = State::Tag;
    hsd->distance = 0;
    hsd->copy_left = 0;
    hsd->head = 0;
    // A back-reference may reach before the first output byte, where the format requires zeros.
    std::memset(hsd->window, 0, size_t{1} << hsd->window_sz2);
}

HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size,
                                     size_t* input_size) {
    if (hsd == nullptr || input_size == nullptr || (in_buf == nullptr && size > 0))
        return HSDR_SINK_ERROR_NULL;
    *input_size = 0;
    // Moves unread bytes to the front so the free space is one piece: with capacity 16 and 10
    // bytes read, 6 move and 10 become free. The ranges can overlap, hence memmove.
    if (hsd->input_index > 0) {
        std::memmove(hsd->input, hsd->input + hsd->input_index, hsd->input_len - hsd->input_index);
        hsd->input_len -= hsd->input_index;
        hsd->input_index = 0;
    }
    const size_t room = hsd->input_capacity - hsd->input_len;
    if (room == 0) return HSDR_SINK_FULL;
    const size_t n = size < room ? size : room;
    if (n > 0) std::memcpy(hsd->input + hsd->input_len, in_buf, n);
    hsd->input_len += n;
    *input_size = n;
    return HSDR_SINK_OK;
}

HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size) {
    if (hsd == nullptr || out_buf == nullptr || output_size == nullptr) return HSDR_POLL_ERROR_NULL;
    heatshrink_decoder& d = *hsd;
    const uint16_t mask = static_cast<uint16_t>((1u << d.window_sz2) - 1u);
    size_t produced = 0;
    for (;;) {
        if (d.state == State::Copy) {
            // Goes byte by byte because source and destination may overlap: distance 1 with count
            // 5 repeats the last byte five times.
            while (d.copy_left > 0 && produced < out_buf_size) {
                // The cast wraps a negative difference: head 2 and distance 5 give 65533, which is
                // slot 253 in a 256-byte window.
                const uint8_t byte = d.window[static_cast<uint16_t>(d.head - d.distance) & mask];
                emit(d, byte);
                out_buf[produced++] = byte;
                --d.copy_left;
            }
            // Output is full in mid-copy; the state stays Copy and the next poll goes on from
            // here.
            if (d.copy_left > 0) break;
            d.state = State::Tag;
        }
        // Checked before any bits are taken, so a decoded literal has a place to go.
        if (produced == out_buf_size) break;

        const uint8_t need = field_bits(d);
        refill(d);
        // Bits of an incomplete field stay in the store until more input arrives.
        if (d.bit_count < need) {
            *output_size = produced;
            return HSDR_POLL_EMPTY;
        }
        const uint16_t value = take(d, need);
        switch (d.state) {
            case State::Tag:
                d.state = value ? State::Literal : State::Index;
                break;
            case State::Literal:
                emit(d, static_cast<uint8_t>(value));
                out_buf[produced++] = static_cast<uint8_t>(value);
                d.state = State::Tag;
                break;
            case State::Index:
                // Stored as distance - 1, so with W = 4 the values 0..15 mean 1..16.
                d.distance = static_cast<uint16_t>(value + 1u);
                d.state = State::Count;
                break;
            case State::Count:
                d.copy_left = static_cast<uint16_t>(value + 1u);
                d.state = State::Copy;
                break;
            case State::Copy:
                *output_size = produced;
                return HSDR_POLL_ERROR_UNKNOWN;
        }
    }
    *output_size = produced;
    // Output is full here. MORE is reported only if another byte can be produced, so a stream that
    // ends exactly at the buffer's end gives EMPTY.
    return token_ready(d) ? HSDR_POLL_MORE : HSDR_POLL_EMPTY;
}

// Changes no state, so it can be called repeatedly between polls.
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if (hsd == nullptr) return HSDR_FINISH_ERROR_NULL;
    return token_ready(*hsd) ? HSDR_FINISH_MORE : HSDR_FINISH_DONE;
}

}  // extern "C"
