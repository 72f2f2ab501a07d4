/*
 * Compresses input greedily, one token at a time. Sink appends to a buffer that keeps a window of
 * history before cur; poll encodes from cur into a bit store and writes out whole bytes. For each
 * token the earlier positions are first entered in the hash chains, then the longest match is
 * sought and written as a back-reference if it is shorter than literals. Finish lets the last
 * bytes be encoded and padded. Chains hold stream positions, not buffer indexes, so they survive
 * sink moving the buffer contents.
 */
#include "heatshrink_encoder.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHashSize = size_t{1} << 16;  // keyed by the next two bytes, no collisions
constexpr size_t kMinInputCapacity = size_t{1} << 12;
// Bounds the time on repetitive input; a longer match further down the chain may be missed.
constexpr unsigned kMaxChain = 2048;       // candidates examined per position
constexpr uint8_t kBruteForceMaxBits = 6;  // windows this small are scanned directly

}  // namespace

// Indexes keep hashed <= cur <= end <= buf_size. Stream position is base plus index.
struct heatshrink_encoder {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    size_t window;
    size_t lookahead;
    size_t buf_size;
    uint8_t* buf;   // history (up to `window` bytes before cur), then unencoded input
    size_t base;    // stream position of buf[0]
    size_t cur;     // index in buf of the next byte to encode
    size_t end;     // index in buf past the last byte sunk
    size_t hashed;  // index in buf of the first position not yet in the hash chains
    size_t* head;   // per two-byte key: latest stream position + 1, 0 for none
    size_t* prev;   // per stream position modulo buf_size: previous position + 1 with the same key
    // A token is added only with fewer than 8 bits pending, so at most 7 + 30 bits are held.
    uint64_t bits;  // pending output bits, the oldest highest
    uint8_t bit_count;
    bool finishing;
};

namespace {

// Needs index + 1 < end; bytes 0x61 0x62 give key 0x6162.
size_t key_at(const heatshrink_encoder& e, size_t index) {
    return (size_t{e.buf[index]} << 8) | e.buf[index + 1];
}

// Adds the positions before cur to the hash chains, as far as their two-byte keys are known.
void insert_history(heatshrink_encoder& e) {
    for (; e.hashed < e.cur && e.hashed + 1 < e.end; ++e.hashed) {
        const size_t pos = e.base + e.hashed;
        const size_t key = key_at(e, e.hashed);
        // A slot is reused only buf_size positions later. That is more than the window, so links
        // of positions within reach are intact.
        e.prev[pos % e.buf_size] = e.head[key];
        e.head[key] = pos + 1;
    }
}

// The candidate may run past cur into the bytes being encoded, which yields an overlapping copy.
// max_len must not exceed the input left.
size_t match_length(const heatshrink_encoder& e, size_t candidate, size_t max_len) {
    const uint8_t* a = e.buf + candidate;
    const uint8_t* b = e.buf + e.cur;
    size_t n = 0;
    while (n < max_len && a[n] == b[n]) ++n;
    return n;
}

// Longest match for buf[cur...] within the window, nearest first on ties.
size_t find_match(const heatshrink_encoder& e, size_t max_len, size_t* distance) {
    const size_t pos = e.base + e.cur;
    // Early in the stream only real bytes are searched, not the zeros the format assumes before
    // them.
    const size_t reach = pos < e.window ? pos : e.window;
    size_t best = 0;
    // The direct scan also finds one-byte matches, which pay off with W = 4 and L = 3: 8 bits
    // against 9.
    if (e.window_sz2 <= kBruteForceMaxBits) {
        for (size_t d = 1; d <= reach && best < max_len; ++d) {
            const size_t len = match_length(e, e.cur - d, max_len);
            if (len > best) {
                best = len;
                *distance = d;
            }
        }
        return best;
    }
    // The key takes two bytes, so a lone last byte becomes a literal.
    if (max_len < 2) return 0;
    size_t link = e.head[key_at(e, e.cur)];
    for (unsigned steps = 0; link != 0 && steps < kMaxChain && best < max_len; ++steps) {
        const size_t candidate = link - 1;
        const size_t d = pos - candidate;
        // Chains run from newest to oldest, so the first candidate out of reach ends the search.
        // Those within reach are still in buf, since sink keeps a full window before cur.
        if (d > reach) break;
        const size_t len = match_length(e, candidate - e.base, max_len);
        if (len > best) {
            best = len;
            *distance = d;
        }
        link = e.prev[candidate % e.buf_size];
    }
    return best;
}

// The value must fit in count bits, or it would alter earlier ones.
void put_bits(heatshrink_encoder& e, uint32_t value, uint8_t count) {
    e.bits = (e.bits << count) | value;
    e.bit_count = static_cast<uint8_t>(e.bit_count + count);
}

void encode_token(heatshrink_encoder& e) {
    const size_t avail = e.end - e.cur;
    const size_t max_len = avail < e.lookahead ? avail : e.lookahead;
    size_t distance = 0;
    // Must precede the search: the last token may have advanced cur by many bytes. cur itself
    // stays out, as it would match at distance 0.
    insert_history(e);
    size_t len = find_match(e, max_len, &distance);
    const unsigned backref_bits = 1u + e.window_sz2 + e.lookahead_sz2;
    // A literal costs 9 bits per byte. With W = 8 and L = 4 a back-reference takes 13, so length 1
    // stays literal (9) and length 2 (18) does not.
    if (len == 0 || 9 * len <= backref_bits) {
        // 0x100 is the tag bit above the byte: 0x41 is written as 0x141.
        put_bits(e, 0x100u | e.buf[e.cur], 9);
        len = 1;
    } else {
        put_bits(e, 0, 1);
        put_bits(e, static_cast<uint32_t>(distance - 1), e.window_sz2);
        put_bits(e, static_cast<uint32_t>(len - 1), e.lookahead_sz2);
    }
    e.cur += len;
}

// Before finish a full lookahead must be present, so that a match is not cut short where a piece
// of input happens to end.
bool can_encode(const heatshrink_encoder& e) {
    const size_t avail = e.end - e.cur;
    return e.finishing ? avail > 0 : avail >= e.lookahead;
}

}  // namespace

extern "C" {

heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2) {
    if (!HEATSHRINK_VALID_PARAMS(window_sz2, lookahead_sz2)) return nullptr;
    auto* e = static_cast<heatshrink_encoder*>(std::calloc(1, sizeof(heatshrink_encoder)));
    if (e == nullptr) return nullptr;
    e->window_sz2 = window_sz2;
    e->lookahead_sz2 = lookahead_sz2;
    e->window = size_t{1} << window_sz2;
    e->lookahead = size_t{1} << lookahead_sz2;
    // Leaves at least as much room for input as for history: W = 8 gives 256 + 4096 = 4352 bytes,
    // W = 15 gives 65536.
    e->buf_size = e->window + (e->window > kMinInputCapacity ? e->window : kMinInputCapacity);
    e->buf = static_cast<uint8_t*>(std::malloc(e->buf_size));
    e->head = static_cast<size_t*>(std::malloc(kHashSize * sizeof(size_t)));
    e->prev = static_cast<size_t*>(std::malloc(e->buf_size * sizeof(size_t)));
    // The three pointers are set by now, so free can release whichever allocations succeeded.
    if (e->buf == nullptr || e->head == nullptr || e->prev == nullptr) {
        heatshrink_encoder_free(e);
        return nullptr;
    }
    heatshrink_encoder_reset(e);
    return e;
}

void heatshrink_encoder_free(heatshrink_encoder* hse) {
    if (hse == nullptr) return;
    std::free(hse->buf);
    std::free(hse->head);
    std::free(hse->prev);
    std::free(hse);
}

void heatshrink_encoder_reset(heatshrink_encoder* hse) {
    if (hse == nullptr) return;
    hse->base = 0;
    hse->cur = 0;
    hse->end = 0;
    hse->hashed = 0;
    hse->bits = 0;
    hse->bit_count = 0;
    hse->finishing = false;
    // prev needs no clearing, as it is read only through links starting in head.
    std::memset(hse->head, 0, kHashSize * sizeof(size_t));
}

HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, const uint8_t* in_buf, size_t size,
                                     size_t* input_size) {
    if (hse == nullptr || input_size == nullptr || (in_buf == nullptr && size > 0))
        return HSER_SINK_ERROR_NULL;
    *input_size = 0;
    if (hse->finishing) return HSER_SINK_ERROR_MISUSE;
    // Moves data only when the buffer is full, keeping one window of history. With W = 8, end 4352
    // and cur 4340, the shift is 4084, leaving cur at 256 and end at 268.
    if (hse->end == hse->buf_size && hse->cur > hse->window) {
        const size_t shift = hse->cur - hse->window;
        std::memmove(hse->buf, hse->buf + shift, hse->end - shift);
        hse->base += shift;
        hse->cur -= shift;
        hse->end -= shift;
        // hashed trails cur by at most one token, which is shorter than the window, so this can't
        // go below zero.
        hse->hashed -= shift;
    }
    const size_t room = hse->buf_size - hse->end;
    const size_t n = size < room ? size : room;
    if (n > 0) std::memcpy(hse->buf + hse->end, in_buf, n);
    hse->end += n;
    *input_size = n;
    return HSER_SINK_OK;
}

HSE_poll_res heatshrink_encoder_poll(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size) {
    if (hse == nullptr || out_buf == nullptr || output_size == nullptr) return HSER_POLL_ERROR_NULL;
    heatshrink_encoder& e = *hse;
    size_t produced = 0;
    for (;;) {
        while (e.bit_count >= 8 && produced < out_buf_size) {
            e.bit_count = static_cast<uint8_t>(e.bit_count - 8);
            out_buf[produced++] = static_cast<uint8_t>(e.bits >> e.bit_count);
        }
        // Evaluated before the space check, so a buffer filled by the very last byte gives EMPTY,
        // not MORE.
        const bool pending = e.bit_count >= 8 || can_encode(e) || (e.finishing && e.bit_count > 0);
        if (!pending) break;
        if (produced == out_buf_size) {
            *output_size = produced;
            return HSER_POLL_MORE;
        }
        if (can_encode(e)) {
            encode_token(e);
        } else {
            // End of stream: pad the last byte with zero bits.
            put_bits(e, 0, static_cast<uint8_t>(8 - e.bit_count));
        }
    }
    // Drops bits already written and keeps the unfinished byte, at most 7 bits.
    e.bits &= (uint64_t{1} << e.bit_count) - 1u;
    *output_size = produced;
    return HSER_POLL_EMPTY;
}

// The flag stays set until reset. It makes a remainder shorter than the lookahead encodable and
// lets poll pad leftover bits.
HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse) {
    if (hse == nullptr) return HSER_FINISH_ERROR_NULL;
    hse->finishing = true;
    return (hse->cur < hse->end || hse->bit_count > 0) ? HSER_FINISH_MORE : HSER_FINISH_DONE;
}

}  // extern "C"
