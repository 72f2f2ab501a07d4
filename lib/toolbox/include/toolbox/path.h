#pragma once
// Path joining and directory extraction.
#include <core/kova_string.h>

#ifdef __cplusplus
extern "C" {
#endif

// Cleans `path` (outer white space, then trailing '/') and appends "/" and `suffix` stripped of
// outer white space and outer '/'. An empty suffix appends a lone '/'.
void path_append(KovaString* path, const char* suffix);

// `out_path` = `path`, then path_append(out_path, suffix).
void path_concat(const char* path, const char* suffix, KovaString* out_path);

// `dirname` = `path` cleaned and cut at its last '/'. Without '/' the cleaned path stays whole.
void path_extract_dirname(const char* path, KovaString* dirname);

#ifdef __cplusplus
}
#endif
