#pragma once
// A small key/value configuration kept as a JSON object in a file on the storage.
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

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

// Reads the file (created empty when missing). An empty or unparsable file gives an empty object
// and JsonConfigStatusMissing; a file that cannot be opened or read gives JsonConfigStatusError
// and no document.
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
