/*
 * Fills an UpdateManifest from JSON and hands out its fields. The file loader reads the text into
 * a temporary buffer and passes it to the memory loader, which parses it with cJSON, stores the
 * known keys in the struct and deletes the JSON tree. The strings are allocated and freed together
 * with the struct, so a load only rewrites their contents. Prefixing edits the stored paths in
 * place, so it belongs after a load and before the paths are fetched.
 */
#include "update_manifest.h"

#include <core/check.h>
#include <toolbox/json_config.h>
#include <toolbox/path.h>

#include <cjson/cJSON.h>
#include <stdlib.h>

namespace {

// Keys are looked up at the top level with exact case. Other keys in the document are ignored.
constexpr const char* kKeyVersion = "version";
constexpr const char* kKeyTarget = "target";
constexpr const char* kKeyStageCrc32 = "updater_stage_crc32";
constexpr const char* kKeyStage = "updater_stage";
constexpr const char* kKeyResources = "updater_resources";
constexpr const char* kKeySilFirmware = "updater_sil_fw";
constexpr const char* kKeySilRadio = "updater_sil_radio_fw";
constexpr const char* kKeyDfu = "updater_dfu";
constexpr const char* kKeyName = "update_name";

// A number's value as uint32 with the fraction dropped. Values outside the range saturate (NaN
// gives 0), as the processor's float-to-integer conversion does.
uint32_t number_to_uint32(const cJSON* item) {
    // cJSON_IsNumber is false for a null item, so a missing key also ends here.
    if (!cJSON_IsNumber(item)) return 0;
    const double value = item->valuedouble;
    // The negated comparison also catches NaN, which compares false with everything; `value <=
    // 0.0` would let it through to the cast.
    if (!(value > 0.0)) return 0;
    // 4294967296.0 is 2^32, the first value the cast below cannot represent; 4294967295.5 still
    // passes and is cut to 4294967295.
    if (value >= 4294967296.0) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

// Keeps only the low 8 bits of the integer: 300 (0x12C) gives 44 and -1 gives 255. A missing or
// non-numeric item gives 0.
uint8_t number_low_byte(const cJSON* item) {
    if (!cJSON_IsNumber(item)) return 0;
    return static_cast<uint8_t>(static_cast<unsigned>(item->valueint) & 0xFFu);
}

// Resets the field when the item is missing or not a string, so that a second load into the same
// manifest keeps no name from the first.
void set_string(KovaString* field, const cJSON* item) {
    if (cJSON_IsString(item) && item->valuestring) {
        kova_string_set_str(field, item->valuestring);
    } else {
        kova_string_reset(field);
    }
}

// Maps a selector to the string the manifest owns. The result is writable even through a const
// manifest, because const covers the pointer member and not the string behind it;
// updater_manifest_prefix_paths relies on that.
KovaString* name_field(const UpdateManifest* manifest, UpdateManifestPath field) {
    switch (field) {
        case UpdateManifestPathStage:
            return manifest->updater_stage;
        case UpdateManifestPathResources:
            return manifest->updater_resources;
        case UpdateManifestPath917:
            return manifest->updater_sil_fw;
        case UpdateManifestPath917Radio:
            return manifest->updater_sil_radio_fw;
        case UpdateManifestPathDfu:
            return manifest->updater_dfu;
    }
    // Reached only by a value that matches no enumerator.
    return nullptr;
}

// The fields that get a prefix. A new path selector has to be added here as well as in name_field,
// or its path stays unprefixed.
constexpr UpdateManifestPath kPathFields[] = {UpdateManifestPathStage, UpdateManifestPathResources,
                                              UpdateManifestPath917, UpdateManifestPath917Radio,
                                              UpdateManifestPathDfu};

}  // namespace

extern "C" UpdateManifest* updater_manifest_alloc(void) {
    // The zeroed memory supplies the 0 for version, checksum and target; only the strings need a
    // separate allocation.
    UpdateManifest* manifest = static_cast<UpdateManifest*>(calloc(1, sizeof(UpdateManifest)));
    manifest->updater_stage = kova_string_alloc();
    manifest->updater_resources = kova_string_alloc();
    manifest->updater_sil_fw = kova_string_alloc();
    manifest->updater_sil_radio_fw = kova_string_alloc();
    manifest->updater_dfu = kova_string_alloc();
    manifest->update_name = kova_string_alloc();
    return manifest;
}

extern "C" void updater_manifest_free(UpdateManifest* update_manifest) {
    if (!update_manifest) return;
    // The strings go first, since their pointers are stored in the struct freed last.
    kova_string_free(update_manifest->updater_stage);
    kova_string_free(update_manifest->updater_resources);
    kova_string_free(update_manifest->updater_sil_fw);
    kova_string_free(update_manifest->updater_sil_radio_fw);
    kova_string_free(update_manifest->updater_dfu);
    kova_string_free(update_manifest->update_name);
    free(update_manifest);
}

extern "C" bool updater_manifest_init_from_file(UpdateManifest* update_manifest, File* file) {
    kova_check(update_manifest);
    kova_check(file);
    const uint64_t size = storage_file_size(file);
    // Checked before the allocation, so the size limit also bounds the buffer.
    if (size == 0 || size > UPDATE_MANIFEST_MAX_FILE_SIZE) return false;

    char* text = static_cast<char*>(calloc(1, size + 1));
    bool loaded = false;
    // `size` covers the whole file, so a file not positioned at its start reads short and is
    // refused with the manifest untouched.
    if (storage_file_read(file, text, size) == size) {
        text[size] = '\0';
        loaded = updater_manifest_init_from_memory(update_manifest, text, size);
    }
    free(text);
    return loaded;
}

extern "C" bool updater_manifest_init_from_memory(UpdateManifest* update_manifest, const char* json_data,
                                                  size_t json_size) {
    kova_check(update_manifest);
    kova_check(json_data);
    kova_check(json_size != 0);
    // cJSON descends recursively, so the depth is limited before parsing to bound the stack it can
    // use.
    if (!json_nesting_within(json_data, json_size, JSON_MAX_NESTING)) return false;
    cJSON* json = cJSON_ParseWithLength(json_data, json_size);
    // No field has been written yet, which is how a failed parse keeps the previous contents.
    if (!json) return false;

    auto item = [json](const char* key) { return cJSON_GetObjectItemCaseSensitive(json, key); };
    update_manifest->version = number_to_uint32(item(kKeyVersion));
    update_manifest->target = number_low_byte(item(kKeyTarget));
    update_manifest->updater_stage_crc32 = number_to_uint32(item(kKeyStageCrc32));
    set_string(update_manifest->updater_stage, item(kKeyStage));
    set_string(update_manifest->updater_resources, item(kKeyResources));
    set_string(update_manifest->updater_sil_fw, item(kKeySilFirmware));
    set_string(update_manifest->updater_sil_radio_fw, item(kKeySilRadio));
    set_string(update_manifest->updater_dfu, item(kKeyDfu));
    set_string(update_manifest->update_name, item(kKeyName));

    // Must follow the last lookup, as the items and their strings belong to this tree.
    cJSON_Delete(json);
    return true;
}

extern "C" void updater_manifest_prefix_paths(UpdateManifest* update_manifest, const char* prefix) {
    kova_check(update_manifest);
    kova_check(prefix);
    // A separate result string, because the name is still being read while the joined path is
    // built.
    KovaString* joined = kova_string_alloc();
    for (UpdateManifestPath field : kPathFields) {
        KovaString* name = name_field(update_manifest, field);
        // An absent file stays empty instead of turning into a path made from the prefix alone.
        if (kova_string_empty(name)) continue;
        path_concat(prefix, kova_string_get_cstr(name), joined);
        // The stored name is replaced, so a second call would put the prefix in front of an
        // already prefixed path.
        kova_string_set(name, joined);
    }
    kova_string_free(joined);
}

extern "C" const KovaString* updater_manifest_get_path(const UpdateManifest* update_manifest,
                                                       UpdateManifestPath field) {
    kova_check(update_manifest);
    // The string stays owned by the manifest: a later load or prefixing changes it, and freeing
    // the manifest ends it.
    return name_field(update_manifest, field);
}

extern "C" uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* update_manifest) {
    kova_check(update_manifest);
    return update_manifest->updater_stage_crc32;
}

extern "C" uint8_t updater_manifest_get_target(const UpdateManifest* update_manifest) {
    kova_check(update_manifest);
    return update_manifest->target;
}

extern "C" uint32_t updater_manifest_get_version(const UpdateManifest* update_manifest) {
    kova_check(update_manifest);
    return update_manifest->version;
}
