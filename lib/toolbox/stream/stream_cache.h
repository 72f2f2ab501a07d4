#pragma once
// A 1024-byte window of a stream: read-ahead bytes or bytes waiting to be written.
#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_CACHE_SIZE 1024u

typedef struct StreamCache StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);
// Forgets the contents.
void stream_cache_drop(StreamCache* cache);
bool stream_cache_at_end(StreamCache* cache);
size_t stream_cache_size(StreamCache* cache);
size_t stream_cache_pos(StreamCache* cache);
// Replaces the contents by up to 1024 bytes read from `stream`; returns the count.
size_t stream_cache_fill(StreamCache* cache, Stream* stream);
// Writes the contents to `stream` and empties the cache; true when every byte was written.
bool stream_cache_flush(StreamCache* cache, Stream* stream);
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);
// Moves inside the valid bytes as far as possible; returns the distance moved.
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);

#ifdef __cplusplus
}
#endif
