// The updater's outcome on the board: the scenes show it; nothing else watches.
#include <hal/update_result.h>

extern "C" void kova_hal_update_result_report(bool succeeded, const char* status) {
    (void)succeeded;
    (void)status;
}
