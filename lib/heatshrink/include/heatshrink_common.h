/* heatshrink LZSS stream format: shared limits.
 *
 * Stream: a sequence of tokens, bits most significant first, the last byte padded with zero bits.
 *   1 + 8 bits          literal byte
 *   0 + W bits + L bits back-reference: W bits hold distance - 1, L bits hold count - 1
 * W is the window exponent (history of 2^W bytes), L the lookahead exponent (copies of up to 2^L bytes).
 * History before the first output byte reads as zeros.
 */
#ifndef HEATSHRINK_COMMON_H
#define HEATSHRINK_COMMON_H

#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

/* Non-zero when (window_sz2, lookahead_sz2) is a valid pair: W in 4..15, L in 3..W-1. */
#define HEATSHRINK_VALID_PARAMS(window_sz2, lookahead_sz2)                                       \
    ((window_sz2) >= HEATSHRINK_MIN_WINDOW_BITS && (window_sz2) <= HEATSHRINK_MAX_WINDOW_BITS && \
     (lookahead_sz2) >= HEATSHRINK_MIN_LOOKAHEAD_BITS && (lookahead_sz2) < (window_sz2))

#endif
