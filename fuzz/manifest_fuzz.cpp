// Update manifest: parsed from memory, then written to the card and loaded with its validation
// (version, hardware target, the updater image named by it and that image's CRC-32). The card holds
// an updater image "stage.bin" next to the manifest, so a manifest can pass every check.
#include "fuzz_system.h"

#include <update_config.h>
#include <update_manifest.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kManifest = "/ext/update/update.json";
const uint8_t kStage[] = "updater image";

void check(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "manifest: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool stage_written = (fuzz::write_card_file("ext/update/stage.bin", kStage, sizeof(kStage) - 1), true);
    (void)stage_written;
    fuzz::write_card_file("ext/update/update.json", data, size);
    fuzz::run([&] {
        bool parsed = false;
        if (size > 0) {
            UpdateManifest* manifest = updater_manifest_alloc();
            parsed = updater_manifest_init_from_memory(manifest, reinterpret_cast<const char*>(data), size);
            updater_manifest_prefix_paths(manifest, "/ext/update");
            updater_manifest_free(manifest);
        }

        UpdateConfig* config = update_config_alloc();
        const UpdateConfigValidation result = update_config_load(config, kManifest);
        // The file holds the same bytes: what parsed from memory must parse from the file (up to
        // the file size limit) and the other way round.
        if (size <= UPDATE_MANIFEST_MAX_FILE_SIZE && size > 0)
            check(parsed == (result != UpdateConfigValidationManifestInvalid), "memory and file disagree");
        if (result == UpdateConfigValidationOK) {
            const UpdateManifest* loaded = update_config_get_manifest(config);
            check(updater_manifest_get_version(loaded) == UPDATE_CONFIG_MANIFEST_VERSION, "accepted another version");
            check(!kova_string_empty(updater_manifest_get_path(loaded, UpdateManifestPathStage)),
                  "accepted a manifest without an updater image");
        }
        update_config_free(config);
    });
    return 0;
}
