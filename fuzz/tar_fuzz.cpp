// Tar reader: the input is opened as an archive (plain, or heatshrink-compressed with
// TAR_FUZZ_HEATSHRINK) and extracted below /ext/out. Nothing may appear outside the card.
#include "fuzz_system.h"

#include <tar/tar_archive.h>

#include <cstdlib>

#ifdef TAR_FUZZ_HEATSHRINK
constexpr TarOpenMode kMode = TarOpenModeReadHeatshrink;
#else
constexpr TarOpenMode kMode = TarOpenModeRead;
#endif

namespace {

bool each_entry(const char* name, bool, void*) {
    if (!name) abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::remove_card_path("ext/out");
    fuzz::write_card_file("ext/archive.tar", data, size);
    fuzz::run([] {
        TarArchive* archive = tar_archive_alloc(fuzz::storage());
        if (tar_archive_open(archive, "/ext/archive.tar", kMode)) {
            tar_archive_set_file_callback(archive, each_entry, nullptr);
            tar_archive_unpack_to(archive, "/ext/out", nullptr);
            int32_t processed = 0, total = 0;
            if (tar_archive_get_read_progress(archive, &processed, &total) && (processed < 0 || processed > total))
                abort();
        }
        tar_archive_free(archive);
    });
    fuzz::check_nothing_outside_card();
    return 0;
}
