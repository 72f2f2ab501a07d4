// The updater's outcome, kept for the host side of the run.
#include <hal/update_result.h>
#include <hal_host/board.h>

#include <core/thread.h>

#include <mutex>

namespace board {

namespace {

UpdateResult result;

void clear_result() { result = {}; }

}  // namespace

void report_update_result(bool succeeded, const char* status) {
    {
        sim::HostScope host;
        static std::once_flag once;
        std::call_once(once, [] { sim::add_run_start_hook(clear_result); });
        result.reported = true;
        result.succeeded = succeeded;
        result.status = status ? status : "";
    }
    if (!succeeded && sim::in_run()) sim::end_run(sim::OutcomeKind::Finished, "update failed");
}

const UpdateResult& update_result() { return result; }

}  // namespace board

namespace {

// A host run ends at a failure; the failure picture first reaches both panels (a refresh, the
// render and the panels' next frames take well under this).
constexpr uint32_t kFailPictureSettleMs = 100;

}  // namespace

extern "C" void kova_hal_update_result_report(bool succeeded, const char* status) {
    if (!succeeded) kova_delay_ms(kFailPictureSettleMs);
    board::report_update_result(succeeded, status);
}
