#pragma once
// A file stream behind a 1024-byte cache: reads and writes reach the file in blocks.
#include <storage/storage.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

Stream* buffered_file_stream_alloc(Storage* storage);
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                               FS_OpenMode open_mode);
// Writes back or gives back the cached bytes first; when that fails the file stays open.
bool buffered_file_stream_close(Stream* stream);
// Writes back pending bytes.
bool buffered_file_stream_sync(Stream* stream);

#ifdef __cplusplus
}
#endif
