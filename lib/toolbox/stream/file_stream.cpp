/*
 * Implements the stream interface over one storage file. Simple calls go straight to the storage
 * functions, while seeking adds clamping to the file's bounds. Replacing bytes in the middle
 * builds the new contents in a scratch file and copies them back over the original, using the
 * generic stream calls on both. A stream has to be allocated and then opened before its contents
 * can be used.
 */
#include "file_stream.h"

#include <core/check.h>
#include <core/kova_string.h>

#include <stdlib.h>

#include "stream_i.h"

namespace {

struct FileStream {
    // First member, because `as_file_stream` casts the Stream pointer to this struct.
    Stream stream_base;
    // Kept for `file_stream_delete_and_insert`, which needs it to create and remove its scratch
    // file.
    Storage* storage;
    File* file;
};

void file_stream_free(Stream* stream);
bool file_stream_eof(Stream* stream);
void file_stream_clean(Stream* stream);
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t file_stream_tell(Stream* stream);
size_t file_stream_size(Stream* stream);
size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t file_stream_read(Stream* stream, uint8_t* data, size_t size);
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                   const void* ctx);

// Positional: the order must match StreamVTable. `checked_file_stream` recognises a file stream by
// this table's address.
const StreamVTable file_stream_vtable = {
    file_stream_free,
    file_stream_eof,
    file_stream_clean,
    file_stream_seek,
    file_stream_tell,
    file_stream_size,
    file_stream_write,
    file_stream_read,
    file_stream_delete_and_insert,
};

FileStream* as_file_stream(Stream* stream) {
    return reinterpret_cast<FileStream*>(stream);
}

FileStream* checked_file_stream(Stream* stream) {
    kova_check(stream);
    kova_check(stream->vtable == &file_stream_vtable);
    return as_file_stream(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* instance = as_file_stream(stream);
    storage_file_free(instance->file);
    free(instance);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(as_file_stream(stream)->file);
}

void file_stream_clean(Stream* stream) {
    FileStream* instance = as_file_stream(stream);
    // Truncation cuts at the current position, so the seek to 0 must precede it.
    storage_file_seek(instance->file, 0, true);
    storage_file_truncate(instance->file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = as_file_stream(stream)->file;
    const int64_t position = static_cast<uint32_t>(storage_file_tell(file));
    const int64_t size = static_cast<uint32_t>(storage_file_size(file));
    // 64-bit arithmetic keeps the sum of a 32-bit position and a signed offset from wrapping. The
    // initial -1 sends an unknown `offset_type` down the failure path.
    int64_t target = -1;
    switch(offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    case StreamOffsetFromCurrent:
        target = position + offset;
        break;
    }
    if(target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    // A target equal to `size` is allowed, as that is where appending starts. With size 100 and
    // position 90, an offset of 20 gives 110: the file goes to 100 and the call returns false.
    if(target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<uint32_t>(storage_file_tell(as_file_stream(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<uint32_t>(storage_file_size(as_file_stream(stream)->file));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(as_file_stream(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(as_file_stream(stream)->file, data, size);
}

// Rebuilds the file in a scratch file: head, inserted bytes, tail; then copies it back.
bool rebuild_through_scratch(Stream* stream, Stream* scratch, size_t delete_size, StreamWriteCB write_cb,
                             const void* ctx) {
    // Worked example: "ABCDEFGH" at position 2, deleting 3 and inserting "xy". Head is 2,
    // remaining 6 and tail 3; the scratch file becomes "ABxyFGH", 7 bytes, and the position ends
    // at 4.
    const size_t head = stream_tell(stream);
    const size_t remaining = stream_size(stream) - head;
    // Clamped so that deleting past the end removes just what is there and `tail` cannot
    // underflow.
    const size_t deleted = delete_size < remaining ? delete_size : remaining;
    const size_t tail = remaining - deleted;

    if(!stream_rewind(stream)) return false;
    if(stream_copy(stream, scratch, head) != head) return false;
    // The callback writes to the scratch file, not to the stream being edited, and must leave the
    // position after its bytes, because the tail is copied in from there.
    if(write_cb && !write_cb(scratch, ctx)) return false;
    const size_t new_position = stream_tell(scratch);

    if(!stream_seek(stream, static_cast<int32_t>(deleted), StreamOffsetFromCurrent)) return false;
    if(stream_copy(stream, scratch, tail) != tail) return false;

    // Up to here the original has only been read; the copy below starts to overwrite it.
    if(!stream_rewind(stream) || !stream_rewind(scratch)) return false;
    const size_t total = stream_size(scratch);
    if(stream_copy(scratch, stream, total) != total) return false;
    // Needed when the result is shorter: in the example the eighth old byte would otherwise remain
    // after the seven new ones.
    if(!storage_file_truncate(as_file_stream(stream)->file)) return false;
    return stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart);
}

bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                   const void* ctx) {
    Storage* storage = as_file_stream(stream)->storage;
    Stream* scratch = file_stream_alloc(storage);
    KovaString* name = kova_string_alloc();
    storage_get_next_filename(storage, STORAGE_EXT_PATH_PREFIX, ".scratch", ".pad", name, 255);
    KovaString* path = kova_string_alloc_printf(STORAGE_EXT_PATH_PREFIX "/%s.pad", kova_string_get_cstr(name));

    bool result = false;
    if(file_stream_open(scratch, kova_string_get_cstr(path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) {
        result = rebuild_through_scratch(stream, scratch, delete_size, write_cb, ctx);
    }

    // The scratch stream is released before its file is removed, so it no longer holds the file.
    stream_free(scratch);
    storage_common_remove(storage, kova_string_get_cstr(path));
    kova_string_free(path);
    kova_string_free(name);
    return result;
}

}  // namespace

extern "C" {

Stream* file_stream_alloc(Storage* storage) {
    kova_check(storage);
    FileStream* instance = static_cast<FileStream*>(calloc(1, sizeof(FileStream)));
    instance->stream_base.vtable = &file_stream_vtable;
    instance->storage = storage;
    instance->file = storage_file_alloc(storage);
    return &instance->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(checked_file_stream(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(checked_file_stream(stream)->file);
}

}  // extern "C"
