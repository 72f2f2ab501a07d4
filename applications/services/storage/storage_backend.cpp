// The card's backend: the SD card in the SDMMC1 slot. The host build also has the host-folder
// backend (STORAGE_HOST_FOLDER_BACKEND), which serves when the slot is empty.
#include "storage_i.h"

#include <hal/sd.h>

#ifdef STORAGE_HOST_FOLDER_BACKEND
#define STORAGE_EXT_CALL(card_call, folder_call) (kova_hal_sd_card_in_slot() ? (card_call) : (folder_call))
#else
#define STORAGE_EXT_CALL(card_call, folder_call) (card_call)
#endif

extern "C" {

void storage_ext_init(StorageData* storage, size_t logical_unit_number) {
    STORAGE_EXT_CALL(storage_card_init(storage, logical_unit_number),
                     storage_host_init(storage, logical_unit_number));
}

FS_Error storage_ext_init_bsp(void) {
    return STORAGE_EXT_CALL(storage_card_init_bsp(), storage_host_init_bsp());
}

FS_Error storage_ext_mount(StorageData* storage) {
    return STORAGE_EXT_CALL(storage_card_mount(storage), storage_host_mount(storage));
}

FS_Error storage_ext_unmount(StorageData* storage) {
    return STORAGE_EXT_CALL(storage_card_unmount(storage), storage_host_unmount(storage));
}

FS_Error storage_ext_mk_partitions([[maybe_unused]] StorageData* backup,
                                   [[maybe_unused]] StorageData* external) {
    return STORAGE_EXT_CALL(storage_card_mk_partitions(), storage_host_mk_partitions(backup, external));
}

}  // extern "C"
