#pragma once
// A small key/value configuration kept as a JSON object in a file on the storage.
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Larger configuration files count as unreadable: they are not loaded into memory.
#define JSON_CONFIG_MAX_FILE_SIZE 4096u
// Deepest nesting of arrays and objects accepted. cJSON parses, prints and frees recursively, a few
// hundred bytes of stack per level on the device; 8 levels stay well inside the 5120-byte worker
// stack together with the caller's own frames, and configuration files need one or two.
#define JSON_MAX_NESTING 8

// Whether the JSON text nests arrays and objects at most `max_depth` deep (brackets inside strings
// do not count). Checked before parsing, so that the parser never recurses further.
bool json_nesting_within(const char* text, size_t size, unsigned max_depth);

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,  // file empty or unparsable, or key absent or of the wrong type
    JsonConfigStatusError = 2,    // file could not be opened, read or written
} JsonConfigStatus;

struct cJSON;

typedef struct {
    char* file_path;     // owned copy; null until opened
    struct cJSON* root;  // the document (an object); owned
    bool write_pending;  // changed since read: written back by json_config_free
} JsonConfig;

JsonConfig* json_config_alloc(void);

// Reads the file (created empty when missing). An empty or unparsable file (nested deeper than
// JSON_MAX_NESTING included) gives an empty object and JsonConfigStatusMissing; a file that cannot be
// opened or read, or is larger than JSON_CONFIG_MAX_FILE_SIZE, gives JsonConfigStatusError and no
// document.
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);

// A key of the right type gives Ok. Otherwise Missing: with a default, the default is stored in
// `*val` and written under the key; without one `*val` is left alone.
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val, const int* val_default);
JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val);
JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val, const bool* val_default);
JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val);

// Writes the document back when it changed, then releases everything. Error when the write-back
// failed.
JsonConfigStatus json_config_free(JsonConfig* inst);

// One read with the config opened and released around it (a filled-in default is written back).
// When the file cannot be opened the default (if any) is stored and Error returned.
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val,
                                             const int* val_default);
// One write; returns the status of the write-back.
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val);

#ifdef __cplusplus
}
#endif
