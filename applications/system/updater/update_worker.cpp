// The update worker: runs the stages of one update in order, each gated by the run's group set,
// and the microcontroller firmware stages (DFU check, flash write, flash compare).
#include "update_task_i.h"

#include <core/kova.h>
#include <dfu_file.h>
#include <hal/flash.h>
#include <hal/power.h>

#include <string.h>

#define TAG "UpdExecTask"

namespace {

const DfuValidationParams updater_dfu_params = {
    .vendor = 0x0483,
    .product = 0xDF11,
    .device = 0xFFFF,
};

void update_task_file_progress(uint8_t progress, void* context) {
    update_executor_task_set_progress(static_cast<UpdateExecutorTask*>(context), UpdateExecutorTaskStageProgress,
                                      progress);
}

// An element is written only when it lies wholly inside the flash: its first address and the
// address just after it must both be below the free end.
bool check_address_boundaries(size_t address) {
    const size_t base = kova_hal_flash_get_base();
    const size_t end = reinterpret_cast<size_t>(kova_hal_flash_get_free_end_address());
    kova_log_print_format(KovaLogLevelDebug, TAG, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X",
                          unsigned(address), unsigned(base), unsigned(end));
    return address >= base && address < end;
}

size_t page_address(uint8_t i_page) {
    return kova_hal_flash_get_base() + size_t(i_page) * kova_hal_flash_get_page_size();
}

bool update_task_flash_program_page(uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    kova_log_print_format(KovaLogLevelDebug, TAG,
                          "Programming flash page %u at address 0x%08X with update block of length %u", i_page,
                          unsigned(page_address(i_page)), update_block_len);
    // Halts the system on any flash error, so getting here means the page holds the block.
    kova_hal_flash_program_page(i_page, update_block, update_block_len);
    return true;
}

bool update_task_compare_flash(uint8_t i_page, const uint8_t* update_block, uint16_t update_block_len) {
    const size_t address = page_address(i_page);
    kova_log_print_format(KovaLogLevelDebug, TAG,
                          "Comparing flash page %u at address 0x%08X with update block of length %u", i_page,
                          unsigned(address), update_block_len);
    return memcmp(kova_hal_flash_memory(address), update_block, update_block_len) == 0;
}

// One walk over the DFU file; fails when the bytes it read are not those the checksum pass read.
bool dfu_file_pass(const DfuUpdateTask* page_task, File* file, uint8_t targets, uint32_t checked_crc,
                   const char* what) {
    uint32_t read_crc = 0;
    if(!dfu_file_process_targets_image(page_task, file, targets, &read_crc)) return false;
    if(read_crc == checked_crc) return true;
    kova_log_print_format(KovaLogLevelError, TAG, "DFU file changed after its check: CRC %08lX of the bytes %s, %08lX checked",
                          static_cast<unsigned long>(read_crc), what, static_cast<unsigned long>(checked_crc));
    return false;
}

}  // namespace

extern "C" {

bool update_task_write_dfu(UpdateExecutorTask* update_task) {
    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageValidateDFUImage, 0);
    const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    if(!update_executor_task_open_file(update_task, updater_manifest_get_path(manifest, UpdateManifestPathDfu)))
        return false;

    // The write and compare passes read the file again: each must read the bytes this pass checked.
    uint32_t checked_crc = 0;
    if(!dfu_file_validate_crc_image(update_task->file, update_task_file_progress, update_task, &checked_crc))
        return false;
    const uint8_t targets = dfu_file_validate_headers(update_task->file, &updater_dfu_params);
    kova_log_print_format(KovaLogLevelInfo, TAG, "DFU targets: %u", targets);
    if(targets == 0) return false;

    DfuUpdateTask page_task = {
        .task_cb = update_task_flash_program_page,
        .progress_cb = update_task_file_progress,
        .address_cb = check_address_boundaries,
        .context = update_task,
    };
    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageFlashWrite, 0);
    if(!dfu_file_pass(&page_task, update_task->file, targets, checked_crc, "written")) return false;

    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageFlashValidate, 0);
    page_task.task_cb = update_task_compare_flash;
    return dfu_file_pass(&page_task, update_task->file, targets, checked_crc, "compared");
}

// Stage modules that join the build later: until then a run that selects their group fails there.
#ifndef UPDATER_HAS_917_STAGES
bool update_task_write_917(UpdateExecutorTask* update_task, bool use_stack_image) {
    update_executor_task_set_progress(
        update_task, use_stack_image ? UpdateExecutorTaskStage917RadioWrite : UpdateExecutorTaskStage917Write, 0);
    kova_log_print_format(KovaLogLevelError, TAG, "Wireless-module stages are not in this build");
    return false;
}
#endif

#ifndef UPDATER_HAS_RESOURCE_STAGES
bool update_task_handle_resources(UpdateExecutorTask* update_task) {
    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageResourcesFileUnpack, 0);
    kova_log_print_format(KovaLogLevelError, TAG, "Resource stages are not in this build");
    return false;
}
#endif

int32_t update_executor_task_worker_general(void* context) {
    kova_check(context);
    auto* update_task = static_cast<UpdateExecutorTask*>(context);

    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageReadManifest, 0);
    bool success = update_executor_task_parse_manifest(update_task);
    const auto selected = [update_task](UpdateExecutorTaskStageGroup group) {
        return (update_task->state.groups & group) != 0;
    };
    if(success && selected(UpdateExecutorTaskStageGroupFirmware)) success = update_task_write_dfu(update_task);
    if(success && selected(UpdateExecutorTaskStageGroup917Radio)) success = update_task_write_917(update_task, true);
    if(success && selected(UpdateExecutorTaskStageGroup917)) success = update_task_write_917(update_task, false);
    if(success && selected(UpdateExecutorTaskStageGroupResources)) success = update_task_handle_resources(update_task);
    if(success) update_executor_task_set_progress(update_task, UpdateExecutorTaskStageCompleted, 100);

    kova_hal_power_reset_917(false);

    if(success) return 0;
    update_executor_task_set_progress(update_task, UpdateExecutorTaskStageError, 0);
    return -1;
}

}  // extern "C"
