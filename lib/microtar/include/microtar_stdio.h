/* Host helper: a tar archive over a stdio file, for tools and tests. Not part of the device library. */
#ifndef MICROTAR_STDIO_H
#define MICROTAR_STDIO_H

#include "microtar.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens `filename` for reading ("r") or writing ("w", created or truncated). Close with mtar_close. */
int mtar_open(mtar_t* tar, const char* filename, const char* mode);

#ifdef __cplusplus
}
#endif

#endif
