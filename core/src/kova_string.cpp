// Growable byte string with inline storage for short contents, and the compact formatter.
#include "core/kova_string.h"

#include "core/check.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Inline mode (ptr == nullptr): up to 6 bytes of text and the terminator live in `inl.data`, the
// size in `inl.size`. Heap mode: `heap.size` and `heap.capacity` describe the buffer at `ptr`.
struct KovaString {
    // The two layouts share storage, so a mode switch must save what it needs from one before
    // writing the other.
    union {
        struct {
            size_t size;
            size_t capacity;  // bytes allocated, terminator included
        } heap;
        struct {
            char data[7];
            uint8_t size;
        } inl;
    };
    char* ptr;
};

namespace {

// Seven bytes, terminator included, to match how heap.capacity counts.
constexpr size_t kInlineCapacity = sizeof(KovaString::inl.data);
static_assert(sizeof(KovaString::inl) <= sizeof(KovaString::heap));

// ---------------------------------------------------------------------------------------------
// Formatter

// Bounded output: keeps counting past the end of the buffer so the caller learns the full length.
class Output {
public:
    Output(char* buffer, size_t size) : buffer_(buffer), size_(size) {}

    void put(char c) {
        // The last byte is held back for the terminator. With size 4, "abcdef" stores "abc" and
        // count_ reaches 6; with size 0 the buffer is not touched and may be null.
        if(count_ + 1 < size_) buffer_[count_] = c;
        count_++;
    }
    void put(const char* data, size_t length) {
        for(size_t i = 0; i < length; i++) put(data[i]);
    }
    void repeat(char c, size_t times) {
        for(size_t i = 0; i < times; i++) put(c);
    }
    // Writes the terminator after the text or, when truncated, into the last byte. Must be called
    // once output ends, because put does not terminate.
    size_t finish() {
        if(size_ > 0) buffer_[count_ < size_ ? count_ : size_ - 1] = '\0';
        return count_;
    }

private:
    char* buffer_;
    size_t size_;
    size_t count_ = 0;
};

enum class Length { None, Char, Short, Long, LongLong, Max, Size, Ptrdiff };

struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    size_t width = 0;
    // Separates "%d" from "%.0d", which both leave precision at 0.
    bool has_precision = false;
    size_t precision = 0;
    Length length = Length::None;
};

// emit_body must write exactly body_length characters, since the padding is computed from that
// count. Padding here is spaces; zero padding is part of the integer body.
void pad_field(Output& out, const Conversion& conv, size_t body_length, const auto& emit_body) {
    const size_t pad = conv.width > body_length ? conv.width - body_length : 0;
    if(!conv.left) out.repeat(' ', pad);
    emit_body();
    if(conv.left) out.repeat(' ', pad);
}

void format_integer(Output& out, const Conversion& conv, uintmax_t magnitude, bool negative, unsigned base,
                    bool upper, const char* prefix) {
    // One digit per bit covers the longest case, base 2. Digits are stored lowest first and
    // printed in reverse.
    char digits[sizeof(uintmax_t) * CHAR_BIT];
    size_t digit_count = 0;
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for(uintmax_t v = magnitude; v != 0; v /= base) digits[digit_count++] = alphabet[v % base];
    // Precision 0 with the value 0 prints no digits; otherwise 0 prints one digit.
    if(magnitude == 0 && !(conv.has_precision && conv.precision == 0)) digits[digit_count++] = '0';

    const char sign = negative ? '-' : conv.plus ? '+' : conv.space ? ' ' : '\0';
    const size_t sign_length = sign ? 1 : 0;
    const size_t prefix_length = strlen(prefix);

    size_t zeros = conv.has_precision && conv.precision > digit_count ? conv.precision - digit_count : 0;
    // The octal alternate form needs a leading 0: 8 prints as 010. A value of 0 already has its
    // digit, unless precision 0 removed it, in which case this zero supplies it.
    if(base == 8 && conv.alternate && zeros == 0 && (digit_count == 0 || digits[digit_count - 1] != '0')) {
        zeros = 1;
    }
    // Zero padding goes between the sign or prefix and the digits: -42 in width 8 uses 3
    // characters, so 5 zeros give -0000042. It gives way to left alignment and to a precision.
    if(conv.zero && !conv.left && !conv.has_precision) {
        const size_t used = sign_length + prefix_length + digit_count;
        if(conv.width > used + zeros) zeros = conv.width - used;
    }

    pad_field(out, conv, sign_length + prefix_length + zeros + digit_count, [&] {
        if(sign) out.put(sign);
        out.put(prefix, prefix_length);
        out.repeat('0', zeros);
        for(size_t i = digit_count; i > 0; i--) out.put(digits[i - 1]);
    });
}

// Arguments narrower than int arrive promoted to int, so they are read as int and cut back: 300
// with hh becomes 44. The list is taken by reference so that the caller continues after the value
// read.
intmax_t read_signed(Length length, va_list& args) {
    switch(length) {
    case Length::Char:
        return static_cast<signed char>(va_arg(args, int));
    case Length::Short:
        return static_cast<short>(va_arg(args, int));
    case Length::Long:
        return va_arg(args, long);
    case Length::LongLong:
        return va_arg(args, long long);
    case Length::Max:
        return va_arg(args, intmax_t);
    case Length::Size:
        return va_arg(args, std::make_signed_t<size_t>);
    case Length::Ptrdiff:
        return va_arg(args, ptrdiff_t);
    case Length::None:
        break;
    }
    return va_arg(args, int);
}

uintmax_t read_unsigned(Length length, va_list& args) {
    switch(length) {
    case Length::Char:
        return static_cast<unsigned char>(va_arg(args, unsigned int));
    case Length::Short:
        return static_cast<unsigned short>(va_arg(args, unsigned int));
    case Length::Long:
        return va_arg(args, unsigned long);
    case Length::LongLong:
        return va_arg(args, unsigned long long);
    case Length::Max:
        return va_arg(args, uintmax_t);
    case Length::Size:
        return va_arg(args, size_t);
    case Length::Ptrdiff:
        return va_arg(args, std::make_unsigned_t<ptrdiff_t>);
    case Length::None:
        break;
    }
    return va_arg(args, unsigned int);
}

// Advances p past the digits and saturates at SIZE_MAX instead of wrapping. Without digits it
// returns 0 and leaves p alone, so a missing width reads as 0 and "%.d" as precision 0.
size_t parse_number(const char*& p) {
    size_t value = 0;
    while(*p >= '0' && *p <= '9') {
        const size_t digit = static_cast<size_t>(*p - '0');
        value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
        p++;
    }
    return value;
}

// Formats into `out`; false on a malformed conversion.
bool format(Output& out, const char* format, va_list& args) {
    for(const char* p = format; *p != '\0';) {
        if(*p != '%') {
            out.put(*p++);
            continue;
        }
        p++;

        Conversion conv;
        for(bool flags = true; flags;) {
            switch(*p) {
            case '-': conv.left = true; break;
            case '+': conv.plus = true; break;
            case ' ': conv.space = true; break;
            case '#': conv.alternate = true; break;
            case '0': conv.zero = true; break;
            // The continue acts on the for loop, so p stays on the first character that is not a
            // flag.
            default: flags = false; continue;
            }
            p++;
        }

        if(*p == '*') {
            const int width = va_arg(args, int);
            // A negative width means left alignment with its absolute value. Negating after the
            // conversion to size_t avoids overflow for INT_MIN.
            if(width < 0) conv.left = true;
            conv.width = width < 0 ? -static_cast<size_t>(width) : static_cast<size_t>(width);
            p++;
        } else {
            conv.width = parse_number(p);
        }

        if(*p == '.') {
            p++;
            conv.has_precision = true;
            if(*p == '*') {
                const int precision = va_arg(args, int);
                // A negative precision counts as omitted.
                conv.has_precision = precision >= 0;
                conv.precision = precision >= 0 ? static_cast<size_t>(precision) : 0;
                p++;
            } else {
                conv.precision = parse_number(p);
            }
        }

        switch(*p) {
        case 'h':
            conv.length = Length::Short;
            if(*++p == 'h') {
                conv.length = Length::Char;
                p++;
            }
            break;
        case 'l':
            conv.length = Length::Long;
            if(*++p == 'l') {
                conv.length = Length::LongLong;
                p++;
            }
            break;
        case 'j': conv.length = Length::Max; p++; break;
        case 'z': conv.length = Length::Size; p++; break;
        case 't': conv.length = Length::Ptrdiff; p++; break;
        default: break;
        }

        // At the end of the string this reads the terminator, which falls to the default case and
        // returns before p is used again.
        const char conversion = *p++;
        switch(conversion) {
        case 'd':
        case 'i': {
            const intmax_t value = read_signed(conv.length, args);
            // Negating as unsigned keeps the most negative value in range.
            const uintmax_t magnitude = value < 0 ? -static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value);
            format_integer(out, conv, magnitude, value < 0, 10, false, "");
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'b': {
            const uintmax_t value = read_unsigned(conv.length, args);
            conv.plus = conv.space = false;
            const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : conversion == 'b' ? 2 : 16;
            const char* prefix = "";
            // Zero gets no prefix. Octal is left out because format_integer adds its leading 0 as
            // a digit.
            if(conv.alternate && value != 0) {
                prefix = conversion == 'x' ? "0x" : conversion == 'X' ? "0X" : conversion == 'b' ? "0b" : "";
            }
            format_integer(out, conv, value, false, base, conversion == 'X', prefix);
            break;
        }
        case 'p': {
            const uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            conv.plus = conv.space = false;
            // The prefix does not depend on the value, so a null pointer under plain "%p" prints
            // as 0x0.
            format_integer(out, conv, value, false, 16, false, "0x");
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            pad_field(out, conv, 1, [&] { out.put(c); });
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if(text == nullptr) text = "(null)";
            // With a precision, strnlen stops at that many bytes, so the text need not be
            // terminated within them.
            const size_t length = conv.has_precision ? strnlen(text, conv.precision) : strlen(text);
            pad_field(out, conv, length, [&] { out.put(text, length); });
            break;
        }
        case '%':
            out.put('%');
            break;
        // Unsupported letters, such as f and n, end formatting; the text emitted so far stays in
        // the output.
        default:
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// String storage

bool is_inline(const KovaString* s) {
    return s->ptr == nullptr;
}

char* data(KovaString* s) {
    return is_inline(s) ? s->inl.data : s->ptr;
}

const char* data(const KovaString* s) {
    return is_inline(s) ? s->inl.data : s->ptr;
}

size_t size(const KovaString* s) {
    return is_inline(s) ? s->inl.size : s->heap.size;
}

size_t capacity(const KovaString* s) {
    return is_inline(s) ? kInlineCapacity : s->heap.capacity;
}

// Needs new_size below the capacity, because the terminator is written at that index. It does not
// grow the buffer.
void set_size(KovaString* s, size_t new_size) {
    if(is_inline(s)) {
        s->inl.size = static_cast<uint8_t>(new_size);
    } else {
        s->heap.size = new_size;
    }
    data(s)[new_size] = '\0';
}

// All zero bytes form a valid empty inline string. A heap buffer must be freed first, as its
// pointer is lost here.
void init_empty(KovaString* s) {
    memset(s, 0, sizeof(*s));
}

// Sets the capacity to exactly `new_capacity` (at least size + 1), moving between modes as needed.
void set_capacity(KovaString* s, size_t new_capacity) {
    const size_t length = size(s);
    if(new_capacity <= kInlineCapacity) {
        if(is_inline(s)) return;
        // Leaving heap mode overwrites heap.size and heap.capacity with text, hence length was
        // read at the start and the buffer pointer is saved. The old buffer is freed after the
        // copy.
        char* buffer = s->ptr;
        s->ptr = nullptr;
        memcpy(s->inl.data, buffer, length);
        set_size(s, length);
        free(buffer);
    } else if(is_inline(s)) {
        // The text is copied out before heap.capacity is written, since both share storage, and
        // ptr is set before set_size so that it fills in heap.size.
        char* buffer = static_cast<char*>(malloc(new_capacity));
        memcpy(buffer, s->inl.data, length);
        s->ptr = buffer;
        s->heap.capacity = new_capacity;
        set_size(s, length);
    } else {
        s->ptr = static_cast<char*>(realloc(s->ptr, new_capacity));
        s->heap.capacity = new_capacity;
    }
}

// Makes room for `needed` bytes (content and terminator) by the growth rule n + n/2.
void ensure(KovaString* s, size_t needed) {
    if(needed <= capacity(s)) return;
    // Guards the sum below against wrapping. Needing 8 bytes from an inline string allocates 12.
    if(needed > SIZE_MAX - needed / 2) abort();
    set_capacity(s, needed + needed / 2);
}

// The end is included, so a pointer to the terminator, as from an empty string, counts as inside.
bool points_into(const KovaString* s, const char* p) {
    const char* begin = data(s);
    return p >= begin && p <= begin + size(s);
}

void append(KovaString* s, const char* bytes, size_t length) {
    const size_t old_size = size(s);
    if(length > SIZE_MAX - old_size - 1) abort();
    // The bytes may come from this very string; a reallocation would move them.
    const bool aliased = points_into(s, bytes);
    // The offset survives a move, unlike the pointer. Appending "abcdef" to itself needs 13 bytes,
    // moves to a 19-byte buffer and copies from its start.
    const size_t offset = aliased ? static_cast<size_t>(bytes - data(s)) : 0;
    ensure(s, old_size + length + 1);
    if(aliased) bytes = data(s) + offset;
    memmove(data(s) + old_size, bytes, length);
    set_size(s, old_size + length);
}

void assign(KovaString* s, const char* bytes, size_t length) {
    if(points_into(s, bytes)) {
        // A part of the current content: it is no longer than the content, so no growth is needed.
        memmove(data(s), bytes, length);
    } else {
        ensure(s, length + 1);
        memcpy(data(s), bytes, length);
    }
    set_size(s, length);
}

// Orders by bytes, then by length: "ab" against "abc" matches over 2 bytes and returns -1. Zero
// bytes inside the content take part.
int compare(const char* a, size_t a_size, const char* b, size_t b_size) {
    const size_t common = a_size < b_size ? a_size : b_size;
    const int result = memcmp(a, b, common);
    if(result != 0) return result;
    if(a_size == b_size) return 0;
    return a_size < b_size ? -1 : 1;
}

}  // namespace

// -------------------------------------------------------------------------------------------------

extern "C" int kova_vsnprintf(char* buffer, size_t size, const char* format_text, va_list args) {
    kova_check(format_text);
    kova_check(buffer || size == 0);
    Output out(buffer, size);
    // Reading from a copy leaves the caller's list usable. It also gives format a real va_list to
    // bind by reference, which a parameter is not where va_list is an array type.
    va_list local;
    va_copy(local, args);
    const bool ok = format(out, format_text, local);
    va_end(local);
    const size_t length = out.finish();
    // The result is the full length, even past the buffer, so a caller can size a retry; a
    // malformed format or a length above INT_MAX gives -1.
    if(!ok || length > INT_MAX) return -1;
    return static_cast<int>(length);
}

extern "C" int kova_snprintf(char* buffer, size_t size, const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    const int result = kova_vsnprintf(buffer, size, format_text, args);
    va_end(args);
    return result;
}

extern "C" KovaString* kova_string_alloc(void) {
    KovaString* s = static_cast<KovaString*>(malloc(sizeof(KovaString)));
    init_empty(s);
    return s;
}

extern "C" KovaString* kova_string_alloc_set_str(const char* cstr) {
    KovaString* s = kova_string_alloc();
    kova_string_set_str(s, cstr);
    return s;
}

extern "C" KovaString* kova_string_alloc_printf(const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    KovaString* s = kova_string_alloc_vprintf(format_text, args);
    va_end(args);
    return s;
}

extern "C" KovaString* kova_string_alloc_vprintf(const char* format_text, va_list args) {
    KovaString* s = kova_string_alloc();
    kova_string_vprintf(s, format_text, args);
    return s;
}

extern "C" void kova_string_free(KovaString* s) {
    kova_check(s);
    kova_string_reset(s);
    free(s);
}

extern "C" void kova_string_reset(KovaString* s) {
    kova_check(s);
    // Must precede init_empty, which clears the pointer. The string returns to inline mode and can
    // be used again.
    if(!is_inline(s)) free(s->ptr);
    init_empty(s);
}

extern "C" void kova_string_reserve(KovaString* s, size_t alloc) {
    kova_check(s);
    // The request is raised to fit the content, so a request of 0 trims the buffer, and content of
    // 6 bytes or fewer then moves back inline.
    const size_t minimum = size(s) + 1;
    set_capacity(s, alloc > minimum ? alloc : minimum);
}

extern "C" size_t kova_string_capacity(const KovaString* s) {
    kova_check(s);
    return capacity(s);
}

// The pointer refers to the string's own storage, so a call that changes the string can invalidate
// it.
extern "C" const char* kova_string_get_cstr(const KovaString* s) {
    kova_check(s);
    return data(s);
}

extern "C" size_t kova_string_size(const KovaString* s) {
    kova_check(s);
    return size(s);
}

extern "C" bool kova_string_empty(const KovaString* s) {
    kova_check(s);
    return size(s) == 0;
}

extern "C" char kova_string_get_char(const KovaString* s, size_t index) {
    kova_check(s);
    kova_check(index < size(s));
    return data(s)[index];
}

extern "C" int kova_string_cmp(const KovaString* a, const KovaString* b) {
    kova_check(a && b);
    return compare(data(a), size(a), data(b), size(b));
}

extern "C" int kova_string_cmp_str(const KovaString* a, const char* b) {
    kova_check(a && b);
    return compare(data(a), size(a), b, strlen(b));
}

extern "C" bool kova_string_equal(const KovaString* a, const KovaString* b) {
    return kova_string_cmp(a, b) == 0;
}

extern "C" bool kova_string_equal_str(const KovaString* a, const char* b) {
    return kova_string_cmp_str(a, b) == 0;
}

extern "C" bool kova_string_start_with_str(const KovaString* s, const char* str) {
    kova_check(s && str);
    const size_t length = strlen(str);
    // The length test comes first to keep memcmp inside the content; an empty prefix matches.
    return length <= size(s) && memcmp(data(s), str, length) == 0;
}

extern "C" bool kova_string_end_with_str(const KovaString* s, const char* str) {
    kova_check(s && str);
    const size_t length = strlen(str);
    // The same order also keeps size(s) - length from wrapping.
    return length <= size(s) && memcmp(data(s) + size(s) - length, str, length) == 0;
}

extern "C" size_t kova_string_search_str(const KovaString* s, const char* needle, size_t start) {
    kova_check(s && needle);
    const size_t length = size(s);
    kova_check(start <= length);
    const size_t needle_length = strlen(needle);
    // Cannot wrap, as start is at most length. An empty needle matches at start; searching
    // "abcabc" for "bc" from 2 returns 4.
    if(needle_length > length - start) return KOVA_STRING_FAILURE;
    const char* text = data(s);
    for(size_t i = start; i + needle_length <= length; i++) {
        if(memcmp(text + i, needle, needle_length) == 0) return i;
    }
    return KOVA_STRING_FAILURE;
}

extern "C" size_t kova_string_search_char(const KovaString* s, char c, size_t start) {
    kova_check(s);
    const size_t length = size(s);
    kova_check(start <= length);
    // The range includes the terminator, so searching for the zero byte finds it at `length`.
    const void* found = memchr(data(s) + start, c, length - start + 1);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - data(s)) : KOVA_STRING_FAILURE;
}

extern "C" size_t kova_string_search_rchar(const KovaString* s, char c, size_t start) {
    kova_check(s);
    const size_t length = size(s);
    kova_check(start <= length);
    const char* text = data(s);
    // i runs one above the index tested, so the unsigned counter can stop when start is 0. start
    // is the lower bound, and the terminator is tested first.
    for(size_t i = length + 1; i > start; i--) {
        if(text[i - 1] == c) return i - 1;
    }
    return KOVA_STRING_FAILURE;
}

extern "C" void kova_string_set(KovaString* s, const KovaString* source) {
    kova_check(s && source);
    if(s == source) return;
    assign(s, data(source), size(source));
}

extern "C" void kova_string_set_str(KovaString* s, const char* cstr) {
    kova_check(s && cstr);
    assign(s, cstr, strlen(cstr));
}

extern "C" void kova_string_set_strn(KovaString* s, const char* cstr, size_t n) {
    kova_check(s && cstr);
    // Takes at most n bytes, so cstr needs no terminator within them.
    assign(s, cstr, strnlen(cstr, n));
}

extern "C" void kova_string_cat(KovaString* s, const KovaString* other) {
    kova_check(s && other);
    // other may be s itself: append recomputes its source after growth.
    append(s, data(other), size(other));
}

extern "C" void kova_string_cat_str(KovaString* s, const char* cstr) {
    kova_check(s && cstr);
    append(s, cstr, strlen(cstr));
}

extern "C" void kova_string_push_back(KovaString* s, char c) {
    kova_check(s);
    append(s, &c, 1);
}

extern "C" int kova_string_printf(KovaString* s, const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    const int result = kova_string_vprintf(s, format_text, args);
    va_end(args);
    return result;
}

// Formats straight into the current storage and repeats if that was too small. Arguments must not
// point into s, because the first pass overwrites its text.
extern "C" int kova_string_vprintf(KovaString* s, const char* format_text, va_list args) {
    kova_check(s && format_text);
    va_list retry;
    va_copy(retry, args);
    int result = kova_vsnprintf(data(s), capacity(s), format_text, args);
    if(result >= 0 && static_cast<size_t>(result) + 1 > capacity(s)) {
        // The first pass left cut-off text, so the size is dropped to 0 and moving out of inline
        // mode copies nothing. Printing 1234567 needs 8 bytes and grows the capacity from 7 to 12.
        set_size(s, 0);
        ensure(s, static_cast<size_t>(result) + 1);
        const int second = kova_vsnprintf(data(s), capacity(s), format_text, retry);
        kova_check(second == result);
    }
    va_end(retry);
    // A failed format leaves an empty string, whose capacity is kept.
    set_size(s, result < 0 ? 0 : static_cast<size_t>(result));
    return result;
}

extern "C" int kova_string_cat_printf(KovaString* s, const char* format_text, ...) {
    va_list args;
    va_start(args, format_text);
    const int result = kova_string_cat_vprintf(s, format_text, args);
    va_end(args);
    return result;
}

extern "C" int kova_string_cat_vprintf(KovaString* s, const char* format_text, va_list args) {
    kova_check(s && format_text);
    // Formatting into a separate string lets arguments point into s and leaves s unchanged on
    // failure.
    KovaString piece;
    init_empty(&piece);
    const int result = kova_string_vprintf(&piece, format_text, args);
    if(result > 0) append(s, data(&piece), size(&piece));
    // piece lives on the stack, so only its buffer is freed; kova_string_free would also free the
    // object itself.
    if(!is_inline(&piece)) free(piece.ptr);
    return result;
}

extern "C" void kova_string_left(KovaString* s, size_t index) {
    kova_check(s);
    if(index < size(s)) set_size(s, index);
}

extern "C" void kova_string_right(KovaString* s, size_t index) {
    kova_check(s);
    const size_t length = size(s);
    if(index >= length) {
        set_size(s, 0);
        return;
    }
    // Drops the first index bytes: "hello" with 2 becomes "llo". The ranges can overlap, hence
    // memmove.
    memmove(data(s), data(s) + index, length - index);
    set_size(s, length - index);
}

extern "C" void kova_string_trim(KovaString* s, const char* chars) {
    kova_check(s && chars);
    char* text = data(s);
    // strchr also matches the terminator of chars, so both loops exclude zero bytes explicitly;
    // otherwise a zero byte in the content would be trimmed.
    size_t end = size(s);
    while(end > 0 && strchr(chars, text[end - 1]) && text[end - 1] != '\0') end--;
    // The end is trimmed first and bounds this scan. For "  ab " and a space, end is 4 and begin
    // becomes 2, which leaves 2 bytes.
    size_t begin = 0;
    while(begin < end && strchr(chars, text[begin]) && text[begin] != '\0') begin++;
    memmove(text, text + begin, end - begin);
    set_size(s, end - begin);
}

extern "C" void kova_string_replace_at(KovaString* s, size_t pos, size_t len, const char* replacement) {
    kova_check(s && replacement);
    const size_t length = size(s);
    kova_check(pos <= length && len <= length - pos);

    // A replacement taken from this string is copied aside first: the tail moves underneath it.
    KovaString copy;
    init_empty(&copy);
    if(points_into(s, replacement)) {
        kova_string_set_str(&copy, replacement);
        replacement = data(&copy);
    }

    const size_t replacement_length = strlen(replacement);
    const size_t tail = length - pos - len;
    // Replacing 2 bytes at 1 in "abcdef" with "XYZ" gives a tail of 3 and a new length of 7; "def"
    // moves from 3 to 4 and the result is "aXYZdef".
    const size_t new_length = length - len + replacement_length;
    ensure(s, new_length + 1);
    // Fetched after ensure, which may move the buffer.
    char* text = data(s);
    // The tail moves before the replacement is written, since a longer replacement would overwrite
    // it.
    memmove(text + pos + replacement_length, text + pos + len, tail);
    memcpy(text + pos, replacement, replacement_length);
    set_size(s, new_length);

    if(!is_inline(&copy)) free(copy.ptr);
}
