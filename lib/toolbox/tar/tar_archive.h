#pragma once
// Tar archives on storage: opening (plain or heatshrink-compressed) and extraction below a folder.
#include <stdbool.h>
#include <stdint.h>

#include <core/kova_string.h>
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

// Compressed archive file: this magic ("HSDS"), a version byte, the window and lookahead exponents,
// then the heatshrink stream of the tar archive.
#define TAR_HEATSHRINK_MAGIC 0x53445348u
#define TAR_HEATSHRINK_HEADER_SIZE 7u

typedef struct TarArchive TarArchive;

// Called for every entry before it is handled; false skips the entry.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

// May rewrite a regular file's name before it is joined to the destination.
typedef void (*TarArchiveNameConverter)(KovaString* name);

TarArchive* tar_archive_alloc(Storage* storage);
// Closes the archive if it is open.
void tar_archive_free(TarArchive* archive);
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);
// Extracts every entry below `destination`. Entries whose names are absolute or leave the
// destination are refused. True when the end of the archive was reached and nothing failed or was
// refused; the walk stops at the first entry that fails. `converter` may be null.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);
// Bytes of the archive file read so far and its size (as stored). False in write access or when
// the archive is not open. Either pointer may be null.
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);

#ifdef __cplusplus
}
#endif
