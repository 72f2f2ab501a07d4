/*
 * Puts a StreamCache in front of a file stream so that small reads and writes are served from
 * memory. The cache is either read-ahead or pending output, and `sync_pending` tells which; the
 * file stands at a different end of the cached bytes in each case, so position and size are worked
 * out from both. When the cache cannot serve a call, pending bytes are written back or read-ahead
 * bytes dropped before the file is used. Callers allocate, open, use the generic stream calls,
 * then close or free.
 */
#include "buffered_file_stream.h"

#include <core/check.h>

#include <stdlib.h>

#include "file_stream.h"
#include "stream_cache.h"
#include "stream_i.h"

namespace {

// Read mode: the cache holds bytes read ahead and the file stands at the end of them.
// Write mode (sync_pending): the cache holds bytes not yet written and the file stands at their start.
struct BufferedFileStream {
    // Must stay the first member: `as_buffered` casts the Stream pointer straight to this struct.
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
};

void buffered_stream_free(Stream* stream);
bool buffered_stream_eof(Stream* stream);
void buffered_stream_clean(Stream* stream);
bool buffered_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t buffered_stream_tell(Stream* stream);
size_t buffered_stream_size(Stream* stream);
size_t buffered_stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t buffered_stream_read(Stream* stream, uint8_t* data, size_t size);
bool buffered_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                       const void* ctx);

// Entries are positional, so their order has to match StreamVTable. The table's address also
// serves as the type tag that `checked_buffered` compares.
const StreamVTable buffered_file_stream_vtable = {
    buffered_stream_free,
    buffered_stream_eof,
    buffered_stream_clean,
    buffered_stream_seek,
    buffered_stream_tell,
    buffered_stream_size,
    buffered_stream_write,
    buffered_stream_read,
    buffered_stream_delete_and_insert,
};

BufferedFileStream* as_buffered(Stream* stream) {
    return reinterpret_cast<BufferedFileStream*>(stream);
}

BufferedFileStream* checked_buffered(Stream* stream) {
    kova_check(stream);
    kova_check(stream->vtable == &buffered_file_stream_vtable);
    return as_buffered(stream);
}

// Writes the cache back and leaves the file at the logical position.
bool flush_cache(BufferedFileStream* instance) {
    // Both values are taken before the flush, which resets them to zero.
    const size_t data_size = stream_cache_size(instance->cache);
    const size_t position = stream_cache_pos(instance->cache);
    bool ok = stream_cache_flush(instance->cache, instance->file_stream);
    if(ok && position < data_size) {
        // The flush writes the whole cache, including bytes after the cursor. With 100 cached and
        // the cursor at 40, the file ends 60 bytes too far and steps back.
        ok = stream_seek(instance->file_stream, -static_cast<int32_t>(data_size - position), StreamOffsetFromCurrent);
    }
    // Cleared on failure as well: the flush has emptied the cache either way, so nothing is
    // pending any more.
    instance->sync_pending = false;
    return ok;
}

// Gives the read-ahead bytes back: the file returns to the logical position.
bool unread_cache(BufferedFileStream* instance) {
    const size_t data_size = stream_cache_size(instance->cache);
    if(data_size == 0) return true;
    const size_t position = stream_cache_pos(instance->cache);
    bool ok = true;
    if(position < data_size) {
        ok = stream_seek(instance->file_stream, -static_cast<int32_t>(data_size - position), StreamOffsetFromCurrent);
    }
    stream_cache_drop(instance->cache);
    return ok;
}

// On success the cache is empty and the file stands at the logical position, so the file stream
// can then be used directly.
bool settle_cache(BufferedFileStream* instance) {
    return instance->sync_pending ? flush_cache(instance) : unread_cache(instance);
}

void buffered_stream_free(Stream* stream) {
    BufferedFileStream* instance = as_buffered(stream);
    buffered_file_stream_sync(stream);
    stream_free(instance->file_stream);
    stream_cache_free(instance->cache);
    free(instance);
}

bool buffered_stream_eof(Stream* stream) {
    BufferedFileStream* instance = as_buffered(stream);
    if(instance->sync_pending) {
        return buffered_stream_tell(stream) == buffered_stream_size(stream);
    }
    return stream_eof(instance->file_stream) && stream_cache_at_end(instance->cache);
}

void buffered_stream_clean(Stream* stream) {
    BufferedFileStream* instance = as_buffered(stream);
    // Pending bytes are discarded, not written, as the file is about to be emptied.
    instance->sync_pending = false;
    stream_cache_drop(instance->cache);
    stream_clean(instance->file_stream);
}

bool buffered_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* instance = as_buffered(stream);
    if(offset_type == StreamOffsetFromCurrent) {
        offset -= stream_cache_seek(instance->cache, offset);
        if(offset == 0) return true;
    }
    if(instance->sync_pending) {
        // Flushing first makes an offset from the end count the pending bytes. It also leaves the
        // file at the logical position, so a remaining relative offset applies as it is.
        if(!flush_cache(instance)) return false;
    } else {
        // The file stands at the end of the cached bytes; a backward move left the cache at its start.
        if(offset_type == StreamOffsetFromCurrent && offset < 0) {
            // Example: cursor at 10 of 100, offset -30. The cache moves back 10 and leaves -20;
            // the file stands 100 past the cache start, so it must move -120.
            offset -= static_cast<int32_t>(stream_cache_size(instance->cache));
        }
        stream_cache_drop(instance->cache);
    }
    return stream_seek(instance->file_stream, offset, offset_type);
}

size_t buffered_stream_tell(Stream* stream) {
    BufferedFileStream* instance = as_buffered(stream);
    const size_t file_position = stream_tell(instance->file_stream);
    if(instance->sync_pending) return file_position + stream_cache_pos(instance->cache);
    // The file is ahead by the unread bytes: file at 1024, 1024 cached and the cursor at 10 give
    // position 10.
    return file_position - stream_cache_size(instance->cache) + stream_cache_pos(instance->cache);
}

size_t buffered_stream_size(Stream* stream) {
    BufferedFileStream* instance = as_buffered(stream);
    const size_t file_size = stream_size(instance->file_stream);
    if(!instance->sync_pending) return file_size;
    const size_t cached_end = stream_tell(instance->file_stream) + stream_cache_size(instance->cache);
    return cached_end > file_size ? cached_end : file_size;
}

size_t buffered_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* instance = as_buffered(stream);
    // Read-ahead bytes have to go before writes are cached, because write mode expects the file at
    // the start of the cached bytes.
    if(!instance->sync_pending && !unread_cache(instance)) return 0;
    size_t total = 0;
    while(true) {
        instance->sync_pending = true;
        // A short count means the cache is full. Writing 1500 bytes into an empty cache takes
        // 1024, flushes, then keeps the other 476 pending.
        total += stream_cache_write(instance->cache, data + total, size - total);
        if(total == size) return size;
        instance->sync_pending = false;
        if(!stream_cache_flush(instance->cache, instance->file_stream)) return total;
    }
}

size_t buffered_stream_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* instance = as_buffered(stream);
    size_t total = 0;
    while(total < size) {
        total += stream_cache_read(instance->cache, data + total, size - total);
        if(total == size) break;
        // Pending bytes are readable too, so the flush waits until the cursor reaches their end.
        // Without it the fill below would replace them unwritten.
        if(instance->sync_pending && !flush_cache(instance)) break;
        if(stream_cache_fill(instance->cache, instance->file_stream) == 0) break;
    }
    return total;
}

bool buffered_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                       const void* ctx) {
    BufferedFileStream* instance = as_buffered(stream);
    // The file stream edits at its own position, so that has to equal the logical one, with
    // nothing cached that the edit would make stale.
    if(!settle_cache(instance)) return false;
    return stream_delete_and_insert(instance->file_stream, delete_size, write_cb, ctx);
}

}  // namespace

extern "C" {

Stream* buffered_file_stream_alloc(Storage* storage) {
    BufferedFileStream* instance = static_cast<BufferedFileStream*>(calloc(1, sizeof(BufferedFileStream)));
    instance->stream_base.vtable = &buffered_file_stream_vtable;
    instance->file_stream = file_stream_alloc(storage);
    instance->cache = stream_cache_alloc();
    instance->sync_pending = false;
    return &instance->stream_base;
}

bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                               FS_OpenMode open_mode) {
    BufferedFileStream* instance = checked_buffered(stream);
    return file_stream_open(instance->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* instance = checked_buffered(stream);
    if(!settle_cache(instance)) return false;
    return file_stream_close(instance->file_stream);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* instance = checked_buffered(stream);
    if(!instance->sync_pending) return true;
    return flush_cache(instance);
}

}  // extern "C"
