#pragma once
// Reader of the resource manifest: one item per line (version, timestamp, folders, files with their
// MD5 and size), walked forwards or backwards.
#include <stdbool.h>
#include <stdint.h>

#include <core/kova_string.h>
#include <storage/storage.h>
#include <stream/stream.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    KovaString* name; // path relative to /ext, or the version or timestamp text
    uint32_t size;    // files only
    uint8_t hash[16]; // files only
} ResourceManifestEntry;

typedef struct {
    Storage* storage;
    Stream* stream;
    KovaString* linebuf;
    ResourceManifestEntry entry;
    // Set when `previous` returned the last line and stepped back off the end: the line read last
    // then holds the position itself (a one-character last line starts there).
    bool stepped_off_end;
} ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
void resource_manifest_reader_free(ResourceManifestReader* reader);
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename);
// The next accepted line's entry, or null at the end (or at a file line whose size is not a number).
// The entry is overwritten by every call.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);
// The entry of the accepted line before the one `next` returned last; at the end of the file the last
// line's. Null (position unchanged) once the first line has been returned.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);
bool resource_manifest_rewind(ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif
