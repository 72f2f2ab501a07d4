/*
 * Holds text in an opaque KovaString that callers reach through its pointer. The calls fall into
 * three groups: those that make or release a string, those that read a const string, and those
 * that change one in place. Formatting goes through the runtime's own printf-style formatter,
 * which kova_vsnprintf and kova_snprintf also offer for plain char buffers. A string from an alloc
 * call is the caller's to pass to kova_string_free.
 */
#pragma once
// Growable byte string with inline storage for short contents.
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The largest size_t value serves as the failure mark because 0 is a valid index. Compare with
// this name, as a size_t is never negative.
#define KOVA_STRING_FAILURE ((size_t)-1)

typedef struct KovaString KovaString;

KovaString* kova_string_alloc(void);
KovaString* kova_string_alloc_set_str(const char* cstr);
// The attribute makes the compiler check arguments by the standard printf rules, so %f compiles
// without a warning although the formatter has no floating point.
KovaString* kova_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
KovaString* kova_string_alloc_vprintf(const char* format, va_list args);
void kova_string_free(KovaString* string);
void kova_string_reset(KovaString* string);
void kova_string_reserve(KovaString* string, size_t alloc);
size_t kova_string_capacity(const KovaString* string);

// Fetch the pointer again after changing the string: growing past the inline storage moves the
// contents.
const char* kova_string_get_cstr(const KovaString* string);
size_t kova_string_size(const KovaString* string);
bool kova_string_empty(const KovaString* string);
char kova_string_get_char(const KovaString* string, size_t index);
int kova_string_cmp(const KovaString* a, const KovaString* b);
int kova_string_cmp_str(const KovaString* a, const char* b);
bool kova_string_equal(const KovaString* a, const KovaString* b);
bool kova_string_equal_str(const KovaString* a, const char* b);
bool kova_string_start_with_str(const KovaString* string, const char* str);
bool kova_string_end_with_str(const KovaString* string, const char* str);
size_t kova_string_search_str(const KovaString* string, const char* needle, size_t start);
size_t kova_string_search_char(const KovaString* string, char c, size_t start);
size_t kova_string_search_rchar(const KovaString* string, char c, size_t start);

void kova_string_set(KovaString* string, const KovaString* source);
void kova_string_set_str(KovaString* string, const char* cstr);
void kova_string_set_strn(KovaString* string, const char* cstr, size_t n);
void kova_string_cat(KovaString* string, const KovaString* other);
void kova_string_cat_str(KovaString* string, const char* cstr);
void kova_string_push_back(KovaString* string, char c);
// The printf family formats into the string's own buffer: the arguments must not point into
// `string` itself (format into another string, or append with kova_string_cat_printf).
int kova_string_printf(KovaString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The caller's args cannot be read again after the call; take a va_copy first for a second pass,
// and still call va_end.
int kova_string_vprintf(KovaString* string, const char* format, va_list args);
int kova_string_cat_printf(KovaString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int kova_string_cat_vprintf(KovaString* string, const char* format, va_list args);
void kova_string_left(KovaString* string, size_t index);
void kova_string_right(KovaString* string, size_t index);
void kova_string_trim(KovaString* string, const char* chars);
void kova_string_replace_at(KovaString* string, size_t pos, size_t len, const char* replacement);

// The compact formatter behind the printf family (no floating point).
int kova_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int kova_snprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
