#include "stream.h"

#include <core/check.h>

#include <stdlib.h>

#include "stream_i.h"

namespace {

constexpr size_t kScanChunk = 32;
constexpr size_t kCopyChunk = 512;

bool seek_forward_to_char(Stream* stream, char c) {
    if(!stream_seek(stream, 1, StreamOffsetFromCurrent)) return false;
    uint8_t chunk[kScanChunk];
    while(true) {
        const size_t count = stream_read(stream, chunk, kScanChunk);
        for(size_t i = 0; i < count; i++) {
            if(chunk[i] == static_cast<uint8_t>(c)) {
                // The read left the position after the chunk: with 32 bytes read and a match at
                // index 5, moving back 27 lands on the match.
                return stream_seek(stream, -static_cast<int32_t>(count - i), StreamOffsetFromCurrent);
            }
        }
        if(count < kScanChunk) return false;
    }
}

bool seek_backward_to_char(Stream* stream, char c) {
    size_t anchor = stream_tell(stream);
    if(anchor == 0) return false;
    uint8_t chunk[kScanChunk];
    while(true) {
        const size_t wanted = anchor < kScanChunk ? anchor : kScanChunk;
        anchor -= wanted;
        // A seek that fails here is an I/O failure (a card that went away): the search fails.
        if (!stream_seek(stream, static_cast<int32_t>(anchor), StreamOffsetFromStart)) return false;
        const size_t count = stream_read(stream, chunk, wanted);
        for(size_t i = count; i > 0; i--) {
            if(chunk[i - 1] == static_cast<uint8_t>(c)) {
                return stream_seek(stream, static_cast<int32_t>(anchor + i - 1), StreamOffsetFromStart);
            }
        }
        if(count < kScanChunk) return false;
    }
}

}  // namespace

extern "C" {

void stream_free(Stream* stream) {
    kova_check(stream);
    stream->vtable->free(stream);
}

bool stream_eof(Stream* stream) {
    kova_check(stream);
    return stream->vtable->eof(stream);
}

void stream_clean(Stream* stream) {
    kova_check(stream);
    stream->vtable->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    kova_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    kova_check(stream);
    return stream->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    kova_check(stream);
    return stream->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    kova_check(stream);
    return stream->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    kova_check(stream);
    return stream->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                              const void* context) {
    kova_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    kova_check(stream);
    const size_t start = stream_tell(stream);
    bool found = false;
    if(direction == StreamDirectionForward) {
        found = seek_forward_to_char(stream, c);
    } else if(direction == StreamDirectionBackward) {
        found = seek_backward_to_char(stream, c);
    }
    // The search helpers may leave the position elsewhere when they fail; this puts it back.
    if(!found) stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
    return found;
}

bool stream_read_line(Stream* stream, KovaString* str_result) {
    return stream_read_line_limited(stream, str_result, STREAM_READ_LINE_MAX_SIZE, nullptr);
}

bool stream_read_line_limited(Stream* stream, KovaString* str_result, size_t max_size, bool* too_long) {
    kova_check(stream);
    kova_check(str_result);
    kova_string_reset(str_result);
    if(too_long) *too_long = false;
    size_t kept = 0;
    uint8_t chunk[kScanChunk];
    bool done = false;
    while(!done) {
        const size_t count = stream_read(stream, chunk, kScanChunk);
        if(count == 0) break;
        for(size_t i = 0; i < count; i++) {
            if(chunk[i] == '\r') continue;
            // Past the limit the loop keeps consuming, so the next call starts on a new line. The
            // line feed counts as well: with `max_size` 4, "abcd" plus a line feed sets
            // `too_long`.
            if(kept < max_size) {
                kova_string_push_back(str_result, static_cast<char>(chunk[i]));
                kept++;
            } else if(too_long) {
                *too_long = true;
            }
            if(chunk[i] == '\n') {
                // If a chunk holds "ab", a line feed and "cd", the feed is at index 2 of 5, so 2
                // bytes are given back for the next line.
                const size_t unread = count - i - 1;
                if(unread > 0) stream_seek(stream, -static_cast<int32_t>(unread), StreamOffsetFromCurrent);
                done = true;
                break;
            }
        }
    }
    // A blank line still holds its line feed when `max_size` is at least 1, so it does not look
    // like the end of the stream.
    return !kova_string_empty(str_result);
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    kova_check(stream_from);
    kova_check(stream_to);
    uint8_t* buffer = static_cast<uint8_t*>(calloc(1, kCopyChunk));
    size_t copied = 0;
    while(copied < size) {
        const size_t chunk = size - copied < kCopyChunk ? size - copied : kCopyChunk;
        // A partial chunk has been consumed from the source but is neither written nor counted, so
        // callers compare the result with `size` to detect an incomplete copy.
        if(stream_read(stream_from, buffer, chunk) < chunk) break;
        if(stream_write(stream_to, buffer, chunk) < chunk) break;
        copied += chunk;
    }
    free(buffer);
    return copied;
}

}  // extern "C"
