/* Streaming heatshrink decoder.
 *
 * Usage: sink compressed bytes (as many as the input buffer accepts), poll decompressed bytes until
 * the poll returns HSDR_POLL_EMPTY, repeat; at the end of the input call finish and keep polling while it
 * returns HSDR_FINISH_MORE. Input may be fed in pieces of any size, output polled into buffers of any size.
 */
#ifndef HEATSHRINK_DECODER_H
#define HEATSHRINK_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct heatshrink_decoder heatshrink_decoder;

typedef enum {
    HSDR_SINK_OK = 0,          /* some or all input was taken; *input_size says how much */
    HSDR_SINK_FULL = 1,        /* input buffer full: poll first; nothing was taken */
    HSDR_SINK_ERROR_NULL = -1, /* a null argument */
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY = 0,          /* all input consumed as far as it goes; sink more */
    HSDR_POLL_MORE = 1,           /* output buffer filled; poll again */
    HSDR_POLL_ERROR_NULL = -1,    /* a null argument */
    HSDR_POLL_ERROR_UNKNOWN = -2, /* internal state corrupted */
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE = 0,        /* no further output can be produced from the input sunk so far */
    HSDR_FINISH_MORE = 1,        /* output is still pending: poll */
    HSDR_FINISH_ERROR_NULL = -1, /* a null argument */
} HSD_finish_res;

/* A decoder with an input buffer of input_buffer_size bytes (> 0), a window of 2^window_sz2 bytes and a
 * lookahead of 2^lookahead_sz2 bytes. Null when the sizes are invalid (see HEATSHRINK_VALID_PARAMS) or
 * memory is short. */
heatshrink_decoder* heatshrink_decoder_alloc(size_t input_buffer_size, uint8_t window_sz2,
                                             uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);

/* Back to the state right after allocation: input dropped, window cleared. */
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

/* Copy up to size bytes of compressed input into the decoder; *input_size receives the count taken. */
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size,
                                     size_t* input_size);

/* Decode into out_buf, at most out_buf_size bytes; *output_size receives the count written. */
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);

/* Signal the end of input; tells whether polling can still produce output. */
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif

#endif
