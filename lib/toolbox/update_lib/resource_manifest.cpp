#include "resource_manifest.h"

#include <core/check.h>
#include <core/log.h>
#include <stream/buffered_file_stream.h>
#include <toolbox/hex.h>
#include <toolbox/strint.h>

#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char* kStripChars = " \r\n\t";
constexpr size_t kHashDigits = 32;
// The longest valid line, a file entry with a 10-digit size and a 511-byte path (the longest name an
// archive member can have), is under 600 bytes; longer lines are skipped without being kept.
constexpr size_t kMaxLineSize = 1024;

#define TAG "ResManifest"

// Reads the next raw line into `linebuf`; an overlong line is logged and comes back empty.
bool read_line(ResourceManifestReader* reader) {
    bool too_long = false;
    if(!stream_read_line_limited(reader->stream, reader->linebuf, kMaxLineSize, &too_long)) return false;
    if(too_long) {
        KOVA_LOG_E(TAG, "Line longer than %u bytes skipped", static_cast<unsigned>(kMaxLineSize));
        kova_string_reset(reader->linebuf);
    }
    return true;
}

void clear_entry(ResourceManifestEntry* entry) {
    kova_string_reset(entry->name);
    entry->type = ResourceManifestEntryTypeUnknown;
    entry->size = 0;
    memset(entry->hash, 0, sizeof(entry->hash));
}

enum class Line { Accepted, Skipped, Stop };

// Parses the stripped line in `linebuf` (its type character and separator already known to exist).
Line parse_line(ResourceManifestReader* reader) {
    KovaString* line = reader->linebuf;
    ResourceManifestEntry* entry = &reader->entry;
    const char type = kova_string_get_char(line, 0);
    switch(type) {
    case 'V':
        entry->type = ResourceManifestEntryTypeVersion;
        break;
    case 'T':
        entry->type = ResourceManifestEntryTypeTimestamp;
        break;
    case 'D':
        entry->type = ResourceManifestEntryTypeDirectory;
        break;
    case 'F':
        entry->type = ResourceManifestEntryTypeFile;
        break;
    default:
        return Line::Skipped;
    }
    kova_string_right(line, 2);
    if(entry->type != ResourceManifestEntryTypeFile) {
        kova_string_set(entry->name, line);
        return Line::Accepted;
    }

    // "<32 hex digits>:<size>:<path>"
    if(kova_string_search_char(line, ':', 0) != kHashDigits) {
        entry->type = ResourceManifestEntryTypeUnknown;
        return Line::Skipped;
    }
    char digits[kHashDigits + 1];
    memcpy(digits, kova_string_get_cstr(line), kHashDigits);
    digits[kHashDigits] = '\0';
    hex_chars_to_uint8(digits, entry->hash);
    kova_string_right(line, kHashDigits + 1);

    uint32_t size = 0;
    if(strint_to_uint32(kova_string_get_cstr(line), nullptr, &size, 10) != StrintParseNoError) {
        return Line::Stop;
    }
    entry->size = size;
    const size_t separator = kova_string_search_char(line, ':', 0);
    if(separator == KOVA_STRING_FAILURE) {
        kova_string_reset(entry->name);
    } else {
        kova_string_right(line, separator + 1);
        kova_string_set(entry->name, line);
    }
    return Line::Accepted;
}

// Strips the raw line in `linebuf` and parses it.
Line parse_stripped_line(ResourceManifestReader* reader) {
    kova_string_trim(reader->linebuf, kStripChars);
    if(kova_string_empty(reader->linebuf)) return Line::Skipped;
    // A lone type character has an empty payload.
    if(kova_string_size(reader->linebuf) < 2) kova_string_push_back(reader->linebuf, ':');
    return parse_line(reader);
}

}  // namespace

extern "C" {

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    ResourceManifestReader* reader =
        static_cast<ResourceManifestReader*>(calloc(1, sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = kova_string_alloc();
    reader->entry.name = kova_string_alloc();
    clear_entry(&reader->entry);
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    kova_check(reader);
    buffered_file_stream_close(reader->stream);
    stream_free(reader->stream);
    kova_string_free(reader->linebuf);
    kova_string_free(reader->entry.name);
    free(reader);
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename) {
    kova_check(reader);
    return buffered_file_stream_open(reader->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    kova_check(reader);
    clear_entry(&reader->entry);
    reader->stepped_off_end = false;
    while(read_line(reader)) {
        switch(parse_stripped_line(reader)) {
        case Line::Accepted:
            return &reader->entry;
        case Line::Stop:
            return nullptr;
        case Line::Skipped:
            clear_entry(&reader->entry);
            break;
        }
    }
    return nullptr;
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    kova_check(reader);
    Stream* stream = reader->stream;
    const size_t position = stream_tell(stream);
    const bool at_end = stream_eof(stream);

    // The line read last ends at `position` (or holds it, after a step back off the end); at the
    // end of the file the walk starts behind the last line instead.
    size_t line_start = position;
    if(!at_end && position > 0) {
        const size_t inside = reader->stepped_off_end ? position : position - 1;
        stream_seek(stream, static_cast<int32_t>(inside), StreamOffsetFromStart);
        line_start = stream_seek_to_char(stream, '\n', StreamDirectionBackward) ? stream_tell(stream) + 1 : 0;
    }

    // Step back one raw line at a time until one is accepted.
    while(line_start > 0) {
        stream_seek(stream, static_cast<int32_t>(line_start - 1), StreamOffsetFromStart);
        line_start = stream_seek_to_char(stream, '\n', StreamDirectionBackward) ? stream_tell(stream) + 1 : 0;
        stream_seek(stream, static_cast<int32_t>(line_start), StreamOffsetFromStart);

        clear_entry(&reader->entry);
        if(!read_line(reader)) break;
        switch(parse_stripped_line(reader)) {
        case Line::Accepted:
            // Off the end, so that the next call walks further back.
            if(at_end) stream_seek(stream, -1, StreamOffsetFromCurrent);
            reader->stepped_off_end = at_end;
            return &reader->entry;
        case Line::Stop:
            return nullptr;
        case Line::Skipped:
            break;
        }
    }
    clear_entry(&reader->entry);
    stream_seek(stream, static_cast<int32_t>(position), StreamOffsetFromStart);
    return nullptr;
}

bool resource_manifest_rewind(ResourceManifestReader* reader) {
    kova_check(reader);
    reader->stepped_off_end = false;
    return stream_seek(reader->stream, 0, StreamOffsetFromStart);
}

}  // extern "C"
