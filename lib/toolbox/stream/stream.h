#pragma once
// Positioned byte streams: one interface, implemented by the file stream and the buffered file stream.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/kova_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

// Writes the bytes to insert into `stream` at its position; false on failure.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

// Releases the stream and everything it owns (a buffered stream writes back pending bytes first).
void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
// Position 0, size 0.
void stream_clean(Stream* stream);
// False when the target lies outside [0, size]; the position is then clamped.
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Replaces `delete_size` bytes at the position (fewer at the end) by what `write_callback` writes
// (nothing when it is null); the position ends after the inserted bytes.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                              const void* context);

bool stream_rewind(Stream* stream);
// Moves onto the next `c` after the position (forward) or the last one before it (backward). The
// character under the position is never examined. On failure the position does not change.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);
// Most bytes of a line that `stream_read_line` keeps, line feed included.
#define STREAM_READ_LINE_MAX_SIZE 4096

// One line including its line feed (if any), carriage returns left out; the stream ends after the
// line feed. False when nothing was read. Keeps at most STREAM_READ_LINE_MAX_SIZE bytes of a line.
bool stream_read_line(Stream* stream, KovaString* str_result);
// As `stream_read_line`, keeping at most `max_size` bytes: the rest of a longer line is read past and
// dropped, so the stream still ends after its line feed, and `*too_long` (if given) is set.
bool stream_read_line_limited(Stream* stream, KovaString* str_result, size_t max_size, bool* too_long);
// Copies in 512-byte chunks; a short chunk ends the copy and is not counted.
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);

#ifdef __cplusplus
}
#endif
