/*
 * Backs a tar handle with a C stdio FILE: mtar_open opens the named file in binary mode and hands
 * the stream to mtar_init with a constant callback table, and each callback casts the stream
 * pointer back to FILE and turns the stdio result into a microtar status code.
 */
#include "microtar_stdio.h"

#include <cstdio>
#include <cstring>

namespace {

int file_read(void* stream, void* data, unsigned size) {
    // With an item size of 1, fread returns a byte count, so a short read at end of file also
    // counts as a failure.
    return std::fread(data, 1, size, static_cast<FILE*>(stream)) == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

int file_write(void* stream, const void* data, unsigned size) {
    return std::fwrite(data, 1, size, static_cast<FILE*>(stream)) == size ? MTAR_ESUCCESS : MTAR_EWRITEFAIL;
}

int file_seek(void* stream, unsigned offset) {
    return std::fseek(static_cast<FILE*>(stream), static_cast<long>(offset), SEEK_SET) == 0 ? MTAR_ESUCCESS
                                                                                            : MTAR_ESEEKFAIL;
}

int file_close(void* stream) {
    return std::fclose(static_cast<FILE*>(stream)) == 0 ? MTAR_ESUCCESS : MTAR_EFAILURE;
}

constexpr mtar_ops_t kFileOps = {file_read, file_write, file_seek, file_close};

}  // namespace

extern "C" int mtar_open(mtar_t* tar, const char* filename, const char* mode) {
    if (tar == nullptr || filename == nullptr || mode == nullptr) return MTAR_EFAILURE;
    int access = 0;
    const char* fmode = nullptr;
    if (std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0) {
        access = MTAR_READ;
        fmode = "rb";
    } else if (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "wb") == 0) {
        access = MTAR_WRITE;
        fmode = "wb";
    } else {
        return MTAR_EFAILURE;
    }
    FILE* f = std::fopen(filename, fmode);
    if (f == nullptr) return MTAR_EOPENFAIL;
    const int r = mtar_init(tar, access, &kFileOps, f);
    // The caller gets no usable handle when init fails, so the stream has to be closed here or it
    // would leak.
    if (r != MTAR_ESUCCESS) std::fclose(f);
    return r;
}
