/* Streaming heatshrink encoder (host tools).
 *
 * Usage: sink input (as much as the encoder takes), poll compressed bytes until HSER_POLL_EMPTY, repeat;
 * after the last input call finish and poll while it returns HSER_FINISH_MORE. After HSER_FINISH_DONE the
 * stream is complete; reset to start another one.
 */
#ifndef HEATSHRINK_ENCODER_H
#define HEATSHRINK_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct heatshrink_encoder heatshrink_encoder;

typedef enum {
    HSER_SINK_OK = 0,            /* some or all input was taken; *input_size says how much (0 when full) */
    HSER_SINK_ERROR_NULL = -1,   /* a null argument */
    HSER_SINK_ERROR_MISUSE = -2, /* input after finish */
} HSE_sink_res;

typedef enum {
    HSER_POLL_EMPTY = 0,         /* everything encodable so far was written; sink more or finish */
    HSER_POLL_MORE = 1,          /* output buffer filled; poll again */
    HSER_POLL_ERROR_NULL = -1,   /* a null argument */
    HSER_POLL_ERROR_MISUSE = -2, /* internal state corrupted */
} HSE_poll_res;

typedef enum {
    HSER_FINISH_DONE = 0,        /* the whole stream has been polled out */
    HSER_FINISH_MORE = 1,        /* output is pending: poll */
    HSER_FINISH_ERROR_NULL = -1, /* a null argument */
} HSE_finish_res;

/* An encoder for a window of 2^window_sz2 and a lookahead of 2^lookahead_sz2 bytes. Null when the sizes are
 * invalid (see HEATSHRINK_VALID_PARAMS) or memory is short. */
heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_encoder_free(heatshrink_encoder* hse);
void heatshrink_encoder_reset(heatshrink_encoder* hse);

HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, const uint8_t* in_buf, size_t size,
                                     size_t* input_size);
HSE_poll_res heatshrink_encoder_poll(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);
HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse);

#ifdef __cplusplus
}
#endif

#endif
