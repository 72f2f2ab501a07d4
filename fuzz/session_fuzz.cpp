// Session file: the four flags read from the card (absent or mistyped keys filled in and written
// back). A load that reports success must have left a file that loads again to the same flags.
#include "fuzz_system.h"

#include <update_session.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool same(const UpdaterSessionConfig& a, const UpdaterSessionConfig& b) {
    return a.do_update_u5_firmware == b.do_update_u5_firmware && a.do_update_917_firmware == b.do_update_917_firmware &&
           a.do_update_917_radio_stack == b.do_update_917_radio_stack && a.do_update_resources == b.do_update_resources;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::write_card_file("ext/.update_session.json", data, size);
    fuzz::run([&] {
        UpdaterSessionConfig first = {};
        if (!updater_session_config_load(&first)) return;
        UpdaterSessionConfig second = {};
        if (!updater_session_config_load(&second) || !same(first, second)) {
            fprintf(stderr, "session: the file written back does not load to the same flags\n");
            abort();
        }
    });
    return 0;
}
