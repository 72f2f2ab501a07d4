/*
 * Decompresses heatshrink data that it pulls through a callback, delivering exactly as many bytes
 * as the caller asks for. A read first takes what output the decoder has ready, and only when that
 * falls short refills the input buffer and feeds it to the decoder. Skipping forward is a read
 * whose output is thrown away, and going back is possible only by a full rewind. Decoder state,
 * unconsumed input and output position live in one object, so they must be reset together and stay
 * in step with the source.
 */
#include "compress.h"

#include <core/check.h>
#include <heatshrink_decoder.h>

#include <stdlib.h>
#include <string.h>

struct CompressStreamDecoder {
    heatshrink_decoder* decoder;
    // Counts decompressed bytes, not source bytes, and advances only when a read succeeds in full.
    size_t stream_position;
    size_t decode_buffer_size;
    // Number of input bytes waiting at the start of the buffer, from 0 to `decode_buffer_size`;
    // new input is appended here.
    size_t decode_buffer_position;
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

enum class Refill { Data, Exhausted, Error };

// Tops up the input buffer from the source.
Refill refill(CompressStreamDecoder* instance) {
    const size_t room = instance->decode_buffer_size - instance->decode_buffer_position;
    // A full buffer must not reach the callback: a request for 0 bytes would return 0 and look
    // like the end of the source.
    if(room == 0) return Refill::Data;
    const int32_t count =
        instance->read_cb(instance->read_context, instance->decode_buffer + instance->decode_buffer_position, room);
    // A count above `room` is refused as well, since adding it would push the fill level past the
    // buffer.
    if(count < 0 || static_cast<size_t>(count) > room) return Refill::Error;
    if(count == 0) return Refill::Exhausted;
    instance->decode_buffer_position += static_cast<size_t>(count);
    return Refill::Data;
}

// Hands buffered input to the decoder and keeps what it did not take at the buffer's start.
bool sink_buffered(CompressStreamDecoder* instance, size_t* taken) {
    *taken = 0;
    if(instance->decode_buffer_position == 0) return true;
    const HSD_sink_res result = heatshrink_decoder_sink(instance->decoder, instance->decode_buffer,
                                                        instance->decode_buffer_position, taken);
    if(result < 0) return false;
    const size_t rest = instance->decode_buffer_position - *taken;
    // Source and target can overlap, hence memmove. With 10 bytes buffered and 4 taken, the last 6
    // move to the front.
    if(rest > 0 && *taken > 0) memmove(instance->decode_buffer, instance->decode_buffer + *taken, rest);
    instance->decode_buffer_position = rest;
    return true;
}

}  // namespace

extern "C" {

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb, void* read_context) {
    kova_check(type == CompressTypeHeatshrink);
    kova_check(config);
    kova_check(read_cb);
    const CompressConfigHeatshrink* hs_config = static_cast<const CompressConfigHeatshrink*>(config);
    // Bad sizes give null instead of a crash because they can come from a file's header, unlike
    // the arguments checked above.
    if(!HEATSHRINK_VALID_PARAMS(hs_config->window_sz2, hs_config->lookahead_sz2) ||
       hs_config->input_buffer_sz == 0) {
        return nullptr;
    }
    heatshrink_decoder* decoder = heatshrink_decoder_alloc(hs_config->input_buffer_sz, hs_config->window_sz2,
                                                           hs_config->lookahead_sz2);
    if(decoder == nullptr) return nullptr;

    CompressStreamDecoder* instance =
        static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
    instance->decoder = decoder;
    instance->decode_buffer_size = hs_config->input_buffer_sz;
    instance->decode_buffer = static_cast<uint8_t*>(calloc(1, instance->decode_buffer_size));
    instance->read_cb = read_cb;
    instance->read_context = read_context;
    return instance;
}

void compress_stream_decoder_free(CompressStreamDecoder* instance) {
    kova_check(instance);
    heatshrink_decoder_free(instance->decoder);
    free(instance->decode_buffer);
    free(instance);
}

bool compress_stream_decoder_read(CompressStreamDecoder* instance, uint8_t* data_out, size_t data_out_size) {
    kova_check(instance);
    kova_check(data_out || data_out_size == 0);
    size_t produced = 0;
    bool exhausted = false;
    bool finished = false;
    while(produced < data_out_size) {
        size_t polled = 0;
        const HSD_poll_res poll = heatshrink_decoder_poll(instance->decoder, data_out + produced,
                                                          data_out_size - produced, &polled);
        if(poll < 0) return false;
        produced += polled;
        if(produced == data_out_size) break;

        // The decoder needs more input.
        const size_t buffered = instance->decode_buffer_position;
        // Once the source has reported its end, it is not asked again during this read.
        if(!exhausted) {
            const Refill source = refill(instance);
            if(source == Refill::Error) return false;
            exhausted = source == Refill::Exhausted;
        }
        const bool refilled = instance->decode_buffer_position > buffered;
        size_t taken = 0;
        if(!sink_buffered(instance, &taken)) return false;
        // Any progress is worth another poll: taken input may yield output, and a decoder that
        // just gave output may have room again.
        if(taken > 0 || polled > 0) continue;
        // A decoder that takes no input and gives no output would never get further.
        if(!exhausted) {
            // New bytes arrived, so one more round is allowed. This cannot go on forever: when the
            // buffer is full, nothing is added and the read fails.
            if(refilled) continue;
            return false;
        }

        // Nothing left to feed: whatever the decoder still holds is the last output.
        if(instance->decode_buffer_position > 0 || finished) return false;
        if(heatshrink_decoder_finish(instance->decoder) != HSDR_FINISH_MORE) return false;
        finished = true;
    }
    instance->stream_position += data_out_size;
    return true;
}

bool compress_stream_decoder_seek(CompressStreamDecoder* instance, size_t position) {
    kova_check(instance);
    kova_check(position >= instance->stream_position);
    if(position == instance->stream_position) return true;
    size_t left = position - instance->stream_position;
    // The scratch chunk is no larger than the input buffer. Skipping 40000 bytes with a 16384-byte
    // buffer takes reads of 16384, 16384 and 7232.
    const size_t chunk_size = left < instance->decode_buffer_size ? left : instance->decode_buffer_size;
    uint8_t* chunk = static_cast<uint8_t*>(calloc(1, chunk_size));
    bool ok = true;
    while(ok && left > 0) {
        const size_t count = left < chunk_size ? left : chunk_size;
        ok = compress_stream_decoder_read(instance, chunk, count);
        left -= count;
    }
    free(chunk);
    return ok;
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* instance) {
    kova_check(instance);
    return instance->stream_position;
}

bool compress_stream_decoder_rewind(CompressStreamDecoder* instance) {
    kova_check(instance);
    heatshrink_decoder_reset(instance->decoder);
    instance->stream_position = 0;
    // Input still buffered belongs to the old source position and would otherwise be decoded ahead
    // of the restarted data.
    instance->decode_buffer_position = 0;
    return true;
}

}  // extern "C"
