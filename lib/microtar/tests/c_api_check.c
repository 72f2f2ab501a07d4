/* Compiled as C: the public header must stay valid C. */
#include <string.h>

#include "microtar.h"

struct mem {
    unsigned char data[4096];
    unsigned len;
    unsigned pos;
};

static int mem_read(void* stream, void* data, unsigned size) {
    struct mem* m = (struct mem*)stream;
    if (m->pos + size > m->len) return MTAR_EREADFAIL;
    memcpy(data, m->data + m->pos, size);
    m->pos += size;
    return MTAR_ESUCCESS;
}

static int mem_write(void* stream, const void* data, unsigned size) {
    struct mem* m = (struct mem*)stream;
    if (m->pos + size > sizeof m->data) return MTAR_EWRITEFAIL;
    memcpy(m->data + m->pos, data, size);
    m->pos += size;
    /* len is the furthest byte ever written, so rewriting an earlier part after a seek does not
       shrink the readable data. */
    if (m->pos > m->len) m->len = m->pos;
    return MTAR_ESUCCESS;
}

static int mem_seek(void* stream, unsigned offset) {
    ((struct mem*)stream)->pos = offset;
    return MTAR_ESUCCESS;
}

static int count_entries(mtar_t* tar, const mtar_header_t* h, void* param) {
    (void)tar;
    (void)h;
    ++*(int*)param;
    return 0;
}

int microtar_c_round_trip(void) {
    static struct mem m;
    /* The close callback is NULL because the memory is static; mtar_close must still report
       success. */
    static const mtar_ops_t ops = {mem_read, mem_write, mem_seek, NULL};
    static mtar_t tar;
    mtar_header_t h;
    /* Reading 5 bytes into 8 zeroed ones leaves a terminator for strcmp. */
    char text[8] = {0};
    int entries = 0;
    int ok;

    memset(&m, 0, sizeof m);
    /* Each step runs only if all earlier ones succeeded, so one failure makes the final result 0. */
    ok = mtar_init(&tar, MTAR_WRITE, &ops, &m) == MTAR_ESUCCESS;
    ok = ok && mtar_write_dir_header(&tar, "dir/") == MTAR_ESUCCESS;
    ok = ok && mtar_write_file_header(&tar, "dir/c.txt", 5) == MTAR_ESUCCESS;
    ok = ok && mtar_write_data(&tar, "hello", 5) == MTAR_ESUCCESS;
    ok = ok && mtar_finalize(&tar) == MTAR_ESUCCESS && mtar_close(&tar) == MTAR_ESUCCESS;

    /* Writing left pos at the end of the archive; reading starts at 0, while len stays as the read
       limit. */
    m.pos = 0;
    ok = ok && mtar_init(&tar, MTAR_READ, &ops, &m) == MTAR_ESUCCESS;
    ok = ok && mtar_foreach(&tar, count_entries, &entries) == MTAR_ESUCCESS && entries == 2;
    /* The walk above ended at the end of the archive, so this search depends on mem_seek accepting
       a move back to the start. */
    ok = ok && mtar_find(&tar, "dir/c.txt", &h) == MTAR_ESUCCESS && h.size == 5 && h.type == MTAR_TREG;
    ok = ok && mtar_read_data(&tar, text, sizeof text) == 5 && strcmp(text, "hello") == 0;
    ok = ok && mtar_eof_data(&tar);
    return ok;
}
