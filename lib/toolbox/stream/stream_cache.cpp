/*
 * Holds a block of bytes with a cursor, for a stream that buffers reads or writes. Filling
 * replaces the block from a stream, writing overwrites at the cursor and may extend the block, and
 * flushing sends all of it out. The cache does not record which use is current, so its owner must
 * flush pending bytes before filling. The cursor stays within the valid bytes, which the functions
 * check on entry wherever they rely on it.
 */
#include "stream_cache.h"

#include <core/check.h>

#include <stdlib.h>
#include <string.h>

struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;
    size_t position;
};

namespace {

void check_invariant(const StreamCache* cache) {
    kova_check(cache);
    kova_check(cache->position <= cache->data_size);
}

}  // namespace

extern "C" {

StreamCache* stream_cache_alloc(void) {
    return static_cast<StreamCache*>(calloc(1, sizeof(StreamCache)));
}

void stream_cache_free(StreamCache* cache) {
    kova_check(cache);
    cache->data_size = 0;
    cache->position = 0;
    free(cache);
}

void stream_cache_drop(StreamCache* cache) {
    kova_check(cache);
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    check_invariant(cache);
    return cache->data_size == cache->position;
}

size_t stream_cache_size(StreamCache* cache) {
    check_invariant(cache);
    return cache->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    check_invariant(cache);
    return cache->position;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    check_invariant(cache);
    const size_t count = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->data_size = count;
    cache->position = 0;
    return count;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    check_invariant(cache);
    const size_t size = cache->data_size;
    // All valid bytes are written, wherever the cursor is, starting at the stream's current
    // position.
    const size_t written = size > 0 ? stream_write(stream, cache->data, size) : 0;
    cache->data_size = 0;
    cache->position = 0;
    return written == size;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    check_invariant(cache);
    const size_t available = cache->data_size - cache->position;
    const size_t count = size < available ? size : available;
    if(count > 0) memcpy(data, cache->data + cache->position, count);
    cache->position += count;
    return count;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    check_invariant(cache);
    // Room counts from the cursor, not from the end of the valid bytes, since a write may
    // overwrite them.
    const size_t room = STREAM_CACHE_SIZE - cache->position;
    const size_t count = size < room ? size : room;
    if(count > 0) memcpy(cache->data + cache->position, data, count);
    cache->position += count;
    // Grows only past the old end: with 10 valid bytes and the cursor at 3, writing 4 keeps the
    // size at 10, while writing 9 makes it 12.
    if(cache->data_size < cache->position) cache->data_size = cache->position;
    return count;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    check_invariant(cache);
    int32_t moved = 0;
    if(offset > 0) {
        const size_t ahead = cache->data_size - cache->position;
        // With 10 valid bytes and the cursor at 4, an offset of 20 moves 6 and an offset of -7
        // moves -4.
        moved = static_cast<size_t>(offset) < ahead ? offset : static_cast<int32_t>(ahead);
    } else if(offset < 0) {
        const size_t behind = cache->position;
        // Widened before negating, because INT32_MIN has no positive int32_t counterpart.
        const size_t wanted = static_cast<size_t>(-static_cast<int64_t>(offset));
        moved = -static_cast<int32_t>(wanted < behind ? wanted : behind);
    }
    cache->position = static_cast<size_t>(static_cast<int64_t>(cache->position) + moved);
    return moved;
}

}  // extern "C"
