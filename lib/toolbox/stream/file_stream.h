/*
 * Allocation comes first, then open; reading, writing and release go through the generic calls of
 * stream.h.
 */
#pragma once
// A stream over one storage file.
#include <storage/storage.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

Stream* file_stream_alloc(Storage* storage);
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);

#ifdef __cplusplus
}
#endif
