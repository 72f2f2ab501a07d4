/* Tar archive reader and writer over caller-supplied I/O operations.
 *
 * Reading understands ustar records (with the name prefix field), GNU long-name and long-link records ('L',
 * 'K') and pax extended headers ('x': path, linkpath and size; 'g' is skipped). Names are delivered exactly
 * as stored; a name that does not fit MTAR_NAME_MAX is an error, never truncated.
 * Writing produces ustar records; a name that fits neither the name field nor prefix + name gets a pax
 * extended header.
 *
 * The reader only seeks forward, except mtar_rewind which seeks to offset 0, so a stream that can only be
 * decoded forward (and restarted) can back it.
 */
#ifndef MICROTAR_H
#define MICROTAR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MTAR_VERSION "1.0"

/* Capacity of the name and linkname buffers, terminating NUL included. The same value must be used across
 * the whole build. */
#ifndef MTAR_NAME_MAX
#define MTAR_NAME_MAX 512
#endif

#define MTAR_RECORD_SIZE 512

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7, /* end-of-archive record */
    MTAR_ENOTFOUND = -8,
    MTAR_EBADFORMAT = -9,    /* malformed numeric field or extended header */
    MTAR_ENAMETOOLONG = -10, /* name or link name longer than MTAR_NAME_MAX - 1 */
    MTAR_EMISUSE = -11,      /* call not valid in this access mode or state */
};

enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
};

/* Access modes. */
enum {
    MTAR_READ = 'r',
    MTAR_WRITE = 'w',
};

/* I/O operations on the caller's stream. read and write transfer all `size` bytes and return MTAR_ESUCCESS,
 * or an error (MTAR_EREADFAIL, MTAR_EWRITEFAIL). seek moves to an absolute offset (MTAR_ESEEKFAIL on
 * failure). write is only needed for writing; without seek the reader skips forward by reading and can only
 * rewind an untouched stream. close may be null. */
typedef struct mtar_ops {
    int (*read)(void* stream, void* data, unsigned size);
    int (*write)(void* stream, const void* data, unsigned size);
    int (*seek)(void* stream, unsigned offset);
    int (*close)(void* stream);
} mtar_ops_t;

typedef struct mtar_header {
    unsigned mode;
    unsigned owner;
    unsigned group;
    unsigned size;
    unsigned mtime;
    unsigned type; /* MTAR_T*; an old-style regular file ('\0') reads as MTAR_TREG */
    char name[MTAR_NAME_MAX];
    char linkname[MTAR_NAME_MAX];
} mtar_header_t;

typedef struct mtar mtar_t;

/* Called by mtar_foreach for every entry; a non-zero result stops the walk and is returned by it. */
typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* param);

/* The state of one open archive. Treat the fields as private. */
struct mtar {
    const mtar_ops_t* ops;
    void* stream;
    int access;           /* MTAR_READ, MTAR_WRITE, or 0 when not open */
    int error;            /* first read error; sticky until mtar_rewind */
    unsigned pos;         /* stream offset */
    unsigned entry_pos;   /* offset of the current entry's first record (extension records included) */
    unsigned data_pos;    /* offset of the current entry's data */
    unsigned remaining;   /* data bytes of the current entry not yet read or written */
    int header_loaded;    /* reading: `header` holds the current entry */
    int at_end;           /* reading: the end-of-archive record was met */
    mtar_header_t header; /* the current entry */
    unsigned char record[MTAR_RECORD_SIZE];
};

const char* mtar_strerror(int err);

/* Prepares `tar` for reading (MTAR_READ) or writing (MTAR_WRITE) `stream`, positioned at offset 0. */
int mtar_init(mtar_t* tar, int access, const mtar_ops_t* ops, void* stream);
/* Calls the close operation; the archive is no longer open afterwards. */
int mtar_close(mtar_t* tar);
int mtar_is_open(const mtar_t* tar);
int mtar_access_mode(const mtar_t* tar);

/* Reading. */
int mtar_rewind(mtar_t* tar);
/* Reads the current entry's header into *h; MTAR_ENULLRECORD at the end of the archive. Repeated calls
 * without mtar_next return the same entry. */
int mtar_read_header(mtar_t* tar, mtar_header_t* h);
/* Moves to the entry after the current one. */
int mtar_next(mtar_t* tar);
/* Rewinds and moves to the entry named `name`, reading its header into *h (h may be null). */
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h);
/* Reads up to `size` bytes of the current entry's data into ptr. Returns the number of bytes read; 0 when
 * the entry has no data left or on an error (then mtar_eof_data is false and the error is sticky). */
int mtar_read_data(mtar_t* tar, void* ptr, unsigned size);
/* Non-zero when all data of the current entry has been read. */
int mtar_eof_data(const mtar_t* tar);
/* The first error met while reading, MTAR_ESUCCESS if none. */
int mtar_last_error(const mtar_t* tar);
/* Rewinds, then calls cb for each entry until the end-of-archive record. Returns MTAR_ESUCCESS at the end,
 * the callback's non-zero result, or a read error. The callback may read the entry's data. */
int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* param);

/* Writing. */
/* Writes the header for h; for a regular file, h->size bytes of data must follow through mtar_write_data. */
int mtar_write_header(mtar_t* tar, const mtar_header_t* h);
int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size);
int mtar_write_dir_header(mtar_t* tar, const char* name);
/* Writes data of the current entry; the record padding follows the last byte. */
int mtar_write_data(mtar_t* tar, const void* data, unsigned size);
/* Writes the end-of-archive records. */
int mtar_finalize(mtar_t* tar);

#ifdef __cplusplus
}
#endif

#endif
