// The card's backend: the SD card in the SDMMC1 slot when there is one, the host folder otherwise.
#include "storage_i.h"

#include <hal_host/sdmmc.h>

namespace {

bool card_in_slot() {
    return board::sd_card() != nullptr;
}

}  // namespace

extern "C" {

void storage_ext_init(StorageData* storage, size_t logical_unit_number) {
    if (card_in_slot()) {
        storage_card_init(storage, logical_unit_number);
    } else {
        storage_host_init(storage, logical_unit_number);
    }
}

FS_Error storage_ext_init_bsp(void) {
    return card_in_slot() ? storage_card_init_bsp() : storage_host_init_bsp();
}

FS_Error storage_ext_mount(StorageData* storage) {
    return card_in_slot() ? storage_card_mount(storage) : storage_host_mount(storage);
}

FS_Error storage_ext_unmount(StorageData* storage) {
    return card_in_slot() ? storage_card_unmount(storage) : storage_host_unmount(storage);
}

FS_Error storage_ext_mk_partitions(StorageData* backup, StorageData* external) {
    return card_in_slot() ? storage_card_mk_partitions() : storage_host_mk_partitions(backup, external);
}

}  // extern "C"
