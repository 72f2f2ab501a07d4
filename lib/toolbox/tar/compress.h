#pragma once
// Streaming decompression from a caller-supplied byte source.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

// Reads up to `size` compressed bytes into `buffer`; 0 at the end of the source, negative on error.
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// Null when the configuration's window and lookahead sizes are not a valid pair.
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb, void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* instance);
// True only when exactly `data_out_size` decompressed bytes were produced.
bool compress_stream_decoder_read(CompressStreamDecoder* instance, uint8_t* data_out, size_t data_out_size);
// Forward only: decodes and discards up to `position` (a position behind the current one is fatal).
bool compress_stream_decoder_seek(CompressStreamDecoder* instance, size_t position);
size_t compress_stream_decoder_tell(CompressStreamDecoder* instance);
// Back to the start of the decompressed data; the caller moves its source back to the start.
bool compress_stream_decoder_rewind(CompressStreamDecoder* instance);

#ifdef __cplusplus
}
#endif
