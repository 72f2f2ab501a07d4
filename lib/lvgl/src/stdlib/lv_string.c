/*
 * Maps the library's memory and string helpers onto the C library. The block functions skip the
 * call for a zero length, and the duplicating ones take their memory from lv_malloc, so the copies
 * count towards the library's heap use and must go back through lv_free.
 */
#include "lv_string.h"
#include "lv_mem.h"

#include <string.h>

/* The length check allows null pointers with a length of 0, which memcpy itself does not permit. */
void* lv_memcpy(void* dst, const void* src, size_t len) { return len ? memcpy(dst, src, len) : dst; }

void lv_memset(void* dst, uint8_t v, size_t len) {
    if(len) memset(dst, v, len);
}

void* lv_memmove(void* dst, const void* src, size_t len) { return len ? memmove(dst, src, len) : dst; }

int lv_memcmp(const void* p1, const void* p2, size_t len) { return len ? memcmp(p1, p2, len) : 0; }

void lv_memzero(void* dst, size_t len) {
    if(len) memset(dst, 0, len);
}

size_t lv_strlen(const char* str) { return strlen(str); }

size_t lv_strnlen(const char* str, size_t max_len) { return strnlen(str, max_len); }

/* Returns the full source length, so a result of dst_size or more means truncation: "hello" into 4
   bytes stores "hel" and returns 5. */
size_t lv_strlcpy(char* dst, const char* src, size_t dst_size) {
    size_t src_len = strlen(src);
    if(dst_size > 0) {
        size_t n = src_len < dst_size - 1 ? src_len : dst_size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return src_len;
}

/* Fills the rest of dst with zeros, but adds no terminator when src has dest_size characters or
   more. */
char* lv_strncpy(char* dst, const char* src, size_t dest_size) {
    size_t i = 0;
    for(; i < dest_size && src[i]; i++) dst[i] = src[i];
    for(; i < dest_size; i++) dst[i] = '\0';
    return dst;
}

char* lv_strcpy(char* dst, const char* src) { return strcpy(dst, src); }

int lv_strcmp(const char* s1, const char* s2) { return strcmp(s1, s2); }

int lv_strncmp(const char* s1, const char* s2, size_t len) { return strncmp(s1, s2, len); }

char* lv_strdup(const char* src) {
    size_t len = strlen(src) + 1;
    char* d = (char*)lv_malloc(len);
    if(d) memcpy(d, src, len);
    return d;
}

/* Reads at most max_len bytes, so src needs no terminator within that length. */
char* lv_strndup(const char* src, size_t max_len) {
    size_t len = strnlen(src, max_len);
    char* d = (char*)lv_malloc(len + 1);
    if(d) {
        memcpy(d, src, len);
        d[len] = '\0';
    }
    return d;
}

char* lv_strcat(char* dst, const char* src) { return strcat(dst, src); }

/* src_len limits the characters appended, not the size of dst, which also needs room for the
   terminator. */
char* lv_strncat(char* dst, const char* src, size_t src_len) { return strncat(dst, src, src_len); }

char* lv_strchr(const char* str, int c) { return strchr(str, c); }
