// The update task's life: a failed run leaves the session file and the device alone, and the task
// can be freed after it.
#include <update_task.h>

#include <core/kova.h>
#include <gtest/gtest.h>
#include <kernel/sim.h>
#include <storage_fixture.h>
#include <system_run.h>

#include <string>

namespace {

struct LastReport {
    std::string status;
    UpdateExecutorTaskStage stage = UpdateExecutorTaskStageProgress;
    int reports = 0;
};

void on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t, void* context) {
    sim::HostScope host;
    auto* last = static_cast<LastReport*>(context);
    last->status = status;
    last->stage = stage;
    last->reports++;
}

TEST(UpdateTaskRun, FailedRunKeepsTheSessionFileAndDoesNotReset) {
    storage_test::TempCard card;
    card.write("ext/.sys_update.txt", "/ext/update/none/manifest.json");
    card.write("ext/.update_session.json", "{\"do_update_resources\": false}");
    LastReport last;
    const test::RunResult result = test::run_in_system([&] {
        sim::SystemScope system;
        storage_test::start_storage(card.path());
        UpdateExecutorTask* task = update_executor_task_alloc();
        update_executor_task_set_progress_callback(task, on_progress, &last);
        update_executor_task_start(task);
        update_executor_task_free(task);  // waits for the worker
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message << result.console;
    EXPECT_EQ(last.stage, UpdateExecutorTaskStageError);
    EXPECT_EQ(last.status, "Manifest pointer error\n#[1-20]");
    EXPECT_TRUE(card.exists("ext/.update_session.json"));
    EXPECT_NE(result.console.find("Failed to open manifest '/ext/update/none/manifest.json'"), std::string::npos);
}

}  // namespace
