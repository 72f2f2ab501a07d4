/* Compiled as C: the public headers must stay valid C. */
#include <string.h>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

/* Each step runs only while `ok` holds, so the first failure skips the rest but still reaches both
   frees. The encoder gets all 35 bytes, the terminator included, in one sink. The first finish
   must report MORE, and only after a poll to EMPTY does it report DONE. */
int heatshrink_c_round_trip(void) {
    static const uint8_t text[] = "a C caller, a C caller, a C caller";
    uint8_t packed[64];
    uint8_t unpacked[64];
    size_t n = 0;
    size_t packed_len = 0;
    size_t unpacked_len = 0;

    heatshrink_encoder* enc = heatshrink_encoder_alloc(8, 4);
    heatshrink_decoder* dec = heatshrink_decoder_alloc(16, 8, 4);
    int ok = enc != NULL && dec != NULL;
    ok = ok && heatshrink_encoder_sink(enc, text, sizeof text, &n) == HSER_SINK_OK && n == sizeof text;
    ok = ok && heatshrink_encoder_finish(enc) == HSER_FINISH_MORE;
    ok = ok && heatshrink_encoder_poll(enc, packed, sizeof packed, &packed_len) == HSER_POLL_EMPTY;
    ok = ok && heatshrink_encoder_finish(enc) == HSER_FINISH_DONE;
    /* The decoder was given a 16-byte input buffer, so a sink may take less than offered; `n`,
       rewritten by each sink, moves `in` past what was accepted. */
    for (size_t in = 0; ok && in < packed_len; in += n) {
        size_t got = 0;
        ok = heatshrink_decoder_sink(dec, packed + in, packed_len - in, &n) == HSDR_SINK_OK &&
             heatshrink_decoder_poll(dec, unpacked + unpacked_len, sizeof unpacked - unpacked_len, &got) >= 0;
        unpacked_len += got;
    }
    ok = ok && heatshrink_decoder_finish(dec) == HSDR_FINISH_DONE;
    ok = ok && unpacked_len == sizeof text && memcmp(unpacked, text, sizeof text) == 0;
    heatshrink_encoder_free(enc);
    heatshrink_decoder_free(dec);
    return ok;
}
