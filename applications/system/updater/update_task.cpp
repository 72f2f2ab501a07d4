// The update task: stage tables, progress arithmetic, the manifest stage and the worker's life.
#include "update_task_i.h"

#include <core/kova.h>
#include <hal/power.h>
#include <hal/version.h>

#include <stdlib.h>

#define TAG "UpdExecWorker"

namespace {

constexpr uint32_t kWorkerStackSize = 5120;
constexpr uint32_t kResetDelayMs = 10;

// Indexed by the stage number, so the order has to follow the enum. A new stage needs its text at
// the same position here and its row in kStageProgress.
constexpr const char* kStageDescriptions[UpdateExecutorTaskStageMAX] = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

// The group decides whether a stage counts in a run; the weight is its share of the points,
// relative to the other stages of that run.
struct UpdateTaskStageGroupMap {
    UpdateExecutorTaskStageGroup group;
    uint8_t weight;
};

// The weights add up to 24 for firmware, 254 for the radio, 124 for the 917 firmware and 25 for
// resources, 427 together. Reading the manifest weighs 0, so its marks serve the error text and do
// not move the overall percentage.
constexpr UpdateTaskStageGroupMap kStageProgress[UpdateExecutorTaskStageMAX] = {
    {UpdateExecutorTaskStageGroupMisc, 0},        // Progress
    {UpdateExecutorTaskStageGroupPrepare, 0},     // ReadManifest
    {UpdateExecutorTaskStageGroupFirmware, 15},   // ValidateDFUImage
    {UpdateExecutorTaskStageGroupFirmware, 5},    // FlashWrite
    {UpdateExecutorTaskStageGroupFirmware, 4},    // FlashValidate
    {UpdateExecutorTaskStageGroup917Radio, 202},  // 917RadioWrite
    {UpdateExecutorTaskStageGroup917Radio, 52},   // 917RadioInstall
    {UpdateExecutorTaskStageGroup917, 98},        // 917Write
    {UpdateExecutorTaskStageGroup917, 26},        // 917Install
    {UpdateExecutorTaskStageGroupResources, 3},   // ResourcesFileCleanup
    {UpdateExecutorTaskStageGroupResources, 4},   // ResourcesDirCleanup
    {UpdateExecutorTaskStageGroupResources, 18},  // ResourcesFileUnpack
    {UpdateExecutorTaskStageGroupMisc, 1},        // Completed
    {UpdateExecutorTaskStageGroupMisc, 1},        // Error
};

// Both bounds are inclusive and refer to progress inside the stage, not to the overall percentage.
struct UpdateTaskErrorDetail {
    UpdateExecutorTaskStage stage;
    uint8_t percent_min;
    uint8_t percent_max;
    const char* text;
};

// Searched in order; the first row holding the stage and percentage wins.
constexpr UpdateTaskErrorDetail kErrorDetails[] = {
    {UpdateExecutorTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
    {UpdateExecutorTaskStageReadManifest, 14, 20, "Manifest pointer error"},
    {UpdateExecutorTaskStageReadManifest, 21, 30, "Manifest load error"},
    {UpdateExecutorTaskStageReadManifest, 31, 40, "Wrong package version"},
    {UpdateExecutorTaskStageReadManifest, 41, 50, "HW Target mismatch"},
    {UpdateExecutorTaskStageReadManifest, 51, 60, "No DFU file"},
    {UpdateExecutorTaskStageReadManifest, 61, 80, "No Radio file"},
    {UpdateExecutorTaskStage917Write, 0, 100, "917 FW write: error"},
    {UpdateExecutorTaskStage917Install, 0, 10, "917 FW write: error"},
    {UpdateExecutorTaskStage917RadioWrite, 11, 100, "Stack install: wait failed"},
    {UpdateExecutorTaskStage917RadioInstall, 0, 10, "Failed to start C2"},
    {UpdateExecutorTaskStageValidateDFUImage, 0, 1, "Failed to open DFU file"},
    {UpdateExecutorTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateExecutorTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateExecutorTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateExecutorTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateExecutorTaskStageResourcesFileCleanup, 0, 100, "SD I/O error"},
    {UpdateExecutorTaskStageResourcesDirCleanup, 0, 100, "SD I/O error"},
    {UpdateExecutorTaskStageResourcesFileUnpack, 0, 100, "SD I/O error"},
};

// Relies on the enum order: stages after Completed are errors.
bool is_error_stage(UpdateExecutorTaskStage stage) {
    return stage > UpdateExecutorTaskStageCompleted;
}

bool stage_counts(UpdateExecutorTaskStageGroup groups, size_t stage) {
    return (groups & kStageProgress[stage].group) != 0;
}

// Adds the weights of the run's stages numbered below the limit. With a stage as limit this gives
// the points finished when it begins: a firmware run at FlashValidate has 15 + 5 = 20. With the
// MAX value it gives the total.
uint32_t stage_points_below(UpdateExecutorTaskStageGroup groups, size_t limit) {
    uint32_t points = 0;
    for(size_t stage = 0; stage < limit; stage++) {
        if(stage_counts(groups, stage)) points += kStageProgress[stage].weight;
    }
    return points;
}

// Moves the percentage within the current stage; the stage and the status text stay as they are.
void mark(UpdateExecutorTask* task, uint8_t progress) {
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, progress);
}

// A part is installed when its session flag is set and the manifest names a file for it. With each
// flag set and just a DFU file named, the result is Prepare and Firmware, worth 24 points.
UpdateExecutorTaskStageGroup run_groups(const UpdaterSessionConfig& session, const UpdateManifest* manifest) {
    auto named = [manifest](UpdateManifestPath path) {
        const KovaString* name = updater_manifest_get_path(manifest, path);
        // Both a null and an empty path mean that the package does not have this part.
        return name && !kova_string_empty(name);
    };
    unsigned groups = UpdateExecutorTaskStageGroupPrepare;
    if(session.do_update_u5_firmware && named(UpdateManifestPathDfu)) groups |= UpdateExecutorTaskStageGroupFirmware;
    if(session.do_update_917_firmware && named(UpdateManifestPath917)) groups |= UpdateExecutorTaskStageGroup917;
    if(session.do_update_917_radio_stack && named(UpdateManifestPath917Radio))
        groups |= UpdateExecutorTaskStageGroup917Radio;
    if(session.do_update_resources && named(UpdateManifestPathResources))
        groups |= UpdateExecutorTaskStageGroupResources;
    return static_cast<UpdateExecutorTaskStageGroup>(groups);
}

bool named_file_present(UpdateExecutorTask* task, const UpdateManifest* manifest, UpdateExecutorTaskStageGroup group,
                        UpdateManifestPath path) {
    // A part outside the run passes without a look at its path, which may be null or empty. For a
    // part inside the run, run_groups has already made sure that the path is there.
    if(!(task->state.groups & group)) return true;
    return storage_file_exists(task->storage, kova_string_get_cstr(updater_manifest_get_path(manifest, path)));
}

// A successful run ends with a fresh start of the device; after a failure the failure screen stays.
void update_task_worker_state_changed(KovaThread* thread, KovaThreadState state, void* context) {
    (void)context;
    // Called for other state changes too; just a stopped worker that returned 0 goes further. A
    // failed run therefore keeps its session file and does not reset.
    if(state != KovaThreadStateStopped || kova_thread_get_return_code(thread) != 0) return;
    // Has to happen before the reset, so that the next start does not find the flags of a finished
    // run.
    updater_session_config_delete();
    kova_delay_ms(kResetDelayMs);
    kova_hal_power_reset();
}

}  // namespace

extern "C" {

const char* update_executor_task_stage_description(UpdateExecutorTaskStage stage) {
    // The stage is used as an array index, so a value outside the table stops here.
    kova_check(stage < UpdateExecutorTaskStageMAX);
    return kStageDescriptions[stage];
}

const char* update_executor_task_error_text(UpdateExecutorTaskStage stage, uint8_t percent) {
    // Validating the DFU file at 1 fits both 0-1 and 1-97; the earlier row gives "Failed to open
    // DFU file". A percentage between the rows, such as radio write at 10, ends in the fallback
    // text.
    for(const auto& row : kErrorDetails) {
        if(row.stage == stage && percent >= row.percent_min && percent <= row.percent_max) return row.text;
    }
    return "Unknown error";
}

UpdateExecutorTask* update_executor_task_alloc(void) {
    auto* task = static_cast<UpdateExecutorTask*>(calloc(1, sizeof(UpdateExecutorTask)));
    // No real stage has begun yet; the manifest stage is the first one to be reported.
    task->state.stage = UpdateExecutorTaskStageProgress;
    task->state.status = kova_string_alloc();
    task->config = update_config_alloc();
    // Opened here and closed in update_executor_task_free; the file object below depends on it.
    task->storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    task->file = storage_file_alloc(task->storage);

    // The thread is just created here. The worker begins with update_executor_task_start, which
    // leaves time to set the progress callback.
    task->thread = kova_thread_alloc_ex("UpdateWorker", kWorkerStackSize, update_executor_task_worker_general, task);
    kova_thread_set_state_callback(task->thread, update_task_worker_state_changed);
    kova_thread_set_state_context(task->thread, task);
    return task;
}

void update_executor_task_free(UpdateExecutorTask* update_task) {
    kova_check(update_task);
    // Waits for the worker to end before anything is released, since the worker uses the file, the
    // configuration and the status string. A caller is blocked for as long as the run lasts.
    kova_thread_join(update_task->thread);
    kova_thread_free(update_task->thread);
    // Freed while the storage record is still open.
    storage_file_free(update_task->file);  // closes it when open
    update_config_free(update_task->config);
    kova_string_free(update_task->state.status);
    kova_record_close(RECORD_STORAGE);
    free(update_task);
}

void update_executor_task_set_progress_callback(UpdateExecutorTask* update_task,
                                                UpdateExecutorTaskProgressCallback callback, void* context) {
    kova_check(update_task);
    // A null callback turns the reports off; the state is still kept up to date.
    update_task->status_change_callback = callback;
    update_task->status_change_callback_context = context;
}

void update_executor_task_start(UpdateExecutorTask* update_task) {
    kova_check(update_task);
    // Starting a task whose worker is running is a programming error.
    kova_check(!update_executor_task_is_running(update_task));
    kova_thread_start(update_task->thread);
}

bool update_executor_task_is_running(UpdateExecutorTask* update_task) {
    kova_check(update_task);
    kova_check(update_task->thread);
    return kova_thread_get_state(update_task->thread) == KovaThreadStateRunning;
}

const UpdateExecutorTaskState* update_executor_task_get_state(UpdateExecutorTask* update_task) {
    kova_check(update_task);
    // This is the live state, not a snapshot: a running worker goes on changing it, and the
    // pointer is valid until the task is freed.
    return &update_task->state;
}

// Single entry point for reports. A Progress report changes the percentage within the current
// stage; any other value begins that stage, with a new status text and a new count of finished
// points. Both then recompute the overall percentage and call the callback, on the calling thread.
void update_executor_task_set_progress(UpdateExecutorTask* update_task, UpdateExecutorTaskStage stage,
                                       uint8_t progress) {
    kova_check(update_task);
    kova_check(stage < UpdateExecutorTaskStageMAX);
    UpdateExecutorTaskState& state = update_task->state;

    if(stage == UpdateExecutorTaskStageProgress) {
        state.stage_progress = progress;
    } else {
        kova_log_print_format(KovaLogLevelInfo, TAG, "Stage %d, progress %d", stage, progress);
        if(is_error_stage(stage)) {
            // The first error is kept. A second one would otherwise overwrite its text with one
            // that describes the error stage itself.
            if(is_error_stage(state.stage)) return;
            // Names where the run stopped: the stage and percentage in force before this report.
            kova_string_printf(state.status, "%s\n#[%d-%d]",
                               update_executor_task_error_text(state.stage, state.stage_progress), state.stage,
                               state.stage_progress);
        } else {
            kova_string_set_str(state.status, kStageDescriptions[stage]);
        }

        // Set after the error text is built, because that text needs the stage that failed.
        state.stage = stage;
        // Completed and Error leave the finished points as they were.
        if(stage >= UpdateExecutorTaskStageReadManifest && stage <= UpdateExecutorTaskStageResourcesFileUnpack) {
            state.completed_stages_points = stage_points_below(state.groups, stage);
        }
        // An error keeps the percentage at which the stage stopped, so the state still tells where
        // the run ended.
        if(!is_error_stage(stage)) state.stage_progress = progress;
    }

    uint8_t overall;
    // The total is unknown until the manifest has been read. A fixed 1 is shown until then, which
    // also avoids a division by zero.
    if(state.total_progress_points == 0) {
        overall = 1;
    } else if(stage > UpdateExecutorTaskStageResourcesFileUnpack) {
        // Completion and errors repeat the last percentage: a run that fails at 70 stays at 70.
        overall = state.overall_progress;
    } else {
        // Whole points, rounded down. In a full run, radio write at 50 gives 202 * 50 / 100 = 101
        // points, and (24 + 101) * 100 / 427 = 29 overall.
        uint32_t in_stage = kStageProgress[state.stage].weight * state.stage_progress / 100;
        uint32_t percent = (state.completed_stages_points + in_stage) * 100 / state.total_progress_points;
        // Keeps the result within 100 before it is narrowed to 8 bits, for instance when a stage
        // reports more than 100.
        overall = percent > 100 ? 100 : uint8_t(percent);
    }
    state.overall_progress = overall;

    // The text pointer belongs to the task and is rewritten by the next stage report; a receiver
    // that needs it longer has to copy it. The reporting code waits until the callback returns.
    if(update_task->status_change_callback) {
        update_task->status_change_callback(kova_string_get_cstr(state.status), state.stage, overall,
                                            update_task->status_change_callback_context);
    }
}

bool update_executor_task_open_file(UpdateExecutorTask* update_task, const KovaString* filename) {
    kova_check(update_task);
    kova_check(filename);
    // The task has one file object shared by its stages, so a file still open from an earlier step
    // is closed before the next is opened.
    if(storage_file_is_open(update_task->file)) storage_file_close(update_task->file);
    kova_log_print_format(KovaLogLevelInfo, TAG, "Opening file: %s", kova_string_get_cstr(filename));
    return storage_file_open(update_task->file, kova_string_get_cstr(filename), FSAM_READ, FSOM_OPEN_EXISTING);
}

bool update_executor_task_parse_manifest(UpdateExecutorTask* update_task) {
    kova_check(update_task);
    UpdateExecutorTaskState& state = update_task->state;
    // Clears what an earlier parse left behind. With the total back at 0, the marks below report 1
    // until the groups are known.
    state.stage_progress = 0;
    state.overall_progress = 0;
    state.total_progress_points = 0;
    state.completed_stages_points = 0;
    state.groups = UpdateExecutorTaskStageGroupMisc;
    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageReadManifest, 0);

    KovaString* manifest_path = kova_string_alloc();
    bool result = false;
    // Runs once; each break leaves with result still false, and the path string is freed at one
    // place for both outcomes.
    do {
        // Each mark is set before the checks it stands for, because a failure is later described
        // by the last percentage reported. A DFU file that is not found stops at 60 and reads "No
        // DFU file".
        mark(update_task, 13);
        if(!kova_hal_version_do_i_belong_here()) break;
        if(!update_config_read_pointer_file(update_task->storage, manifest_path)) break;
        // A session file that cannot be read means a full update: the flags are set either way.
        updater_session_config_load(&update_task->session_config);
        mark(update_task, 20);

        if(update_config_load(update_task->config, kova_string_get_cstr(manifest_path)) != UpdateConfigValidationOK)
            break;
        const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
        if(!manifest) break;

        mark(update_task, 50);
        // Needs both the session flags and the manifest, so both are loaded by now. The total on
        // the next line depends on these groups.
        state.groups = run_groups(update_task->session_config, manifest);
        state.total_progress_points = stage_points_below(state.groups, UpdateExecutorTaskStageMAX);

        mark(update_task, 60);
        // From here on the files of each selected part are looked up, so that an incomplete
        // package is refused while still in the manifest stage. Presence is tested here, not
        // contents.
        if(!named_file_present(update_task, manifest, UpdateExecutorTaskStageGroupFirmware, UpdateManifestPathDfu))
            break;
        mark(update_task, 70);
        if(!named_file_present(update_task, manifest, UpdateExecutorTaskStageGroup917, UpdateManifestPath917)) break;
        mark(update_task, 80);
        if(!named_file_present(update_task, manifest, UpdateExecutorTaskStageGroup917Radio,
                               UpdateManifestPath917Radio))
            break;
        mark(update_task, 80);
        if(!named_file_present(update_task, manifest, UpdateExecutorTaskStageGroupResources,
                               UpdateManifestPathResources))
            break;
        mark(update_task, 100);
        result = true;
    } while(false);

    kova_string_free(manifest_path);
    return result;
}

}  // extern "C"
