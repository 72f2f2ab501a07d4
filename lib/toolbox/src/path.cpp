/*
 * Joins path pieces and finds a parent directory. Both jobs first strip surrounding whitespace and
 * trailing slashes, so a join puts one separator between the parts.
 */
#include <toolbox/path.h>

#include <core/check.h>

namespace {

constexpr const char* kWhiteSpace = " \n\r\t";

void path_cleanup(KovaString* path) {
    kova_string_trim(path, kWhiteSpace);
    size_t size = kova_string_size(path);
    while(size > 0 && kova_string_get_char(path, size - 1) == '/') {
        size--;
        kova_string_left(path, size);
    }
}

}  // namespace

extern "C" void path_append(KovaString* path, const char* suffix) {
    kova_check(path && suffix);
    // Copied first: `suffix` may point into `path`.
    KovaString* tail = kova_string_alloc_set_str(suffix);
    kova_string_trim(tail, kWhiteSpace);
    kova_string_trim(tail, "/");
    path_cleanup(path);
    // A path of "/" has been cleaned to an empty string by now, so joining "a" gives "/a".
    kova_string_cat_printf(path, "/%s", kova_string_get_cstr(tail));
    kova_string_free(tail);
}

extern "C" void path_concat(const char* path, const char* suffix, KovaString* out_path) {
    kova_check(path && suffix && out_path);
    kova_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

extern "C" void path_extract_dirname(const char* path, KovaString* dirname) {
    kova_check(path && dirname);
    kova_string_set_str(dirname, path);
    path_cleanup(dirname);
    const size_t slash = kova_string_search_rchar(dirname, '/', 0);
    // The last slash is cut too: "/a/b/" gives "/a", and "/a" gives an empty string. Without a
    // slash the cleaned text stays whole.
    if(slash != KOVA_STRING_FAILURE) kova_string_left(dirname, slash);
}
