// The kernel's list of run-start hooks is a function-local static. Created for the first time inside
// a run, its exit registration can land in the system heap, which later runs reuse, and the process
// then crashes at exit. Registering a no-op hook here creates it on the host before any run.
#include <kernel/sim.h>

namespace {

void no_op() {}

const bool kHooksCreatedOnHost = [] {
    sim::add_run_start_hook(no_op);
    return true;
}();

}  // namespace
