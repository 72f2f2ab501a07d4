// The update task's life: a failed run leaves the session file and the device alone, and the task
// can be freed after it; a DFU file removed or changed on the card during the run does not pass
// as written.
#include <update_task.h>

#include <dfu_test_support.h>
#include <hal/version.h>
#include <hal_host/board.h>
#include <hal_host/flash.h>
#include <toolbox/crc32.h>

#include <core/kova.h>
#include <gtest/gtest.h>
#include <kernel/sim.h>
#include <storage_fixture.h>
#include <system_run.h>

#include <filesystem>
#include <string>

namespace {

// Filled by on_progress and read by the tests after run_update has returned. Freeing the task
// joins the worker, so the worker no longer writes here by then.
struct LastReport {
    std::string status;
    // Differs from the manifest stage that a run reports first, so that first report already
    // counts as a new stage.
    UpdateExecutorTaskStage stage = UpdateExecutorTaskStageProgress;
    int reports = 0;
    std::function<void(UpdateExecutorTaskStage)> on_stage;  // called when a new stage begins
};

void on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t, void* context) {
    sim::HostScope host;
    auto* last = static_cast<LastReport*>(context);
    // Compared before the fields are updated. Progress reports carry the stage in force, so the
    // hook runs on entry to a stage and not on each report within it. The reporting call waits for
    // the hook, so a card changed there is changed before the task goes on.
    if (stage != last->stage && last->on_stage) last->on_stage(stage);
    last->status = status;
    last->stage = stage;
    last->reports++;
}

// Runs the update task once on `card` and returns the run's result.
test::RunResult run_update(const storage_test::TempCard& card, LastReport& last) {
    return test::run_in_system(
        [&] {
            sim::SystemScope system;
            // Storage has to be up before the task is allocated, since the allocation opens the
            // storage record.
            storage_test::start_storage(card.path());
            UpdateExecutorTask* task = update_executor_task_alloc();
            // Set before the start so that the first report is not missed.
            update_executor_task_set_progress_callback(task, on_progress, &last);
            update_executor_task_start(task);
            // Joins the worker, so the run is over once this returns.
            update_executor_task_free(task);
        },
        {.debug_log = true});
}

TEST(UpdateTaskRun, FailedRunKeepsTheSessionFileAndDoesNotReset) {
    storage_test::TempCard card;
    // Names a manifest that is not on the card. Loading it fails after the mark of 20, hence
    // "#[1-20]" below.
    card.write("ext/.sys_update.txt", "/ext/update/none/manifest.json");
    card.write("ext/.update_session.json", "{\"do_update_resources\": false}");
    LastReport last;
    const test::RunResult result = run_update(card, last);
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message << result.console;
    EXPECT_EQ(last.stage, UpdateExecutorTaskStageError);
    EXPECT_EQ(last.status, "Manifest pointer error\n#[1-20]");
    EXPECT_TRUE(card.exists("ext/.update_session.json"));
    EXPECT_NE(result.console.find("Failed to open manifest '/ext/update/none/manifest.json'"), std::string::npos);
}

// A firmware-only package on `card` whose DFU file is ext/update/p/fw.dfu.
void stage_firmware_package(const storage_test::TempCard& card, const dfu_test::Bytes& dfu) {
    const std::string stage = "updater image";
    card.write("ext/update/p/updater.bin", stage);
    card.write("ext/update/p/fw.dfu", std::string(dfu.begin(), dfu.end()));
    // The target comes from the HAL and the CRC from the bytes just written, so both agree with
    // the package. The DFU file is the one part named for installation, which limits the run to
    // the prepare and firmware groups.
    card.write("ext/update/p/manifest.json",
               "{\"version\": 1, \"target\": " + std::to_string(kova_hal_version_get_hw_target()) +
                   ", \"updater_stage_crc32\": " + std::to_string(crc32_calc_buffer(0, stage.data(), stage.size())) +
                   ", \"updater_stage\": \"updater.bin\", \"updater_dfu\": \"fw.dfu\", \"update_name\": \"p\"}");
    card.write("ext/.sys_update.txt", "/ext/update/p/manifest.json");
    // With no key present each flag counts as true, so the manifest alone decides what is
    // installed.
    card.write("ext/.update_session.json", "{}");
}

TEST(UpdateTaskRun, DfuFileChangedOnTheCardDuringTheRunIsNotReportedWritten) {
    using namespace dfu_test;
    const Element first = {kBase, pattern(20000, 1)};
    const Element second = {kBase + 8 * kPage, pattern(kPage, 2)};
    const Element outside = {kBase + 512 * kPage, pattern(100, 4)};  // skipped: beyond the flash
    const Bytes checked = build({{{first, second, outside}}});
    // Same layout, other data in the second element. The file is valid in itself, so it takes a
    // comparison with the earlier check to notice the exchange.
    const Bytes resealed = build({{{first, {second.address, pattern(kPage, 3)}, outside}}});
    // Differs just in data that is not written to flash, so comparing the flash contents could not
    // reveal it.
    const Bytes skipped_changed = build({{{first, second, {outside.address, pattern(100, 5)}}}});
    Bytes damaged = checked;
    // Counted from the end: 16 bytes of file suffix, 108 of the last element (8 of header, 100 of
    // data), then 100 back into the second element's data. One bit is flipped.
    damaged[checked.size() - 16 - 108 - 100] ^= 0x40;  // a byte of the second element, CRC kept
    struct Case {
        const char* what;
        // The change is made while this stage's first report is being delivered.
        UpdateExecutorTaskStage changed_at;
        const Bytes* replacement;  // null: the file is removed
        const char* status;
        const char* log;
    };
    const Case cases[] = {
        {"removed once its stage begins", UpdateExecutorTaskStageValidateDFUImage, nullptr,
         "Failed to open DFU file\n#[2-0]", "Opening file: /ext/update/p/fw.dfu"},
        {"another valid file once the write begins", UpdateExecutorTaskStageFlashWrite, &resealed,
         "Flash write error\n#[3-100]", "DFU file changed after its check: CRC "},
        {"a damaged byte once the write begins", UpdateExecutorTaskStageFlashWrite, &damaged,
         "Flash write error\n#[3-100]", "of the bytes written"},
        {"data of a skipped element once the compare begins", UpdateExecutorTaskStageFlashValidate,
         &skipped_changed, "Flash compare error\n#[4-100]", "of the bytes compared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        board::configure({});
        // A new card for each case, because the hook replaces or removes the package's DFU file.
        storage_test::TempCard card;
        stage_firmware_package(card, checked);
        LastReport last;
        // Captures by reference, so the card and the case have to outlive the run; both live until
        // the end of this iteration.
        last.on_stage = [&](UpdateExecutorTaskStage stage) {
            if (stage != c.changed_at) return;
            if (c.replacement) {
                card.write("ext/update/p/fw.dfu", std::string(c.replacement->begin(), c.replacement->end()));
            } else {
                std::filesystem::remove(card.host_path("ext/update/p/fw.dfu"));
            }
        };
        const test::RunResult result = run_update(card, last);
        ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message << result.console;
        EXPECT_EQ(last.stage, UpdateExecutorTaskStageError);
        EXPECT_EQ(last.status, c.status);
        EXPECT_NE(result.console.find(c.log), std::string::npos) << result.console;
        EXPECT_TRUE(card.exists("ext/.update_session.json"));
    }

    // Unchanged, the same package installs.
    board::configure({});
    storage_test::TempCard card;
    stage_firmware_package(card, checked);
    LastReport last;
    // The outcome kind is not asserted for this run: a successful worker ends by resetting the
    // device.
    const test::RunResult result = run_update(card, last);
    EXPECT_EQ(last.stage, UpdateExecutorTaskStageCompleted) << result.console;
    EXPECT_EQ(result.console.find("DFU file changed"), std::string::npos);
    EXPECT_EQ(std::vector<uint8_t>(board::flash::image().begin(), board::flash::image().begin() + 20000), first.data);
    board::configure({});
}

}  // namespace
