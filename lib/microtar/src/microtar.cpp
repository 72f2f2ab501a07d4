/*
 * Reads and writes tar archives as a stream of 512-byte records through the caller's I/O
 * operations, keeping all state in mtar_t. On the reading side load_header is the hub: it decodes
 * the entry at entry_pos once, folding preceding extension records into it, and the public calls
 * for reading headers, data and the next entry go through it first. Read errors stick until
 * mtar_rewind. On the writing side write_entry emits the header and sets how many data bytes are
 * owed; these must be written before another header or the end of the archive is accepted. The
 * single record buffer is shared by these steps, so its contents last only until the next one.
 */
#include "microtar.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned kRecord = MTAR_RECORD_SIZE;
// decode_header joins prefix and name without a length check and relies on this bound: 155 + 1 +
// 100 bytes plus the NUL is 257.
static_assert(MTAR_NAME_MAX >= 257, "a ustar prefix, '/' and name need 256 bytes and the terminator");

// ustar header layout: offset and width of each field.
struct Field {
    unsigned offset;
    unsigned width;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr unsigned kTypeOffset = 156;
constexpr Field kLinkname{157, 100};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kDevMajor{329, 8};
constexpr Field kDevMinor{337, 8};
constexpr Field kPrefix{345, 155};

// The NUL is part of the comparison. GNU's own format has a space after "ustar", so comparing six
// bytes tells the two apart.
constexpr char kUstarMagic[6] = {'u', 's', 't', 'a', 'r', '\0'};

bool is_open_for(const mtar_t* t, int access) {
    return t != nullptr && t->access == access && t->ops != nullptr;
}

// Gives the space that data takes up in the archive: 0 stays 0, 1 and 512 become 512, 513 becomes
// 1024. The 64-bit type matters, because rounding up a size near UINT32_MAX would wrap in 32 bits.
uint64_t round_up(uint64_t n) {
    return (n + kRecord - 1) / kRecord * kRecord;
}

// A name that fills its field completely has no terminator, so the search is bounded by the width
// and strlen cannot be used on a record.
size_t field_length(const unsigned char* rec, Field f) {
    size_t n = 0;
    while (n < f.width && rec[f.offset + n] != '\0') ++n;
    return n;
}

// Numeric field: octal digits, optionally space-padded, ended by a space or NUL; or GNU base-256 when the
// first byte has its top bit set. False for malformed or negative values.
bool parse_number(const unsigned char* rec, Field f, uint64_t* out) {
    const unsigned char* p = rec + f.offset;
    uint64_t v = 0;
    if (p[0] & 0x80u) {
        if (p[0] != 0x80u) return false;  // negative or unknown
        for (unsigned i = 1; i < f.width; ++i) {
            // If the top byte is already occupied, shifting by 8 would drop it. Wide fields with
            // leading zero bytes pass, since the limit is on the value and not on the byte count.
            if (v >> 56) return false;
            v = (v << 8) | p[i];
        }
        *out = v;
        return true;
    }
    unsigned i = 0;
    while (i < f.width && p[i] == ' ') ++i;
    for (; i < f.width && p[i] >= '0' && p[i] <= '7'; ++i) {
        // The next digit needs three more bits; a value reaching into the top four is refused
        // before the shift can lose any.
        if (v >> 60) return false;
        v = (v << 3) | static_cast<unsigned>(p[i] - '0');
    }
    // After the digits only filler may follow: "644 " gives 420, while "12 3" fails at the 3. A
    // field with no digits at all, just spaces or NULs, reads as 0.
    for (; i < f.width; ++i) {
        if (p[i] != ' ' && p[i] != '\0') return false;
    }
    *out = v;
    return true;
}

// Narrows to 32 bits with a range check; *out is left untouched on failure, so callers have to
// supply their own fallback.
bool parse_u32(const unsigned char* rec, Field f, unsigned* out) {
    uint64_t v = 0;
    if (!parse_number(rec, f, &v) || v > UINT32_MAX) return false;
    *out = static_cast<unsigned>(v);
    return true;
}

bool checksum_ok(const unsigned char* rec) {
    uint64_t stored = 0;
    // An empty field would parse as 0, so it is refused here before being compared with a sum.
    if (field_length(rec, kChecksum) == 0 || !parse_number(rec, kChecksum, &stored)) return false;
    uint64_t sum = 0;
    int64_t signed_sum = 0;
    for (unsigned i = 0; i < kRecord; ++i) {
        const bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.width;
        // The sum is defined with the checksum field itself read as eight spaces, since its final
        // value is not known while summing. put_checksum follows the same rule.
        const unsigned char c = in_field ? ' ' : rec[i];
        sum += c;
        signed_sum += static_cast<signed char>(c);
    }
    // Some old writers summed signed chars.
    return stored == sum || static_cast<int64_t>(stored) == signed_sum;
}

// Has to be tested before checksum_ok, which rejects a zero record for its empty checksum field
// and would turn the end of the archive into an error.
bool all_zero(const unsigned char* rec) {
    for (unsigned i = 0; i < kRecord; ++i) {
        if (rec[i] != 0) return false;
    }
    return true;
}

// Keeps the first error but returns the present one, so callers can record and return in a single
// statement.
int set_error(mtar_t* t, int err) {
    if (t->error == MTAR_ESUCCESS) t->error = err;
    return err;
}

// Negative results of the caller's operations pass through unchanged; a positive one is no MTAR
// code and becomes the fallback. A read returning 1 is reported as MTAR_EREADFAIL.
int io_result(int r, int fallback) {
    if (r == MTAR_ESUCCESS) return MTAR_ESUCCESS;
    return r < 0 ? r : fallback;
}

int read_bytes(mtar_t* t, void* data, unsigned size) {
    if (size == 0) return MTAR_ESUCCESS;
    if (t->ops->read == nullptr) return set_error(t, MTAR_EREADFAIL);
    const int r = io_result(t->ops->read(t->stream, data, size), MTAR_EREADFAIL);
    if (r != MTAR_ESUCCESS) return set_error(t, r);
    // pos advances only after a complete read. After a failed one the real stream offset is
    // unknown, and the sticky error keeps load_header from going on from there.
    t->pos += size;
    return MTAR_ESUCCESS;
}

// Moves forward to `offset`, seeking or, without a seek operation, reading and discarding.
int skip_to(mtar_t* t, uint64_t offset) {
    if (offset == t->pos) return MTAR_ESUCCESS;
    // Going backwards is refused, as the stream may be forward-only; offsets beyond 32 bits would
    // not fit pos or the seek operation.
    if (offset < t->pos || offset > UINT32_MAX) return set_error(t, MTAR_ESEEKFAIL);
    if (t->ops->seek != nullptr) {
        const int r = io_result(t->ops->seek(t->stream, static_cast<unsigned>(offset)), MTAR_ESEEKFAIL);
        if (r != MTAR_ESUCCESS) return set_error(t, r);
        t->pos = static_cast<unsigned>(offset);
        return MTAR_ESUCCESS;
    }
    while (t->pos < offset) {
        const uint64_t left = offset - t->pos;
        // Discarded bytes land in the record buffer, so a header must be fully decoded before
        // anything skips.
        const int r = read_bytes(t, t->record, left < kRecord ? static_cast<unsigned>(left) : kRecord);
        if (r != MTAR_ESUCCESS) return r;
    }
    return MTAR_ESUCCESS;
}

// Reads the data records of an extension entry, handing each byte to `consume`.
template <typename Consume>
int read_extension_data(mtar_t* t, uint64_t size, Consume consume) {
    if (t->pos + round_up(size) > UINT32_MAX) return set_error(t, MTAR_EBADFORMAT);
    uint64_t left = size;
    while (left > 0) {
        // Whole records are read, while just the bytes within size reach consume. With size 600
        // the second record delivers 88 bytes and its other 424 are padding, which leaves pos at
        // the next header.
        int r = read_bytes(t, t->record, kRecord);
        if (r != MTAR_ESUCCESS) return r;
        const unsigned n = left < kRecord ? static_cast<unsigned>(left) : kRecord;
        for (unsigned i = 0; i < n; ++i) {
            r = consume(t->record[i]);
            if (r != MTAR_ESUCCESS) return set_error(t, r);
        }
        left -= n;
    }
    return MTAR_ESUCCESS;
}

// GNU 'L' / 'K' record data: the name, NUL-terminated (the terminator may be missing).
int read_long_name(mtar_t* t, uint64_t size, char* dst) {
    size_t len = 0;
    bool ended = false;
    const int r = read_extension_data(t, size, [&](unsigned char c) {
        // Bytes after the terminator are ignored but still have to be read, so that the stream
        // ends up at the next record.
        if (ended) return MTAR_ESUCCESS;
        if (c == '\0') {
            ended = true;
            return MTAR_ESUCCESS;
        }
        // Leaves room for the terminator: with a capacity of 512 the 511th character is stored and
        // a 512th gives the error.
        if (len + 1 >= MTAR_NAME_MAX) return MTAR_ENAMETOOLONG;
        dst[len++] = static_cast<char>(c);
        return MTAR_ESUCCESS;
    });
    dst[len] = '\0';
    return r;
}

// Values taken from extended headers for the next entry.
struct Overrides {
    bool name = false;
    bool linkname = false;
    bool size = false;
    uint64_t size_value = 0;
};

// pax extended header data: records "LENGTH KEY=VALUE\n", LENGTH counting the whole record in decimal.
class PaxParser {
  public:
    PaxParser(mtar_t* t, Overrides* o) : t_(t), o_(o) {}

    // Works a byte at a time because pax records ignore the 512-byte boundaries. For "11
    // path=ab\n" used_ is 3 at the space, 8 at '=' and 11 at the newline, which equals the
    // announced length and closes the record.
    int feed(unsigned char c) {
        ++used_;
        switch (state_) {
            case State::Length:
                // Once a NUL has started the padding, a digit no longer counts as a new record and
                // falls through to the error below.
                if (c >= '0' && c <= '9' && !trailer_) {
                    if (length_ > (1u << 30)) return MTAR_EBADFORMAT;
                    length_ = length_ * 10 + (c - '0');
                    ++digits_;
                    return MTAR_ESUCCESS;
                }
                if (c == ' ' && digits_ > 0) {
                    state_ = State::Key;
                    key_len_ = 0;
                    return MTAR_ESUCCESS;
                }
                if (c == '\0' && digits_ == 0) {  // tolerate NUL padding after the last record
                    trailer_ = true;
                    return MTAR_ESUCCESS;
                }
                return MTAR_EBADFORMAT;
            case State::Key:
                // At least one byte must remain after the key for the newline. Value therefore
                // starts with used_ below length_ and meets the exact match there, instead of
                // running past it.
                if (used_ >= length_) return MTAR_EBADFORMAT;
                if (c == '=') {
                    begin_value();
                    state_ = State::Value;
                } else if (key_len_ < sizeof key_) {
                    key_[key_len_++] = static_cast<char>(c);
                } else {
                    key_len_ = sizeof key_ + 1;  // longer than any key of interest
                }
                return MTAR_ESUCCESS;
            case State::Value:
                // The length ends the value, not the newline, so a path may itself contain
                // newlines.
                if (used_ == length_) {
                    if (c != '\n') return MTAR_EBADFORMAT;
                    end_value();
                    state_ = State::Length;
                    used_ = 0;
                    length_ = 0;
                    digits_ = 0;
                    return MTAR_ESUCCESS;
                }
                return value_byte(c);
        }
        return MTAR_EBADFORMAT;
    }

    // True between records. Data that stops within a length, key or value leaves it false, and
    // load_header reports that as a bad format.
    bool complete() const { return state_ == State::Length && digits_ == 0; }

  private:
    enum class State { Length, Key, Value };
    enum class Target { None, Path, Linkpath, Size };

    bool key_is(const char* k) const {
        const size_t n = std::strlen(k);
        // key_ has no terminator, so the length is compared along with the bytes; this also keeps
        // "pat" or "paths" from matching "path".
        return key_len_ == n && std::memcmp(key_, k, n) == 0;
    }

    void begin_value() {
        value_len_ = 0;
        size_ = 0;
        if (key_is("path")) {
            target_ = Target::Path;
        } else if (key_is("linkpath")) {
            target_ = Target::Linkpath;
        } else if (key_is("size")) {
            target_ = Target::Size;
        } else {
            target_ = Target::None;
        }
    }

    int value_byte(unsigned char c) {
        switch (target_) {
            case Target::Path:
            case Target::Linkpath: {
                if (c == '\0') return MTAR_EBADFORMAT;
                if (value_len_ + 1 >= MTAR_NAME_MAX) return MTAR_ENAMETOOLONG;
                // A partly written name does no harm if a later byte fails, because header_loaded
                // is not set until decode_header succeeds.
                char* dst = target_ == Target::Path ? t_->header.name : t_->header.linkname;
                dst[value_len_++] = static_cast<char>(c);
                return MTAR_ESUCCESS;
            }
            case Target::Size:
                // Checking the old value before multiplying keeps the 64-bit number from
                // overflowing. The result can still exceed 32 bits, which decode_header rejects.
                if (c < '0' || c > '9' || size_ > UINT32_MAX) return MTAR_EBADFORMAT;
                size_ = size_ * 10 + (c - '0');
                // Counts digits so that end_value can tell an empty size, which cancels, from an
                // explicit 0, which applies.
                ++value_len_;
                return MTAR_ESUCCESS;
            case Target::None:
                return MTAR_ESUCCESS;
        }
        return MTAR_EBADFORMAT;
    }

    // An empty value cancels an earlier one: the header field applies again.
    void end_value() {
        switch (target_) {
            case Target::Path:
                t_->header.name[value_len_] = '\0';
                o_->name = value_len_ > 0;
                break;
            case Target::Linkpath:
                t_->header.linkname[value_len_] = '\0';
                o_->linkname = value_len_ > 0;
                break;
            case Target::Size:
                o_->size = value_len_ > 0;
                o_->size_value = size_;
                break;
            case Target::None:
                break;
        }
    }

    mtar_t* t_;
    Overrides* o_;
    State state_ = State::Length;
    Target target_ = Target::None;
    uint32_t length_ = 0;
    uint32_t used_ = 0;
    unsigned digits_ = 0;
    bool trailer_ = false;
    char key_[16] = {};
    size_t key_len_ = 0;
    size_t value_len_ = 0;
    uint64_t size_ = 0;
};

// The destination needs f.width + 1 bytes, since a full field gets its terminator appended.
void copy_field(char* dst, const unsigned char* rec, Field f) {
    const size_t n = field_length(rec, f);
    std::memcpy(dst, rec + f.offset, n);
    dst[n] = '\0';
}

// Fills t->header from a regular header record, applying the extension overrides.
int decode_header(mtar_t* t, const Overrides& o) {
    const unsigned char* rec = t->record;
    mtar_header_t& h = t->header;
    uint64_t size = 0;
    // The header's own size must be well formed even when an extended header replaces it below.
    if (!parse_number(rec, kSize, &size)) return set_error(t, MTAR_EBADFORMAT);
    if (o.size) size = o.size_value;
    // Checks the end of the padded data too, so that mtar_next can store the following entry's
    // offset in 32 bits.
    if (size > UINT32_MAX || t->pos + round_up(size) > UINT32_MAX) return set_error(t, MTAR_EBADFORMAT);
    h.size = static_cast<unsigned>(size);
    // Ownership, mode and time are informative only: a malformed value reads as 0.
    if (!parse_u32(rec, kMode, &h.mode)) h.mode = 0;
    if (!parse_u32(rec, kUid, &h.owner)) h.owner = 0;
    if (!parse_u32(rec, kGid, &h.group)) h.group = 0;
    if (!parse_u32(rec, kMtime, &h.mtime)) h.mtime = 0;
    h.type = rec[kTypeOffset] == '\0' ? unsigned{MTAR_TREG} : unsigned{rec[kTypeOffset]};

    if (!o.name) {
        // The prefix field only exists in POSIX ustar; GNU's own format keeps other data there.
        const bool posix = std::memcmp(rec + kMagic.offset, kUstarMagic, sizeof kUstarMagic) == 0;
        const size_t prefix = posix ? field_length(rec, kPrefix) : 0;
        const size_t name = field_length(rec, kName);
        char* p = h.name;
        if (prefix > 0) {
            // A prefix "a/b" and a name "c.txt" give "a/b/c.txt"; the slash between them is not
            // stored in the record. Both lengths come from field_length, since either field may be
            // full and unterminated.
            std::memcpy(p, rec + kPrefix.offset, prefix);
            p += prefix;
            *p++ = '/';
        }
        std::memcpy(p, rec + kName.offset, name);
        p[name] = '\0';
    }
    if (!o.linkname) copy_field(h.linkname, rec, kLinkname);

    t->data_pos = t->pos;
    t->remaining = h.size;
    // Set last, after the checks, so a header that fails halfway is not taken for the current
    // entry.
    t->header_loaded = 1;
    return MTAR_ESUCCESS;
}

// Makes the current entry available, decoding it on the first call and returning at once on later
// ones. The order of the guards matters: a stored error wins over a loaded header, so reading
// stops after a failed data read too.
int load_header(mtar_t* t) {
    if (!is_open_for(t, MTAR_READ)) return MTAR_EMISUSE;
    if (t->error != MTAR_ESUCCESS) return t->error;
    if (t->header_loaded) return MTAR_ESUCCESS;
    if (t->at_end) return MTAR_ENULLRECORD;
    // mtar_next and mtar_rewind leave the stream at entry_pos, in which case nothing moves here.
    int r = skip_to(t, t->entry_pos);
    if (r != MTAR_ESUCCESS) return r;

    // Lives for one entry but across all its extension records, so an 'L' and a 'K' in front of
    // the same header both take effect.
    Overrides o;
    for (;;) {
        r = read_bytes(t, t->record, kRecord);
        if (r != MTAR_ESUCCESS) return r;
        if (all_zero(t->record)) {
            // One zero record ends the archive; the second is not read. This is a state and not an
            // error, so mtar_last_error stays clear.
            t->at_end = 1;
            return MTAR_ENULLRECORD;
        }
        if (!checksum_ok(t->record)) return set_error(t, MTAR_EBADCHKSUM);
        uint64_t size = 0;
        // For an extension record this is the length of its data. decode_header parses the field
        // again for a regular entry.
        if (!parse_number(t->record, kSize, &size)) return set_error(t, MTAR_EBADFORMAT);
        switch (t->record[kTypeOffset]) {
            case 'L':
                r = read_long_name(t, size, t->header.name);
                // May be set before r is checked, because on failure the loop returns and the
                // overrides are dropped.
                o.name = true;
                break;
            case 'K':
                r = read_long_name(t, size, t->header.linkname);
                o.linkname = true;
                break;
            case 'x': {
                // A fresh parser for each extended header, while the overrides it fills are
                // shared, so a later record replaces an earlier one's value.
                PaxParser pax(t, &o);
                r = read_extension_data(t, size, [&](unsigned char c) { return pax.feed(c); });
                if (r == MTAR_ESUCCESS && !pax.complete()) r = set_error(t, MTAR_EBADFORMAT);
                break;
            }
            case 'g':
                // The contents are dropped, but the data must still be read or the next record
                // would start in the middle of it.
                r = read_extension_data(t, size, [](unsigned char) { return MTAR_ESUCCESS; });
                break;
            // Types without special handling, unknown ones included, become ordinary entries with
            // their type byte passed on to the caller.
            default:
                return decode_header(t, o);
        }
        if (r != MTAR_ESUCCESS) return r;
    }
}

// ---- Writing ---------------------------------------------------------------------------------------------

int write_bytes(mtar_t* t, const void* data, unsigned size) {
    // Unlike read errors, write errors are returned without being stored in the archive, so the
    // caller has to act on them at once.
    if (size == 0) return MTAR_ESUCCESS;
    if (t->ops->write == nullptr) return MTAR_EWRITEFAIL;
    const int r = io_result(t->ops->write(t->stream, data, size), MTAR_EWRITEFAIL);
    if (r != MTAR_ESUCCESS) return r;
    t->pos += size;
    return MTAR_ESUCCESS;
}

int write_padding(mtar_t* t, uint64_t data_size) {
    // 700 bytes of data need 1024 - 700 = 324 zeros; an exact multiple of 512 needs none.
    const unsigned pad = static_cast<unsigned>(round_up(data_size) - data_size);
    if (pad == 0) return MTAR_ESUCCESS;
    std::memset(t->record, 0, kRecord);
    return write_bytes(t, t->record, pad);
}

// Octal, zero-padded, NUL-terminated in the field's width.
bool put_octal(unsigned char* rec, Field f, uint64_t value) {
    unsigned char* p = rec + f.offset;
    // Fills width - 1 digits from the right: 0644 in an 8-byte field becomes "0000644" and a NUL.
    // A non-zero rest means the value did not fit, and its high digits are lost.
    for (unsigned i = f.width - 1; i-- > 0;) {
        p[i] = static_cast<unsigned char>('0' + (value & 7u));
        value >>= 3;
    }
    p[f.width - 1] = '\0';
    return value == 0;
}

// Cuts at the field width and adds no terminator. A shorter string is ended by the zeros
// fill_record put there, so that call must come first.
void put_string(unsigned char* rec, Field f, const char* s, size_t n) {
    std::memcpy(rec + f.offset, s, n < f.width ? n : f.width);
}

// Stream of pax extended header data, written through the record buffer.
class RecordWriter {
  public:
    // Takes over and clears the shared record buffer, so a header built in it must already have
    // been written.
    explicit RecordWriter(mtar_t* t) : t_(t) { std::memset(t_->record, 0, kRecord); }

    int put(const char* s, size_t n) {
        // After a failed write the loop does nothing more and the error is returned from then on,
        // which lets put_pax_record ignore the intermediate results.
        for (size_t i = 0; i < n && r_ == MTAR_ESUCCESS; ++i) {
            t_->record[fill_++] = static_cast<unsigned char>(s[i]);
            if (fill_ == kRecord) flush();
        }
        return r_;
    }

    int finish() {
        // The buffer is cleared after each flush, so the last, partly filled record goes out
        // already padded with zeros.
        if (fill_ > 0 && r_ == MTAR_ESUCCESS) flush();
        return r_;
    }

  private:
    void flush() {
        r_ = write_bytes(t_, t_->record, kRecord);
        std::memset(t_->record, 0, kRecord);
        fill_ = 0;
    }

    mtar_t* t_;
    unsigned fill_ = 0;
    int r_ = MTAR_ESUCCESS;
};

size_t decimal_digits(uint64_t v) {
    size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Length of the pax record "LENGTH key=value\n", LENGTH counting itself.
uint64_t pax_record_length(size_t key_len, size_t value_len) {
    const uint64_t base = key_len + value_len + 3;  // ' ', '=', '\n'
    uint64_t len = base + decimal_digits(base);
    // The length counts its own digits, which can add one more. A base of 98 gives 98 + 2 = 100,
    // now three digits, so the result is 101. One correction is enough, as a single extra digit
    // cannot cause another carry.
    if (decimal_digits(len) != decimal_digits(base)) len = base + decimal_digits(len);
    return len;
}

int put_pax_record(RecordWriter& w, const char* key, const char* value, size_t value_len) {
    const size_t key_len = std::strlen(key);
    uint64_t len = pax_record_length(key_len, value_len);
    char digits[24];
    size_t n = decimal_digits(len);
    // Writes the digits from the right and uses up len, which is why n is computed beforehand.
    for (size_t i = n; i-- > 0; len /= 10) digits[i] = static_cast<char>('0' + len % 10);
    w.put(digits, n);
    w.put(" ", 1);
    w.put(key, key_len);
    w.put("=", 1);
    w.put(value, value_len);
    return w.put("\n", 1);
}

struct EntryInfo {
    unsigned mode;
    unsigned owner;
    unsigned group;
    unsigned size;
    unsigned mtime;
    unsigned type;
    const char* name;
    const char* linkname;
};

// Clears the whole record, then fills the fields that do not depend on the name. Size and type are
// separate parameters because the extended header in front of an entry shares its other values but
// has its own data length. Names and then the checksum have to follow.
void fill_record(unsigned char* rec, const EntryInfo& e, uint64_t size, unsigned char type) {
    std::memset(rec, 0, kRecord);
    put_octal(rec, kMode, e.mode & 07777u);
    // 07777777, or 2097151, is the largest value seven octal digits hold; a larger id is written
    // as 0 and not with its high digits cut.
    put_octal(rec, kUid, e.owner > 07777777u ? 0 : e.owner);
    put_octal(rec, kGid, e.group > 07777777u ? 0 : e.group);
    put_octal(rec, kSize, size);
    put_octal(rec, kMtime, e.mtime);
    rec[kTypeOffset] = type;
    std::memcpy(rec + kMagic.offset, kUstarMagic, sizeof kUstarMagic);
    rec[kVersion.offset] = '0';
    rec[kVersion.offset + 1] = '0';
    put_octal(rec, kDevMajor, 0);
    put_octal(rec, kDevMinor, 0);
}

// Must be the last change to a record, since any byte altered afterwards invalidates the sum.
void put_checksum(unsigned char* rec) {
    std::memset(rec + kChecksum.offset, ' ', kChecksum.width);
    unsigned sum = 0;
    for (unsigned i = 0; i < kRecord; ++i) sum += rec[i];
    // The largest possible sum, 512 * 255 = 130560, is 377000 in octal, so six digits suffice.
    put_octal(rec, Field{kChecksum.offset, 7}, sum);  // six digits, NUL, then the space left in place
}

// Where a name goes in a ustar header: the name field alone, or prefix + '/' + name.
struct Split {
    bool fits;
    size_t prefix;  // length of the prefix part, 0 when the name field alone holds it
};

Split split_name(const char* name, size_t len) {
    if (len <= kName.width) return {true, 0};
    // The part after the split must fit the name field, the part before it the prefix field.
    const size_t first = len - kName.width - 1;
    // Stopping before the last byte keeps the name part from being empty, so the closing slash of
    // a directory is no split point. The first slash that fits is taken, giving the shortest
    // prefix.
    for (size_t i = first; i < len - 1 && i <= kPrefix.width; ++i) {
        if (name[i] == '/' && i > 0) return {true, i};
    }
    return {false, 0};
}

int write_entry(mtar_t* t, const EntryInfo& e) {
    if (!is_open_for(t, MTAR_WRITE)) return MTAR_EMISUSE;
    // Data still owed to the previous entry blocks a new header, which would otherwise be counted
    // as part of that data.
    if (t->remaining > 0 || e.name == nullptr || e.name[0] == '\0') return MTAR_EMISUSE;
    const size_t name_len = std::strlen(e.name);
    const size_t link_len = e.linkname != nullptr ? std::strlen(e.linkname) : 0;
    const Split split = split_name(e.name, name_len);
    const bool long_link = link_len > kLinkname.width;
    int r = MTAR_ESUCCESS;

    if (!split.fits || long_link) {
        // pax extended header carrying the full names.
        uint64_t size = 0;
        // The 4 and the 8 are the lengths of "path" and "linkpath". The size must be known before
        // the records are produced, as it goes into the header in front of them, so it has to
        // agree with what put_pax_record writes.
        if (!split.fits) size += pax_record_length(4, name_len);
        if (long_link) size += pax_record_length(8, link_len);
        if (size > UINT32_MAX) return MTAR_ENAMETOOLONG;
        const char* base = std::strrchr(e.name, '/');
        // Uses the last path component for the extended header's own name; a name ending in a
        // slash has none, so it is taken whole.
        base = base != nullptr && base[1] != '\0' ? base + 1 : e.name;
        char pax_name[kName.width];
        constexpr char kDir[] = "PaxHeaders/";
        const size_t base_len = std::strlen(base);
        // Of the 100 bytes, "PaxHeaders/" takes 11, leaving at most 89 for the base name.
        const size_t keep =
            base_len < sizeof pax_name - (sizeof kDir - 1) ? base_len : sizeof pax_name - (sizeof kDir - 1);
        std::memcpy(pax_name, kDir, sizeof kDir - 1);
        std::memcpy(pax_name + sizeof kDir - 1, base, keep);
        fill_record(t->record, e, size, 'x');
        put_string(t->record, kName, pax_name, sizeof kDir - 1 + keep);
        put_checksum(t->record);
        r = write_bytes(t, t->record, kRecord);
        if (r != MTAR_ESUCCESS) return r;
        RecordWriter w(t);
        if (!split.fits) put_pax_record(w, "path", e.name, name_len);
        if (long_link) put_pax_record(w, "linkpath", e.linkname, link_len);
        // Leaves the stream on a record boundary, so the entry's real header can follow without
        // further padding.
        r = w.finish();
        if (r != MTAR_ESUCCESS) return r;
    }

    fill_record(t->record, e, e.size, static_cast<unsigned char>(e.type));
    if (split.prefix > 0) {
        put_string(t->record, kPrefix, e.name, split.prefix);
        // Skips the slash at the split, which the reader puts back when joining the parts.
        put_string(t->record, kName, e.name + split.prefix + 1, name_len - split.prefix - 1);
    } else {
        put_string(t->record, kName, e.name, name_len);  // cut when the pax header holds the full name
    }
    if (link_len > 0) put_string(t->record, kLinkname, e.linkname, link_len);
    put_checksum(t->record);
    r = write_bytes(t, t->record, kRecord);
    if (r != MTAR_ESUCCESS) return r;
    // Kept for mtar_write_data, which needs the full size to work out the padding once remaining
    // has reached 0.
    t->header.size = e.size;
    t->remaining = e.size;
    return MTAR_ESUCCESS;
}

}  // namespace

extern "C" {

const char* mtar_strerror(int err) {
    switch (err) {
        case MTAR_ESUCCESS:
            return "success";
        case MTAR_EFAILURE:
            return "failure";
        case MTAR_EOPENFAIL:
            return "could not open";
        case MTAR_EREADFAIL:
            return "could not read";
        case MTAR_EWRITEFAIL:
            return "could not write";
        case MTAR_ESEEKFAIL:
            return "could not seek";
        case MTAR_EBADCHKSUM:
            return "bad checksum";
        case MTAR_ENULLRECORD:
            return "null record";
        case MTAR_ENOTFOUND:
            return "file not found";
        case MTAR_EBADFORMAT:
            return "malformed header";
        case MTAR_ENAMETOOLONG:
            return "name too long";
        case MTAR_EMISUSE:
            return "invalid call";
        default:
            return "unknown error";
    }
}

int mtar_init(mtar_t* tar, int access, const mtar_ops_t* ops, void* stream) {
    if (tar == nullptr || ops == nullptr || (access != MTAR_READ && access != MTAR_WRITE))
        return MTAR_EFAILURE;
    // Clears whatever the structure held, so it need not be initialised, but an archive still open
    // in it is forgotten without being closed.
    std::memset(tar, 0, sizeof *tar);
    tar->ops = ops;
    tar->stream = stream;
    tar->access = access;
    return MTAR_ESUCCESS;
}

int mtar_close(mtar_t* tar) {
    if (tar == nullptr || tar->access == 0) return MTAR_EMISUSE;
    const int r = tar->ops->close != nullptr ? tar->ops->close(tar->stream) : MTAR_ESUCCESS;
    // The archive counts as closed even if the operation failed, so a second close gives
    // MTAR_EMISUSE and does not reach the stream again. Closing writes nothing; a writer has to
    // call mtar_finalize before.
    tar->access = 0;
    return r;
}

int mtar_is_open(const mtar_t* tar) {
    return tar != nullptr && tar->access != 0;
}

int mtar_access_mode(const mtar_t* tar) {
    return tar != nullptr ? tar->access : 0;
}

int mtar_rewind(mtar_t* tar) {
    if (!is_open_for(tar, MTAR_READ)) return MTAR_EMISUSE;
    if (tar->ops->seek != nullptr) {
        const int r = io_result(tar->ops->seek(tar->stream, 0), MTAR_ESEEKFAIL);
        // Returns before any field changes, so a failed rewind leaves the position and an earlier
        // error as they were.
        if (r != MTAR_ESUCCESS) return r;
    } else if (tar->pos != 0) {
        return MTAR_ESEEKFAIL;
    }
    tar->pos = 0;
    tar->entry_pos = 0;
    tar->data_pos = 0;
    tar->remaining = 0;
    tar->header_loaded = 0;
    tar->at_end = 0;
    // Does not look at a stored error on the way in, which makes rewinding the way to recover from
    // one.
    tar->error = MTAR_ESUCCESS;
    return MTAR_ESUCCESS;
}

int mtar_read_header(mtar_t* tar, mtar_header_t* h) {
    if (h == nullptr) return MTAR_EFAILURE;
    const int r = load_header(tar);
    if (r == MTAR_ESUCCESS && h != &tar->header) *h = tar->header;
    return r;
}

int mtar_next(mtar_t* tar) {
    const int r = load_header(tar);
    if (r != MTAR_ESUCCESS) return r;
    // Computed from the header and not from what was read, so an entry can be left with its data
    // partly read or untouched. Data at 512 with size 700 leads to 512 + 1024 = 1536.
    const uint64_t next = uint64_t{tar->data_pos} + round_up(tar->header.size);
    const int s = skip_to(tar, next);
    if (s != MTAR_ESUCCESS) return s;
    tar->entry_pos = static_cast<unsigned>(next);
    // The next header is not read yet, so reaching the end of the archive shows up in the
    // following call.
    tar->header_loaded = 0;
    tar->remaining = 0;
    return MTAR_ESUCCESS;
}

int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h) {
    if (name == nullptr) return MTAR_EFAILURE;
    int r = mtar_rewind(tar);
    if (r != MTAR_ESUCCESS) return r;
    for (;;) {
        r = load_header(tar);
        if (r == MTAR_ENULLRECORD) return MTAR_ENOTFOUND;
        if (r != MTAR_ESUCCESS) return r;
        // The name must match exactly as stored, a directory's trailing slash included, and the
        // first match wins. The entry stays current, so mtar_read_data can follow directly.
        if (std::strcmp(tar->header.name, name) == 0) {
            if (h != nullptr) *h = tar->header;
            return MTAR_ESUCCESS;
        }
        r = mtar_next(tar);
        if (r != MTAR_ESUCCESS) return r;
    }
}

int mtar_read_data(mtar_t* tar, void* ptr, unsigned size) {
    if (ptr == nullptr || load_header(tar) != MTAR_ESUCCESS) return 0;
    unsigned n = size < tar->remaining ? size : tar->remaining;
    // The count is returned as an int, so one call delivers at most INT_MAX bytes and the rest
    // stays for the next.
    if (n > 0x7FFFFFFFu) n = 0x7FFFFFFFu;
    if (n == 0) return 0;
    // Data start plus what has been consumed: after 100 of 700 bytes, remaining is 600 and the
    // offset is data_pos + 100.
    const uint64_t at = uint64_t{tar->data_pos} + (tar->header.size - tar->remaining);
    if (skip_to(tar, at) != MTAR_ESUCCESS || read_bytes(tar, ptr, n) != MTAR_ESUCCESS) return 0;
    tar->remaining -= n;
    return static_cast<int>(n);
}

int mtar_eof_data(const mtar_t* tar) {
    // Does not load a header itself, so right after mtar_next it is non-zero until a call such as
    // mtar_read_header has loaded the entry.
    return tar == nullptr || !tar->header_loaded || tar->remaining == 0;
}

int mtar_last_error(const mtar_t* tar) {
    return tar != nullptr ? tar->error : MTAR_EFAILURE;
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* param) {
    if (cb == nullptr) return MTAR_EFAILURE;
    int r = mtar_rewind(tar);
    if (r != MTAR_ESUCCESS) return r;
    for (;;) {
        r = load_header(tar);
        if (r == MTAR_ENULLRECORD) return MTAR_ESUCCESS;
        if (r != MTAR_ESUCCESS) return r;
        // The callback gets the archive's own header, which the next entry overwrites, so it must
        // copy what it wants to keep. It should not call mtar_next, as the walk does so afterwards
        // and would skip an entry.
        r = cb(tar, &tar->header, param);
        if (r != 0) return r;
        r = mtar_next(tar);
        if (r != MTAR_ESUCCESS) return r;
    }
}

int mtar_write_header(mtar_t* tar, const mtar_header_t* h) {
    if (h == nullptr) return MTAR_EFAILURE;
    // write_entry measures both names with strlen, so each needs a terminator inside its array.
    if (std::memchr(h->name, '\0', MTAR_NAME_MAX) == nullptr ||
        std::memchr(h->linkname, '\0', MTAR_NAME_MAX) == nullptr) {
        return MTAR_ENAMETOOLONG;
    }
    return write_entry(tar, {h->mode, h->owner, h->group, h->size, h->mtime, h->type, h->name, h->linkname});
}

int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size) {
    // The modification time is 0 and there is no link name; use mtar_write_header to set such
    // fields.
    return write_entry(tar, {0644, 0, 0, size, 0, MTAR_TREG, name, nullptr});
}

int mtar_write_dir_header(mtar_t* tar, const char* name) {
    // The name is stored as passed, without a slash being added.
    return write_entry(tar, {0755, 0, 0, 0, 0, MTAR_TDIR, name, nullptr});
}

int mtar_write_data(mtar_t* tar, const void* data, unsigned size) {
    if (!is_open_for(tar, MTAR_WRITE)) return MTAR_EMISUSE;
    // Writing past the announced size is refused as a whole, before any byte goes out.
    if (size > tar->remaining || (data == nullptr && size > 0)) return MTAR_EMISUSE;
    const int r = write_bytes(tar, data, size);
    if (r != MTAR_ESUCCESS) return r;
    tar->remaining -= size;
    // Padding is tied to the call that writes the last byte. Without the size check an empty call
    // after a finished 700-byte entry would add its 324 zeros a second time.
    return tar->remaining == 0 && size > 0 ? write_padding(tar, tar->header.size) : MTAR_ESUCCESS;
}

int mtar_finalize(mtar_t* tar) {
    if (!is_open_for(tar, MTAR_WRITE)) return MTAR_EMISUSE;
    // While data is owed, the zero records would be taken for the entry's contents and the archive
    // would have no end.
    if (tar->remaining > 0) return MTAR_EMISUSE;
    std::memset(tar->record, 0, kRecord);
    int r = write_bytes(tar, tar->record, kRecord);
    // The format ends with two zero records. The archive stays open afterwards, so mtar_close is
    // still needed.
    if (r == MTAR_ESUCCESS) r = write_bytes(tar, tar->record, kRecord);
    return r;
}

}  // extern "C"
