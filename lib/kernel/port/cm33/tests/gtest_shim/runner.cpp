// The image of the kernel's tests that run on both builds: the core runtime started as at reset,
// the reaper in "Init", the cases one after another in a thread below every case's priority, and
// the end-of-run report.
#include <core/kova.h>
#include <core/thread.h>

#include "system_run.h"
#include "target_test.h"

#include <functional>

namespace target_gtest {
namespace {

Case* first_case = nullptr;
Case** last_case = &first_case;
bool case_failed = false;
std::vector<std::string> traces;

}  // namespace

Registrar::Registrar(Case* c) {
    *last_case = c;
    last_case = &c->next;
}

void Reporter::operator=(const Message& message) const {
    case_failed = true;
    std::string line = std::string(file_) + ":" + std::to_string(line_) + ": " + text_;
    if (!message.text().empty()) line += " (" + message.text() + ")";
    for (auto it = traces.rbegin(); it != traces.rend(); ++it) line += " [" + *it + "]";
    target_check(false, line.c_str());
}

ScopedTrace::ScopedTrace(const char*, int, const Message& message) {
    traces.push_back(message.text());
}

ScopedTrace::~ScopedTrace() {
    traces.pop_back();
}

uint32_t run_all() {
    uint32_t failed = 0;
    for (Case* c = first_case; c; c = c->next) {
        const std::string name = std::string(c->suite) + "." + c->name;
        target_say(("[ RUN      ] " + name + "\r\n").c_str());
        case_failed = false;
        c->body();
        if (case_failed) failed++;
        target_check(!case_failed, name.c_str());
    }
    return failed;
}

}  // namespace target_gtest

namespace test {
namespace {

int32_t test_body(void* context) {
    (*static_cast<const std::function<void()>*>(context))();
    return 0;
}

}  // namespace

RunResult run_in_system(const std::function<void()>& body, const RunConfig& config) {
    KovaThread* thread =
        kova_thread_alloc_ex("Test", config.stack_size, test_body, const_cast<std::function<void()>*>(&body));
    kova_thread_set_priority(thread, static_cast<KovaThreadPriority>(config.priority));
    kova_thread_start(thread);
    kova_thread_join(thread);
    kova_thread_free(thread);
    return {};
}

void expect_finished(const RunResult& result) {
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
}

}  // namespace test

namespace {

int32_t reaper_body(void*) {
    kova_background();
    return 0;
}

int32_t runner_body(void*) {
    target_gtest::run_all();
    target_test_end("kernel tests");
}

}  // namespace

int main(void) {
    target_test_start();
    kova_init();
    KovaThread* reaper = kova_thread_alloc_ex("Init", 4096, reaper_body, nullptr);
    kova_thread_set_priority(reaper, KovaThreadPriorityInit);
    kova_thread_start(reaper);
    // Below every case's threads: the runner's join polls never come between them.
    KovaThread* runner = kova_thread_alloc_ex("Runner", 8192, runner_body, nullptr);
    kova_thread_set_priority(runner, static_cast<KovaThreadPriority>(KovaThreadPriorityInit + 1));
    kova_thread_start(runner);
    kova_run();
    target_check(false, "scheduler start");
    target_test_end("kernel tests");
}
