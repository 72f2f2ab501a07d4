// Pointer file: read from the card, and the manifest path it names loaded as the update task does.
// The card holds a valid manifest and updater image in /ext/update, so a pointer can lead to a
// complete load.
#include "fuzz_system.h"

#include <update_config.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kManifest[] =
    "{\"version\":1,\"target\":7,\"updater_stage\":\"stage.bin\",\"updater_stage_crc32\":416123237}";
const uint8_t kStage[] = "updater image";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool card_ready = [] {
        fuzz::write_card_file("ext/update/update.json", reinterpret_cast<const uint8_t*>(kManifest),
                              sizeof(kManifest) - 1);
        fuzz::write_card_file("ext/update/stage.bin", kStage, sizeof(kStage) - 1);
        return true;
    }();
    (void)card_ready;
    fuzz::write_card_file("ext/.sys_update.txt", data, size);
    fuzz::run([&] {
        KovaString* path = kova_string_alloc();
        const bool read = update_config_read_pointer_file(fuzz::storage(), path);
        if (read != (size > 0) || kova_string_size(path) > UPDATE_CONFIG_POINTER_FILE_MAX_SIZE) {
            fprintf(stderr, "pointer: %zu bytes read as %s, %zu bytes\n", size, read ? "a path" : "nothing",
                    kova_string_size(path));
            abort();
        }
        if (read) {
            UpdateConfig* config = update_config_alloc();
            update_config_load(config, kova_string_get_cstr(path));
            update_config_free(config);
        }
        kova_string_free(path);
    });
    return 0;
}
