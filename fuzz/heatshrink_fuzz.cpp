// Heatshrink decoder on any input: the first byte picks window, lookahead and the sizes of the
// pieces fed and polled. Every input is also compressed and decompressed again, which must give it
// back unchanged.
#include <heatshrink_decoder.h>
#include <heatshrink_encoder.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxOutput = 8u << 10;

// Coders are reused (after a reset) for every input with the same sizes: fresh ones for every input
// would spend most of the time in page faults.
template <typename Coder>
struct Cache {
    // Indexed by window, lookahead and input buffer size. Buffer sizes run from 1 to 64, hence 65
    // slots; windows end at 15 and lookaheads at 14. Entries start null and, once allocated, live
    // until the process ends.
    Coder* coders[16][16][65] = {};
};
Cache<heatshrink_decoder> g_decoders;
Cache<heatshrink_encoder> g_encoders;

// The reference points into the table, so the assignment after a failed lookup also fills the
// slot. Calls with equal sizes return the same decoder, and the reset drops whatever an earlier
// decode left in it, including one that stopped halfway. Two decodes with equal sizes must
// therefore run one after the other, never interleaved.
heatshrink_decoder* decoder(size_t in_buffer, uint8_t window, uint8_t lookahead) {
    heatshrink_decoder*& hsd = g_decoders.coders[window][lookahead][in_buffer];
    if (!hsd) hsd = heatshrink_decoder_alloc(in_buffer, window, lookahead);
    if (!hsd) abort();
    heatshrink_decoder_reset(hsd);
    return hsd;
}

heatshrink_encoder* encoder(uint8_t window, uint8_t lookahead) {
    // An encoder takes no input buffer size, so slot 0 of the last index serves for all.
    heatshrink_encoder*& hse = g_encoders.coders[window][lookahead][0];
    if (!hse) hse = heatshrink_encoder_alloc(window, lookahead);
    if (!hse) abort();
    heatshrink_encoder_reset(hse);
    return hse;
}

// Decodes `input`; false when the decoder reported an error or the output passed kMaxOutput.
bool decode(const uint8_t* input, size_t size, uint8_t window, uint8_t lookahead, size_t in_buffer,
            size_t piece, size_t out_piece, std::vector<uint8_t>& output) {
    heatshrink_decoder* hsd = decoder(in_buffer, window, lookahead);
    std::vector<uint8_t> buffer(out_piece);
    size_t offset = 0;
    bool ok = true;
    // Polls until the decoder has nothing left to give. False means an error code, a count larger
    // than the buffer, or output beyond the limit.
    auto drain = [&] {
        for (;;) {
            size_t produced = 0;
            const HSD_poll_res res = heatshrink_decoder_poll(hsd, buffer.data(), buffer.size(), &produced);
            if (res < 0 || produced > buffer.size()) return false;
            output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<long>(produced));
            // A few bytes can expand enormously: with window 15 and lookahead 14, one
            // back-reference of 30 bits yields up to 16384 bytes. The test follows the insert, so
            // output may exceed the limit by at most one piece.
            if (output.size() > kMaxOutput) return false;
            if (res == HSDR_POLL_EMPTY) return true;
        }
    };
    int stalled = 0;  // sinks in a row that took nothing although the output was drained
    while (ok && offset < size) {
        size_t taken = 0;
        const size_t chunk = size - offset < piece ? size - offset : piece;
        const HSD_sink_res res = heatshrink_decoder_sink(hsd, input + offset, chunk, &taken);
        if (res < 0 || taken > chunk) abort();
        stalled = taken == 0 ? stalled + 1 : 0;
        // One sink that takes nothing is tolerated; a second in a row means that draining did not
        // make room, and the loop would never advance.
        if (stalled > 1) {
            fprintf(stderr, "heatshrink: the decoder takes no input after its output was drained\n");
            abort();
        }
        offset += taken;
        ok = drain();
    }
    while (ok) {
        const HSD_finish_res res = heatshrink_decoder_finish(hsd);
        if (res < 0) abort();
        // Any other result means output is still pending, so it is drained before asking again.
        if (res == HSDR_FINISH_DONE) break;
        ok = drain();
    }
    return ok;
}

// Unlike decode, this has no failure result: any input can be compressed, so an error code aborts
// at once.
std::vector<uint8_t> encode(const uint8_t* input, size_t size, uint8_t window, uint8_t lookahead) {
    heatshrink_encoder* hse = encoder(window, lookahead);
    std::vector<uint8_t> output;
    uint8_t buffer[256];
    auto drain = [&] {
        for (;;) {
            size_t produced = 0;
            const HSE_poll_res res = heatshrink_encoder_poll(hse, buffer, sizeof(buffer), &produced);
            if (res < 0) abort();
            output.insert(output.end(), buffer, buffer + produced);
            if (res == HSER_POLL_EMPTY) return;
        }
    };
    size_t offset = 0;
    while (offset < size) {
        size_t taken = 0;
        if (heatshrink_encoder_sink(hse, input + offset, size - offset, &taken) < 0) abort();
        offset += taken;
        // The encoder refuses a new sink while a filled buffer waits to be processed, so it is
        // polled empty after each one.
        drain();
    }
    while (heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) drain();
    return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t window = static_cast<uint8_t>(HEATSHRINK_MIN_WINDOW_BITS + (data[0] & 0x0F) % 12);  // 4..15
    // The modulus keeps lookahead between 3 and window - 1, below the window as the library
    // demands. For example 0x14 gives window 4 + 4 = 8 and lookahead 3 + 1 % 5 = 4.
    const uint8_t lookahead = static_cast<uint8_t>(HEATSHRINK_MIN_LOOKAHEAD_BITS + (data[0] >> 4) % (window - 3));
    // The second byte is used in overlapping parts: 0xC3 gives an input buffer of 4, pieces of 1 +
    // 3 * 37 = 112 bytes fed and 1 + 3 * 17 = 52 bytes polled.
    const size_t in_buffer = 1 + (data[1] & 0x3F);
    const size_t piece = 1 + (data[1] >> 6) * 37;
    const size_t out_piece = 1 + (data[1] & 0x0F) * 17;
    if (!HEATSHRINK_VALID_PARAMS(window, lookahead)) abort();
    data += 2;
    size -= 2;

    std::vector<uint8_t> decoded;
    // The result is ignored because an arbitrary stream may rightly be refused or grow too long;
    // only the aborts inside count here.
    decode(data, size, window, lookahead, in_buffer, piece, out_piece, decoded);

    const std::vector<uint8_t> compressed = encode(data, size, window, lookahead);
    std::vector<uint8_t> round_trip;
    if (!decode(compressed.data(), compressed.size(), window, lookahead, in_buffer, piece, out_piece, round_trip) ||
        round_trip.size() != size || (size > 0 && memcmp(round_trip.data(), data, size) != 0)) {
        fprintf(stderr, "heatshrink: %zu bytes came back as %zu different bytes (window %u, lookahead %u)\n", size,
                round_trip.size(), window, lookahead);
        abort();
    }
    return 0;
}
