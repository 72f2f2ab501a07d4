// The updater's outcome, kept for the host side of the run.
#include <hal_host/board.h>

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
