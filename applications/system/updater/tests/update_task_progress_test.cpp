// Progress reports of the update task: weighted overall percentage, status texts, error texts.
#include <update_task_i.h>

#include <core/kova.h>
#include <gtest/gtest.h>
#include <system_run.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One callback call as the test saw it. The text is copied into a std::string because the
// callback's pointer refers to the task's status string, which the next stage report rewrites.
struct Report {
    // Percentage of the whole run, not of the stage.
    std::string status;
    // Stage in force after the report: a report of plain progress arrives here with the stage it
    // belongs to.
    UpdateExecutorTaskStage stage;
    uint8_t percent;
};

// A task with only its progress state: reports need neither storage nor the worker.
struct ProgressTask {
    // Zero-filled, so the total is 0 and the overall percentage comes out as 1 until a test sets
    // total_progress_points.
    UpdateExecutorTask task{};
    std::vector<Report> reports;

    explicit ProgressTask(unsigned groups) {
        task.state.status = kova_string_alloc();
        task.state.groups = static_cast<UpdateExecutorTaskStageGroup>(groups);
        task.status_change_callback = [](const char* status, UpdateExecutorTaskStage stage, uint8_t percent,
                                         void* context) {
            static_cast<ProgressTask*>(context)->reports.push_back({status, stage, percent});
        };
        // The task keeps this object's address and a raw string handle, so a ProgressTask must not
        // be copied or moved: a copy would report into the first object and free the same string
        // twice.
        task.status_change_callback_context = this;
    }
    ~ProgressTask() { kova_string_free(task.state.status); }

    void report(UpdateExecutorTaskStage stage, uint8_t progress) {
        update_executor_task_set_progress(&task, stage, progress);
    }
    // Needs at least one report before it; back() of an empty vector is undefined.
    const Report& last() const { return reports.back(); }
};

constexpr unsigned kFirmwareRun = UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupFirmware;
constexpr unsigned kFullRun = kFirmwareRun | UpdateExecutorTaskStageGroup917Radio | UpdateExecutorTaskStageGroup917 |
                              UpdateExecutorTaskStageGroupResources;

void run(const std::function<void()>& body) {
    const test::RunResult result = test::run_in_system(body);
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
}

TEST(UpdateTaskProgress, OverallPercentageIsWeightedOverTheRunsStages) {
    run([] {
        ProgressTask firmware(kFirmwareRun);
        // The total is set by hand because no manifest is parsed here, and it has to match the
        // groups given above.
        firmware.task.state.total_progress_points = 24;  // 15 + 5 + 4
        firmware.report(UpdateExecutorTaskStageValidateDFUImage, 0);
        EXPECT_EQ(firmware.last().percent, 0);
        firmware.report(UpdateExecutorTaskStageProgress, 100);
        EXPECT_EQ(firmware.last().percent, 62);  // 15 * 100 / 24
        firmware.report(UpdateExecutorTaskStageFlashWrite, 0);
        // Integer division drops the half point: 5 * 50 / 100 is 2, so 17 of 24 points give 70,
        // where 17.5 would give 72.
        firmware.report(UpdateExecutorTaskStageProgress, 50);
        EXPECT_EQ(firmware.last().percent, 70);  // (15 + 5 * 50 / 100) * 100 / 24
        EXPECT_EQ(firmware.last().stage, UpdateExecutorTaskStageFlashWrite);
        EXPECT_EQ(firmware.last().status, "Writing flash");
        // The two earlier stages stand for 20 points and this one adds its full 4, which reaches
        // the total.
        firmware.report(UpdateExecutorTaskStageFlashValidate, 100);
        EXPECT_EQ(firmware.last().percent, 100);

        // Stages outside the set count nothing, even when reported: resources only after the
        // firmware stages, which are not part of this run.
        ProgressTask resources(UpdateExecutorTaskStageGroupPrepare | UpdateExecutorTaskStageGroupResources);
        resources.task.state.total_progress_points = 25;  // 3 + 4 + 18
        resources.report(UpdateExecutorTaskStageResourcesDirCleanup, 0);
        EXPECT_EQ(resources.last().percent, 12);  // 3 * 100 / 25
        resources.report(UpdateExecutorTaskStageResourcesFileUnpack, 50);
        EXPECT_EQ(resources.last().percent, 64);  // (7 + 9) * 100 / 25

        ProgressTask full(kFullRun);
        full.task.state.total_progress_points = 427;
        full.report(UpdateExecutorTaskStage917Write, 0);
        // Points of the stages before 917Write are credited as soon as it begins, although none of
        // them was reported here: the sum comes from the weight table, not from the history of
        // reports.
        EXPECT_EQ(full.task.state.completed_stages_points, 24u + 202u + 52u);
        EXPECT_EQ(full.last().percent, 65);  // 278 * 100 / 427
    });
}

TEST(UpdateTaskProgress, UnknownTotalGivesOneAndCompletionKeepsThePercentage) {
    run([] {
        ProgressTask task(UpdateExecutorTaskStageGroupPrepare);
        task.report(UpdateExecutorTaskStageReadManifest, 0);
        EXPECT_EQ(task.last().percent, 1);
        EXPECT_EQ(task.last().status, "Loading update manifest");
        task.report(UpdateExecutorTaskStageProgress, 80);
        EXPECT_EQ(task.last().percent, 1);
        task.report(UpdateExecutorTaskStageCompleted, 100);
        EXPECT_EQ(task.last().percent, 1);
        EXPECT_EQ(task.last().status, "Restarting...");
        EXPECT_EQ(task.last().stage, UpdateExecutorTaskStageCompleted);

        ProgressTask firmware(kFirmwareRun);
        firmware.task.state.total_progress_points = 24;
        firmware.report(UpdateExecutorTaskStageFlashWrite, 50);
        // Flash write at 50 stood at (15 + 2) * 100 / 24 = 70. Completion takes over that value
        // instead of jumping to 100, while stage_progress does take the 100.
        firmware.report(UpdateExecutorTaskStageCompleted, 100);
        EXPECT_EQ(firmware.last().percent, 70);
        EXPECT_EQ(firmware.task.state.stage_progress, 100);
    });
}

TEST(UpdateTaskProgress, ErrorTextNamesTheStageAndPercentageReached) {
    struct Case {
        UpdateExecutorTaskStage stage;
        // Progress inside the stage. It selects the error row and is the second number in the
        // expected status.
        uint8_t percent;
        const char* status;
    };
    // Several rows sit on range borders. The radio write text starts at 11, so 10 falls through to
    // "Unknown error"; a manifest stage at 100 lies above its last row, which ends at 80.
    const Case cases[] = {
        {UpdateExecutorTaskStageReadManifest, 13, "Wrong Updater HW\n#[1-13]"},
        {UpdateExecutorTaskStageReadManifest, 20, "Manifest pointer error\n#[1-20]"},
        {UpdateExecutorTaskStageReadManifest, 60, "No DFU file\n#[1-60]"},
        {UpdateExecutorTaskStageReadManifest, 80, "No Radio file\n#[1-80]"},
        {UpdateExecutorTaskStageReadManifest, 100, "Unknown error\n#[1-100]"},
        {UpdateExecutorTaskStageValidateDFUImage, 0, "Failed to open DFU file\n#[2-0]"},
        {UpdateExecutorTaskStageValidateDFUImage, 1, "Failed to open DFU file\n#[2-1]"},
        {UpdateExecutorTaskStageValidateDFUImage, 97, "DFU file read error\n#[2-97]"},
        {UpdateExecutorTaskStageValidateDFUImage, 98, "DFU file CRC mismatch\n#[2-98]"},
        {UpdateExecutorTaskStageFlashWrite, 40, "Flash write error\n#[3-40]"},
        {UpdateExecutorTaskStageFlashValidate, 100, "Flash compare error\n#[4-100]"},
        {UpdateExecutorTaskStage917RadioWrite, 10, "Unknown error\n#[5-10]"},
        {UpdateExecutorTaskStage917RadioWrite, 11, "Stack install: wait failed\n#[5-11]"},
        {UpdateExecutorTaskStage917RadioInstall, 11, "Unknown error\n#[6-11]"},
        {UpdateExecutorTaskStage917Install, 10, "917 FW write: error\n#[8-10]"},
        {UpdateExecutorTaskStageResourcesFileCleanup, 50, "SD I/O error\n#[9-50]"},
        {UpdateExecutorTaskStageResourcesFileUnpack, 0, "SD I/O error\n#[11-0]"},
    };
    run([&] {
        for(const Case& c : cases) {
            // A fresh task for each case, because a task already in the error stage ignores
            // further errors.
            ProgressTask task(kFullRun);
            task.task.state.total_progress_points = 427;
            task.report(c.stage, c.percent);
            // Kept to show that the error report does not move the bar. For flash write at 40 it
            // is (15 + 2) * 100 / 427 = 3.
            const uint8_t overall = task.last().percent;
            task.report(UpdateExecutorTaskStageError, 0);
            EXPECT_EQ(task.last().status, c.status) << "stage " << int(c.stage) << " at " << int(c.percent);
            EXPECT_EQ(task.last().stage, UpdateExecutorTaskStageError);
            EXPECT_EQ(task.last().percent, overall);
            // Still the percentage reached, not the 0 sent along with the error.
            EXPECT_EQ(task.task.state.stage_progress, c.percent);
        }
    });
}

TEST(UpdateTaskProgress, ASecondErrorChangesNothingAndCallsNoCallback) {
    // The result is kept here, unlike in run(), because the console text is counted afterwards.
    const test::RunResult result = test::run_in_system([] {
        ProgressTask task(kFirmwareRun);
        task.task.state.total_progress_points = 24;
        task.report(UpdateExecutorTaskStageValidateDFUImage, 98);
        task.report(UpdateExecutorTaskStageError, 0);
        const size_t reports = task.reports.size();
        task.report(UpdateExecutorTaskStageError, 0);
        EXPECT_EQ(task.reports.size(), reports);
        EXPECT_EQ(std::string(kova_string_get_cstr(task.task.state.status)), "DFU file CRC mismatch\n#[2-98]");
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished);
    // Each report with a stage logs once, the ignored error included.
    size_t lines = 0;
    // Stepping one character past each match lets find reach the next one; without it the loop
    // would stay on the first line forever.
    for(size_t at = 0; (at = result.console.find("[UpdExecWorker] \x1b[0mStage 13, progress 0", at)) != std::string::npos;
        at++)
        lines++;
    EXPECT_EQ(lines, 2u);
}

}  // namespace
