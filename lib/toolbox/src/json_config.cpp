/*
 * Loads a small JSON object into memory, serves reads and writes from that tree, and puts it back
 * on storage only when the instance is freed. Opening must come first and succeed in giving a
 * document, because the accessors halt on a null root. Replacing an unusable document, writing a
 * key or filling in a default sets `write_pending`, which decides whether freeing touches the
 * file. The single-value functions run this whole cycle in one call.
 */
#include <toolbox/json_config.h>

#include <core/check.h>
#include <core/record.h>
#include <storage/storage.h>

#include <cjson/cJSON.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The storage record and one handle, released together.
class OpenedFile {
  public:
    // The members are initialised in declaration order, so the storage exists before the handle is
    // allocated from it.
    OpenedFile()
        : storage_(static_cast<Storage*>(kova_record_open(RECORD_STORAGE))),
          file_(storage_file_alloc(storage_)) {}
    ~OpenedFile() {
        // The handle goes before the record it was allocated from.
        storage_file_free(file_);
        kova_record_close(RECORD_STORAGE);
    }
    // A copy would free the handle and close the record a second time.
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    File* get() const { return file_; }

  private:
    Storage* storage_;
    File* file_;
};

void replace_root_with_empty_object(JsonConfig* inst) {
    // Accepts a null root as well as a parsed value that is not an object.
    cJSON_Delete(inst->root);
    inst->root = cJSON_CreateObject();
    inst->write_pending = true;
}

cJSON* find(const JsonConfig* inst, const char* key) {
    // Gives null for an absent key; the cJSON type tests treat null as a mismatch, so callers need
    // no separate check.
    return cJSON_GetObjectItemCaseSensitive(inst->root, key);
}

void check_access(const JsonConfig* inst, const char* key, const void* val) {
    kova_check(inst);
    kova_check(inst->root);
    kova_check(key);
    kova_check(val);
}

}  // namespace

// Scans once, tracking only depth and whether it is inside a string. Mismatched brackets are left
// for the parser to reject.
extern "C" bool json_nesting_within(const char* text, size_t size, unsigned max_depth) {
    unsigned depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < size; i++) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so the quote in \" does not end the string.
                i++;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 1, "{" passes and "{[" fails at the second bracket.
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The guard keeps a stray closing bracket from wrapping the unsigned depth.
            depth--;
        }
    }
    return true;
}

extern "C" JsonConfig* json_config_alloc(void) {
    // Zeroed fields mean no path, no document and nothing pending, which opening and freeing both
    // rely on.
    return static_cast<JsonConfig*>(calloc(1, sizeof(JsonConfig)));
}

extern "C" JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    kova_check(inst);
    kova_check(file_path);
    // An instance is opened once, even if that attempt failed, since the path is stored before the
    // file is tried.
    kova_check(!inst->file_path);
    inst->file_path = strdup(file_path);

    OpenedFile file;
    if (!storage_file_open(file.get(), file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS))
        return JsonConfigStatusError;

    const uint64_t size = storage_file_size(file.get());
    if (size > JSON_CONFIG_MAX_FILE_SIZE) return JsonConfigStatusError;
    if (size == 0) {
        replace_root_with_empty_object(inst);
        return JsonConfigStatusMissing;
    }

    // The extra zero byte terminates the text for cJSON_Parse.
    char* text = static_cast<char*>(calloc(1, size + 1));
    const size_t read = storage_file_read(file.get(), text, size);
    JsonConfigStatus status = JsonConfigStatusError;
    // A short read keeps the root null and nothing pending, so freeing leaves the file as it was.
    if (read == size) {
        if (json_nesting_within(text, size, JSON_MAX_NESTING)) inst->root = cJSON_Parse(text);
        // Text nested too deeply leaves the root null and fails here too, as does valid JSON such
        // as [1].
        if (cJSON_IsObject(inst->root)) {
            status = JsonConfigStatusOk;
        } else {
            replace_root_with_empty_object(inst);
            status = JsonConfigStatusMissing;
        }
    }
    free(text);
    return status;
}

extern "C" JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val,
                                                 const int* val_default) {
    check_access(inst, key, val);
    const cJSON* item = find(inst, key);
    // A fractional number also passes, and `valueint` drops the fraction: 3.7 reads as 3.
    if (cJSON_IsNumber(item)) {
        *val = item->valueint;
        return JsonConfigStatusOk;
    }
    if (val_default) {
        // A value of the wrong type under this key is replaced by the default.
        json_config_write_int(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

extern "C" JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val) {
    kova_check(inst);
    kova_check(inst->root);
    kova_check(key);
    // cJSON appends without looking for duplicates, and lookup returns the first match, so a
    // remaining old item would hide the new value.
    cJSON_DeleteItemFromObjectCaseSensitive(inst->root, key);
    cJSON_AddNumberToObject(inst->root, key, val);
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

extern "C" JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val,
                                                  const bool* val_default) {
    check_access(inst, key, val);
    const cJSON* item = find(inst, key);
    if (cJSON_IsBool(item)) {
        *val = cJSON_IsTrue(item);
        return JsonConfigStatusOk;
    }
    if (val_default) {
        json_config_write_bool(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

extern "C" JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val) {
    kova_check(inst);
    kova_check(inst->root);
    kova_check(key);
    cJSON_DeleteItemFromObjectCaseSensitive(inst->root, key);
    cJSON_AddBoolToObject(inst->root, key, val);
    // Set even when the value is the same as before.
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

extern "C" JsonConfigStatus json_config_free(JsonConfig* inst) {
    kova_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    if (inst->write_pending) {
        // A pending change implies a path and a document, as both are set before the flag can be.
        kova_check(inst->file_path && inst->root);
        OpenedFile file;
        // Stays an error unless the file opens and the full text is written.
        status = JsonConfigStatusError;
        if (storage_file_open(file.get(), inst->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            char* text = cJSON_Print(inst->root);
            kova_check(text);
            const size_t length = strlen(text);
            if (storage_file_write(file.get(), text, length) == length) status = JsonConfigStatusOk;
            cJSON_free(text);
        }
    }
    // These calls accept null, so an instance that was never opened or failed to open can be freed
    // too.
    free(inst->file_path);
    cJSON_Delete(inst->root);
    free(inst);
    return status;
}

extern "C" JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val,
                                                        const int* val_default) {
    kova_check(key);
    kova_check(val);
    JsonConfig* config = json_config_alloc();
    JsonConfigStatus status = json_config_open(config, file_path);
    if (status == JsonConfigStatusError) {
        if (val_default) *val = *val_default;
    } else {
        status = json_config_read_int(config, key, val, val_default);
    }
    // Also saves a default just filled in; the returned status remains that of the read.
    json_config_free(config);
    return status;
}

extern "C" JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val) {
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, file_path) == JsonConfigStatusError) {
        // Nothing is pending after a failed open, so this only releases memory.
        json_config_free(config);
        return JsonConfigStatusError;
    }
    json_config_write_int(config, key, val);
    return json_config_free(config);
}
