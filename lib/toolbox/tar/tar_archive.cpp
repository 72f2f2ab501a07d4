#include "tar_archive.h"

#include <core/check.h>
#include <core/log.h>
#include <core/thread.h>
#include <microtar.h>
#include <toolbox/path.h>

#include <stdlib.h>
#include <string.h>

#include "compress.h"

#define TAG "TarArch"

struct TarArchive {
    Storage* storage;
    // Allocated once with the archive and reused by each open. The tar layer and the decompressor
    // only borrow it.
    File* stream;
    mtar_t tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

constexpr size_t kCopyBufferSize = 16384;
constexpr uint16_t kHeatshrinkInputBufferSize = 16384;
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenRetryDelayMs = 25;
// foreach callback result: the entry failed (already logged).
constexpr int kEntryFailed = 1;

// ---- Plain archive I/O ---------------------------------------------------------------------

int file_read(void* stream, void* data, unsigned size) {
    // Microtar expects all requested bytes, so a short read counts as an error, even at the end of
    // the file.
    return storage_file_read(static_cast<File*>(stream), data, size) == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

int file_write(void* stream, const void* data, unsigned size) {
    return storage_file_write(static_cast<File*>(stream), data, size) == size ? MTAR_ESUCCESS : MTAR_EWRITEFAIL;
}

int file_seek(void* stream, unsigned offset) {
    return storage_file_seek(static_cast<File*>(stream), offset, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int file_close(void* stream) {
    // Closes the file but keeps the File object, which belongs to the TarArchive.
    storage_file_close(static_cast<File*>(stream));
    return MTAR_ESUCCESS;
}

const mtar_ops_t file_ops = {file_read, file_write, file_seek, file_close};

// ---- Compressed archive I/O ----------------------------------------------------------------

struct HeatshrinkStream {
    CompressConfigHeatshrink heatshrink_config;
    // The TarArchive's file, borrowed; it is also the decoder's read context.
    File* stream;
    CompressStreamDecoder* decoder;
};

int32_t heatshrink_source_read(void* context, uint8_t* buffer, size_t size) {
    // Passes the file's count on unchanged, so 0 at the end of the file tells the decoder that its
    // source is exhausted. The cast cannot overflow, as a request is never larger than the
    // 16384-byte input buffer.
    return static_cast<int32_t>(storage_file_read(static_cast<File*>(context), buffer, size));
}

int heatshrink_read(void* stream, void* data, unsigned size) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(stream);
    return compress_stream_decoder_read(hs->decoder, static_cast<uint8_t*>(data), size) ? MTAR_ESUCCESS
                                                                                       : MTAR_EREADFAIL;
}

int heatshrink_seek(void* stream, unsigned offset) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(stream);
    bool ok = false;
    // Offsets count decompressed bytes. The decoder cannot step back, so offset 0 restarts it: the
    // file returns to the first byte after the header, and the decoder drops its state. Both have
    // to happen, or old state would meet new input. Other offsets are reached by decoding forward,
    // and one behind the current position is fatal in the decoder.
    if(offset == 0) {
        ok = storage_file_seek(hs->stream, TAR_HEATSHRINK_HEADER_SIZE, true) &&
             compress_stream_decoder_rewind(hs->decoder);
    } else {
        ok = compress_stream_decoder_seek(hs->decoder, offset);
    }
    return ok ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int heatshrink_close(void* stream) {
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(stream);
    // The decoder and this wrapper were created for one open archive and end with it; the File is
    // only closed.
    compress_stream_decoder_free(hs->decoder);
    storage_file_close(hs->stream);
    free(hs);
    return MTAR_ESUCCESS;
}

// There is no write function, because compressed archives are opened for reading only.
const mtar_ops_t heatshrink_ops = {heatshrink_read, nullptr, heatshrink_seek, heatshrink_close};

// Assembles the value byte by byte, so the host's byte order does not matter: 01 02 03 04 gives
// 0x04030201. Widening before the shift keeps a high top byte out of the sign bit of an int.
uint32_t read_le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool open_heatshrink(TarArchive* archive, const char* path) {
    uint8_t header[TAR_HEATSHRINK_HEADER_SIZE] = {};
    // Reading the header also moves the file to the first compressed byte, where the decoder
    // starts to pull input.
    if(storage_file_read(archive->stream, header, sizeof(header)) != sizeof(header) ||
       read_le32(header) != TAR_HEATSHRINK_MAGIC) {
        KOVA_LOG_E(TAG, "'%s' is not a compressed archive", path);
        return false;
    }
    HeatshrinkStream* hs = static_cast<HeatshrinkStream*>(calloc(1, sizeof(HeatshrinkStream)));
    hs->heatshrink_config.window_sz2 = header[5];
    hs->heatshrink_config.lookahead_sz2 = header[6];
    hs->heatshrink_config.input_buffer_sz = kHeatshrinkInputBufferSize;
    hs->stream = archive->stream;
    hs->decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &hs->heatshrink_config,
                                                heatshrink_source_read, archive->stream);
    // Window and lookahead come from the file, so an unusable pair is an ordinary failure. Only
    // the wrapper is freed here; the caller closes the file.
    if(hs->decoder == nullptr) {
        KOVA_LOG_E(TAG, "'%s': unsupported window %u, lookahead %u", path, header[5], header[6]);
        free(hs);
        return false;
    }
    return mtar_init(&archive->tar, MTAR_READ, &heatshrink_ops, hs) == MTAR_ESUCCESS;
}

// ---- Extraction ----------------------------------------------------------------------------

struct UnpackContext {
    TarArchive* archive;
    const char* destination;
    TarArchiveNameConverter converter;
    // Set when an entry's path is rejected. The walk continues with the other entries, but the
    // unpacking as a whole then reports failure.
    bool refused;
    // Saves creating the destination again for each entry once that has succeeded.
    bool destination_ready;
    KovaString* ready_folder; // relative folder known to exist below the destination
};

bool make_folder(Storage* storage, const char* path) {
    if(storage_simply_mkdir(storage, path)) return true;
    KOVA_LOG_E(TAG, "Failed to create folder '%s'", path);
    return false;
}

// Creates the destination (below its storage) and `relative` below it, each missing folder in turn;
// archives need not list every folder.
bool ensure_folder(UnpackContext* context, const char* relative) {
    Storage* storage = context->archive->storage;
    KovaString* path = kova_string_alloc();
    bool ok = true;
    if(!context->destination_ready) {
        const char* destination = context->destination;
        // Visits each prefix that ends at a slash or at the end of the string. For "/ext/a/b"
        // these are "/ext", which is skipped as the storage itself, then "/ext/a" and "/ext/a/b".
        // A prefix that ends in a slash, as with a trailing separator, is skipped too.
        for(size_t i = 1; ok && destination[i - 1] != '\0'; i++) {
            if(destination[i] != '/' && destination[i] != '\0') continue;
            kova_string_set_strn(path, destination, i);
            // The first component is the storage itself.
            if(kova_string_search_char(path, '/', 1) != KOVA_STRING_FAILURE && !kova_string_end_with_str(path, "/")) {
                ok = make_folder(storage, kova_string_get_cstr(path));
            }
        }
        context->destination_ready = ok;
    }
    // Consecutive files often share a folder, and this comparison spares them the repeated folder
    // calls. An empty `relative` means the destination itself.
    if(ok && relative[0] != '\0' && !kova_string_equal_str(context->ready_folder, relative)) {
        for(size_t i = 1; ok && relative[i - 1] != '\0'; i++) {
            if(relative[i] != '/' && relative[i] != '\0') continue;
            // The remembered folder grows with each prefix: for "a/b" it is "a", then "a/b", so
            // after success it equals `relative`.
            kova_string_set_strn(context->ready_folder, relative, i);
            path_concat(context->destination, kova_string_get_cstr(context->ready_folder), path);
            ok = make_folder(storage, kova_string_get_cstr(path));
        }
        // After a failure it names a folder that may not exist, and the next entry would wrongly
        // skip creating it.
        if(!ok) kova_string_reset(context->ready_folder);
    }
    kova_string_free(path);
    return ok;
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Rewrites `name` as a plain relative path: no leading separators (an absolute name lands below
// the destination), no empty or "." components. False when the name has a ".." component, so that
// it would not stay below the destination.
bool make_contained_path(KovaString* name) {
    // Points into `name`, which is therefore left untouched until the loop is done. The cleaned
    // path is built in a separate string: "/a//./b\\c" becomes "a/b/c". On a false return `name`
    // keeps its old text.
    const char* text = kova_string_get_cstr(name);
    KovaString* clean = kova_string_alloc();
    bool contained = true;
    const char* component = text;
    while(*component != '\0') {
        size_t length = 0;
        while(component[length] != '\0' && !is_separator(component[length])) length++;
        // Only a component of exactly two dots is rejected; "..." or "..a" is an ordinary name.
        // Even "a/../b" is refused, although it would resolve to a place inside.
        if(length == 2 && component[0] == '.' && component[1] == '.') {
            contained = false;
            break;
        }
        if(length > 0 && !(length == 1 && component[0] == '.')) {
            if(!kova_string_empty(clean)) kova_string_push_back(clean, '/');
            for(size_t i = 0; i < length; i++) kova_string_push_back(clean, component[i]);
        }
        component += length;
        while(is_separator(*component)) component++;
    }
    if(contained) kova_string_set(name, clean);
    kova_string_free(clean);
    return contained;
}

bool extract_file(TarArchive* archive, const char* path) {
    File* file = storage_file_alloc(archive->storage);
    bool opened = false;
    for(int attempt = 1; attempt <= kOpenAttempts; attempt++) {
        if(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            opened = true;
            break;
        }
        KOVA_LOG_W(TAG, "Failed to open '%s', reties: %d", path, kOpenAttempts - attempt);
        storage_file_close(file);
        kova_delay_ms(kOpenRetryDelayMs);
    }
    if(!opened) {
        storage_file_free(file);
        return false;
    }

    uint8_t* buffer = static_cast<uint8_t*>(calloc(1, kCopyBufferSize));
    bool ok = true;
    while(!mtar_eof_data(&archive->tar)) {
        const int count = mtar_read_data(&archive->tar, buffer, kCopyBufferSize);
        if(count <= 0) {
            KOVA_LOG_E(TAG, "Reading '%s' from the archive failed: %s", path,
                       mtar_strerror(mtar_last_error(&archive->tar)));
            ok = false;
            break;
        }
        if(storage_file_write(file, buffer, static_cast<size_t>(count)) != static_cast<size_t>(count)) {
            KOVA_LOG_E(TAG, "Writing '%s' failed: %s", path, storage_file_get_error_desc(file));
            ok = false;
            break;
        }
    }
    // The close writes back what the file system still holds: its failure loses the file's data.
    if (!storage_file_close(file) && ok) {
        KOVA_LOG_E(TAG, "Closing '%s' failed: %s", path, storage_file_get_error_desc(file));
        ok = false;
    }
    storage_file_free(file);
    free(buffer);
    return ok;
}

int unpack_entry(mtar_t* tar, const mtar_header_t* header, void* param) {
    UnpackContext* context = static_cast<UnpackContext*>(param);
    TarArchive* archive = context->archive;
    (void)tar;

    const bool is_directory = header->type == MTAR_TDIR;
    // The filter sees the name as stored in the archive, before conversion and cleaning. A skipped
    // entry counts as success, so the walk goes on.
    if(archive->unpack_cb && !archive->unpack_cb(header->name, is_directory, archive->unpack_cb_context)) {
        KOVA_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
        return MTAR_ESUCCESS;
    }
    // Only folders and regular files are extracted; other types, such as links, are passed over
    // without making the unpacking fail.
    if(!is_directory && header->type != MTAR_TREG) {
        KOVA_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
        return MTAR_ESUCCESS;
    }
    if(is_directory && strcmp(header->name, "/") == 0) return MTAR_ESUCCESS;

    KovaString* name = kova_string_alloc_set_str(header->name);
    if(!is_directory) {
        KOVA_LOG_D(TAG, "Extracting %u bytes to '%s'", header->size, header->name);
        // Conversion applies to files only and comes before the containment check, so a converted
        // name has to pass that check as well.
        if(context->converter) context->converter(name);
    }
    int result = MTAR_ESUCCESS;
    // An empty path is refused for a file, which needs a name. For a folder it is valid: "./"
    // cleans to an empty path and just ensures that the destination exists.
    if(!make_contained_path(name) || (!is_directory && kova_string_empty(name))) {
        KOVA_LOG_E(TAG, "not extracting \"%s\": outside the destination", header->name);
        // `result` stays at success so that the remaining entries are still extracted.
        context->refused = true;
    } else if(is_directory) {
        if(!ensure_folder(context, kova_string_get_cstr(name))) result = kEntryFailed;
    } else {
        KovaString* folder = kova_string_alloc_set_str(kova_string_get_cstr(name));
        const size_t slash = kova_string_search_rchar(folder, '/', 0);
        // Keeps the part before the last slash: "a/b/c.txt" gives "a/b". A name without a slash
        // gives an empty folder, meaning the destination itself.
        kova_string_left(folder, slash == KOVA_STRING_FAILURE ? 0 : slash);
        KovaString* path = kova_string_alloc();
        path_concat(context->destination, kova_string_get_cstr(name), path);
        // The folder has to exist before the file is opened in it, because an archive may list a
        // file without its parent folder.
        if(!ensure_folder(context, kova_string_get_cstr(folder))) {
            result = kEntryFailed;
        } else if(!extract_file(archive, kova_string_get_cstr(path))) {
            KOVA_LOG_E(TAG, "Failed to extract '%s'", kova_string_get_cstr(path));
            result = kEntryFailed;
        }
        kova_string_free(path);
        kova_string_free(folder);
    }
    kova_string_free(name);
    return result;
}

}  // namespace

extern "C" {

TarArchive* tar_archive_alloc(Storage* storage) {
    kova_check(storage);
    TarArchive* archive = static_cast<TarArchive*>(calloc(1, sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    kova_check(archive);
    // The tar layer's close function still uses the File, so it has to run before the File is
    // freed.
    if(mtar_is_open(&archive->tar)) mtar_close(&archive->tar);
    storage_file_free(archive->stream);
    free(archive);
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    kova_check(archive);
    kova_check(path);
    // One archive at a time: opening a second one would replace the tar state while the first
    // still uses the shared file.
    if(mtar_is_open(&archive->tar)) return false;

    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    switch(mode) {
    case TarOpenModeRead:
    case TarOpenModeReadHeatshrink:
        access_mode = FSAM_READ;
        open_mode = FSOM_OPEN_EXISTING;
        break;
    case TarOpenModeWrite:
        access_mode = FSAM_WRITE;
        open_mode = FSOM_CREATE_ALWAYS;
        break;
    default:
        return false;
    }
    if(!storage_file_open(archive->stream, path, access_mode, open_mode)) {
        storage_file_close(archive->stream);
        return false;
    }

    bool opened = false;
    if(mode == TarOpenModeReadHeatshrink) {
        opened = open_heatshrink(archive, path);
    } else {
        opened = mtar_init(&archive->tar, mode == TarOpenModeWrite ? MTAR_WRITE : MTAR_READ, &file_ops,
                           archive->stream) == MTAR_ESUCCESS;
    }
    // A failed setup leaves no open tar whose close function would do this later, so the file is
    // closed here and another open can be tried.
    if(!opened) storage_file_close(archive->stream);
    return opened;
}

// A null callback turns filtering off. The context pointer is stored as it is and has to stay
// valid for as long as unpacking can use it.
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    kova_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    kova_check(archive);
    kova_check(destination);
    KOVA_LOG_I(TAG, "Restoring '%s'", destination);
    if(mtar_access_mode(&archive->tar) != MTAR_READ) return false;

    UnpackContext context = {archive, destination, converter, false, false, kova_string_alloc()};
    // Three outcomes are told apart: a negative result is a tar read error and is logged below,
    // the positive kEntryFailed was logged where it happened, and refused entries leave the result
    // at success and show only in `refused`.
    const int result = mtar_foreach(&archive->tar, unpack_entry, &context);
    kova_string_free(context.ready_folder);
    if(result < 0) KOVA_LOG_E(TAG, "Archive read failed: %s", mtar_strerror(result));
    if(context.refused) KOVA_LOG_E(TAG, "Entries outside '%s' were not extracted", destination);
    return result == MTAR_ESUCCESS && !context.refused;
}

bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    kova_check(archive);
    if(mtar_access_mode(&archive->tar) != MTAR_READ) return false;
    // Both numbers refer to the archive file, so for a compressed archive they count compressed
    // bytes. Input is read in blocks of up to 16384 bytes, so the position can run ahead of what
    // has been extracted. Either pointer may be null.
    if(processed) *processed = static_cast<int32_t>(storage_file_tell(archive->stream));
    if(total) *total = static_cast<int32_t>(storage_file_size(archive->stream));
    return true;
}

}  // extern "C"
