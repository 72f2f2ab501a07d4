// The SD-card backend on a card model over a real image file: partitioning, formatting, the file
// operations through the storage service, error translation and the disk driver.
#include "storage_i.h"
#include "storage_card_image.h"
#include "storage_fixture.h"

#include <diskio.h>
#include <ff.h>
#include <hal/sd.h>
#include <hal_host/sdmmc.h>
#include <sd_card.h>
#include <system_run.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

using storage_test::CardImage;
using storage_test::partition;
using storage_test::start_on_card;

namespace {

// The cases that need a file system lay it out in one run of the system and inspect it in a later
// one, so a second start has to find on the image file what the first wrote. Inside a run the
// checks go through the storage service or call the disk driver directly, and values that outlive
// the run are copied out by reference and compared on the host. In bytes this card is 15523840 *
// 512 = 7948206080.
constexpr uint32_t kCardSectors = 15523840;  // a "8 GB" card

// Reads an unaligned little-endian field byte by byte. Each byte is widened before its shift,
// since a plain uint8_t would be promoted to signed int and a high top byte would not fit there.
// The bytes 00 00 08 00 give 0x00080000 = 524288.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(StorageSdBackend, PartitionsAnEightGigabyteCardAndMountsBothStorages) {
    CardImage image(kCardSectors);
    partition(image);
    std::vector<uint8_t> mbr = image.sector(0);
    ASSERT_EQ(mbr[510], 0x55);
    ASSERT_EQ(mbr[511], 0xAA);
    // The MBR holds its partition entries from byte 446, 16 bytes each, so the second starts at
    // 462 and the third at 478. Within an entry, offset 4 is the type, 8 the first sector and 12
    // the sector count. Both pointers look into `mbr`, which must stay unchanged while they are
    // used.
    const uint8_t* p1 = &mbr[446];
    const uint8_t* p2 = &mbr[462];
    // Type 0x07 is the one exFAT partitions carry; the file system actually mounted is checked
    // further down through fs_type.
    EXPECT_EQ(p1[4], 0x07);
    EXPECT_EQ(p2[4], 0x07);
    // 524288 sectors of 512 bytes are 256 MiB, the backup's fixed share of the card.
    EXPECT_EQ(le32(p1 + 12), 524288u);
    // The rest of the card, 14999552 sectors less what the library keeps in front of partition 1.
    EXPECT_EQ(le32(p2 + 8), le32(p1 + 8) + 524288);
    // Start plus count equals the card size, so the second partition ends exactly on the last
    // sector, neither short of it nor beyond it.
    EXPECT_EQ(le32(p2 + 8) + le32(p2 + 12), kCardSectors);
    // 15523840 - 524288 = 14999552, and the gap before partition 1 comes out of partition 2. If
    // partition 1 started at sector 63, for example, partition 2 would have 14999489 sectors.
    EXPECT_EQ(le32(p2 + 12), 14999552u - le32(p1 + 8));
    EXPECT_EQ(mbr[478 + 4], 0);  // no third partition

    SDInfo backup{}, external{};
    uint64_t backup_total = 0;
    auto result = test::run_system([&] {
        Storage* storage = start_on_card();
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", &backup_total, nullptr), FSE_OK);
        EXPECT_EQ(storage_sd_info(storage, "/bkp", &backup), FSE_OK);
        EXPECT_EQ(storage_sd_info(storage, "/ext", &external), FSE_OK);
        // Writing to the read-only backup is refused; the external storage takes files.
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/bkp/x", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_close(file);
        // A seek past 4 GiB in a file that grows.
        ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
        // Lands 6 bytes below 2^32, and the relative step of 100 then crosses the boundary to 2^32
        // + 94. A position cut to 32 bits would come back as 94. A file this long also depends on
        // exFAT, because FAT32 stops at 4 GiB - 1.
        EXPECT_TRUE(storage_file_seek(file, 4294967290u, true));
        EXPECT_TRUE(storage_file_seek(file, 100, false));
        EXPECT_EQ(storage_file_tell(file), 4294967390ull);
        storage_file_close(file);
        storage_file_free(file);
    });
    test::expect_finished(result);
    // Compares the first error line with the first one from KovaHalSDMMC. They match when the HAL
    // logged the earliest error, and also when there is no error at all, as both searches then
    // return npos.
    EXPECT_EQ(result.console.find("[E]"), result.console.find("[E][KovaHalSDMMC]")) << result.console;
    EXPECT_EQ(backup.fs_type, FST_EXFAT);
    EXPECT_EQ(external.fs_type, FST_EXFAT);
    // The file system's own structures take some of the 256 MiB partition, so the total may fall a
    // little below it but can't exceed it.
    EXPECT_GT(backup_total, 250ull << 20);
    EXPECT_LE(backup_total, 256ull << 20);
    EXPECT_EQ(backup.kb_total % 512, 0u);
    // Partition 2 has just under 14999552 / 2 = 7499776 KB, so this bound leaves room for the file
    // system's overhead.
    EXPECT_GT(external.kb_total, 7000000u);
    EXPECT_EQ(external.sector_size, 512);
    EXPECT_EQ(external.manufacturer_id, 0x9F);
    EXPECT_STREQ(external.product_name, "ORVSD");
    EXPECT_EQ(external.manufacturing_year, 2026);
}

TEST(StorageSdBackend, FileAndDirectoryOperationsThroughTheService) {
    // 2048 sectors make 1 MiB, so this is a 600 MiB card.
    CardImage image(600 * 2048);
    partition(image);
    auto result = test::run_system([&] {
        Storage* storage = start_on_card();
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/missing", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        storage_file_close(file);
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/dir"));
        ASSERT_TRUE(storage_file_open(file, "/ext/dir/sixteen_chars.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_write(file, "hello card", 10), 10u);
        EXPECT_TRUE(storage_file_close(file));
        // The same call succeeded just before; CREATE_NEW must now refuse the existing name and
        // leave its 10 bytes alone, which the append below relies on.
        EXPECT_FALSE(storage_file_open(file, "/ext/dir/sixteen_chars.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(file), FSE_EXIST);
        storage_file_close(file);

        ASSERT_TRUE(storage_file_open(file, "/ext/dir/sixteen_chars.txt", FSAM_READ_WRITE, FSOM_OPEN_APPEND));
        // Append mode puts the position at the end on opening, so tell gives 10 and eof is already
        // true before any read.
        EXPECT_EQ(storage_file_tell(file), 10u);
        EXPECT_TRUE(storage_file_eof(file));
        EXPECT_TRUE(storage_file_seek(file, 6, true));
        char text[8] = {};
        // Asks for 8 bytes at offset 6 of 10 and gets the remaining 4. The zero-filled buffer
        // supplies the terminator that the string comparison needs.
        EXPECT_EQ(storage_file_read(file, text, sizeof(text)), 4u);
        EXPECT_STREQ(text, "card");
        EXPECT_TRUE(storage_file_seek(file, 5, true));
        // Truncation cuts at the current position, not at a length passed in, so the seek to 5
        // decides that "hello" stays.
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 5u);
        storage_file_close(file);
        storage_file_free(file);

        FileInfo info{};
        EXPECT_EQ(storage_common_stat(storage, "/ext/dir/sixteen_chars.txt", &info), FSE_OK);
        EXPECT_EQ(info.size, 5u);
        EXPECT_EQ(storage_common_stat(storage, "/ext/dir", &info), FSE_OK);
        EXPECT_EQ(info.flags & FSF_DIRECTORY, FSF_DIRECTORY);

        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/dir"));
        // Too small for "sixteen_chars.txt" on purpose: the name is cut to 7 characters plus the
        // terminator, and the read still succeeds.
        char name[8];
        EXPECT_TRUE(storage_dir_read(dir, &info, name, sizeof(name)));
        EXPECT_STREQ(name, "sixteen");
        EXPECT_EQ(info.size, 5u);
        // The end of the directory shows as false with FSE_NOT_EXIST, and the name buffer is
        // emptied instead of keeping the previous entry.
        EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof(name)));
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        EXPECT_STREQ(name, "");
        EXPECT_TRUE(storage_dir_rewind(dir));
        // Both outputs may be left out; the entry is found again only because of the rewind.
        EXPECT_TRUE(storage_dir_read(dir, nullptr, nullptr, 0));
        storage_dir_close(dir);
        storage_file_free(dir);

        EXPECT_EQ(storage_common_remove(storage, "/ext/dir"), FSE_DENIED);  // not empty
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir/sixteen_chars.txt"), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir"), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/dir", nullptr), FSE_NOT_EXIST);
    });
    test::expect_finished(result);
    EXPECT_EQ(image.card().slips(), 0u);
}

TEST(StorageSdBackend, TranslatesEveryLibraryResult) {
    // The error codes are fewer than the library's results, so several share one: a missing file,
    // path or file system all become FSE_NOT_EXIST, and results with no closer match become
    // FSE_INTERNAL.
    const std::pair<FRESULT, FS_Error> table[] = {
        {FR_OK, FSE_OK},
        {FR_DISK_ERR, FSE_INTERNAL},
        {FR_INT_ERR, FSE_INTERNAL},
        {FR_NOT_READY, FSE_NOT_READY},
        {FR_NO_FILE, FSE_NOT_EXIST},
        {FR_NO_PATH, FSE_NOT_EXIST},
        {FR_INVALID_NAME, FSE_INVALID_NAME},
        {FR_DENIED, FSE_DENIED},
        {FR_EXIST, FSE_EXIST},
        {FR_INVALID_OBJECT, FSE_INVALID_PARAMETER},
        {FR_WRITE_PROTECTED, FSE_INTERNAL},
        {FR_INVALID_DRIVE, FSE_INTERNAL},
        {FR_NOT_ENABLED, FSE_INTERNAL},
        {FR_NO_FILESYSTEM, FSE_NOT_EXIST},
        {FR_MKFS_ABORTED, FSE_INTERNAL},
        {FR_TIMEOUT, FSE_INTERNAL},
        {FR_LOCKED, FSE_INTERNAL},
        {FR_NOT_ENOUGH_CORE, FSE_INTERNAL},
        {FR_TOO_MANY_OPEN_FILES, FSE_INTERNAL},
        {FR_INVALID_PARAMETER, FSE_INVALID_PARAMETER},
    };
    for (const auto& [result, error] : table) EXPECT_EQ(storage_ext_parse_error(result), error) << result;
}

TEST(StorageSdBackend, OpenModesCombineTheLibraryBits) {
    const struct {
        FS_AccessMode access;
        FS_OpenMode open;
        uint8_t mode;
    } table[] = {
        {FSAM_WRITE, FSOM_CREATE_ALWAYS, FA_WRITE | FA_CREATE_ALWAYS},
        {FSAM_READ_WRITE, FSOM_OPEN_APPEND, FA_READ | FA_WRITE | FA_OPEN_APPEND},
        {FSAM_READ, FSOM_OPEN_EXISTING, FA_READ},
        {FSAM_READ, FSOM_OPEN_ALWAYS, FA_READ | FA_OPEN_ALWAYS},
        {FSAM_WRITE, FSOM_CREATE_NEW, FA_WRITE | FA_CREATE_NEW},
    };
    // Compares the whole mode byte, so a stray bit fails as well as a missing one.
    // FA_OPEN_EXISTING is 0 in the library, which is why reading an existing file gives FA_READ
    // alone.
    for (const auto& row : table) EXPECT_EQ(storage_ext_open_mode(row.access, row.open), row.mode);
}

// A transfer that never ends leaves the card not alive; the disk driver then answers not ready.
TEST(StorageSdBackend, CardNotAliveAfterATimeOutMakesTheDriverNotReady) {
    CardImage image(600 * 2048);
    partition(image);
    // Swaps in a card with the fault over the same image. This has to follow partitioning, which
    // needs a card that completes its transfers.
    image.insert("hang@2000");
    auto result = test::run_system([&] {
        Storage* storage = start_on_card();
        (void)storage;
        // Shows that the start-up left the card alive, so the change below comes from the read of
        // sector 2000.
        EXPECT_EQ(disk_status(0), 0);
        LBA_t sectors = 0;
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
        EXPECT_EQ(sectors, 600u * 2048);
        alignas(4) static uint8_t buffer[512];
        // The transfer that hangs is itself reported as RES_ERROR; the calls after it get
        // RES_NOTRDY, including the sector count that was answered a moment ago.
        EXPECT_EQ(disk_read(0, buffer, 2000, 1), RES_ERROR);
        EXPECT_EQ(disk_status(0), STA_NOINIT);
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_NOTRDY);
        EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_NOTRDY);
    });
    test::expect_finished(result);
    // 0x000007d0 is 2000, the sector with the fault.
    EXPECT_NE(result.console.find("DMA operation error 0x00000008 for 1 blocks at 0x000007d0"),
              std::string::npos)
        << result.console;
}

TEST(StorageSdBackend, UnformattedCardLeavesBothStoragesNotReady) {
    CardImage image(600 * 2048);
    auto result = test::run_system([&] {
        Storage* storage = start_on_card();
        // The service still starts and answers on a blank card; each storage reports not ready
        // rather than the FSE_NOT_EXIST that FR_NO_FILESYSTEM translates to.
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
    });
    test::expect_finished(result);
    EXPECT_NE(result.console.find("Backup mount failed: not ready"), std::string::npos) << result.console;
}

}  // namespace

namespace {

// Formatting a storage, mounted or not (after an unmount: the way back to a usable storage):
// it answers FSE_OK, ends mounted and empty, carries the label, and a later start mounts it.
// The other partition keeps its label and files.
TEST(StorageSdBackend, FormatsAMountedAndAnUnmountedStorage) {
    for (bool unmount_first : {false, true}) {
        SCOPED_TRACE(unmount_first ? "unmounted" : "mounted");
        CardImage image(600 * 2048);
        partition(image);
        // These start as failures because an ASSERT inside the lambda leaves only the lambda. If
        // one fires early, the checks after the run can't pass on values that were never set.
        FS_Error unmounted = FSE_INTERNAL, formatted = FSE_INTERNAL;
        StorageStatus after_unmount = StorageStatusErrorInternal, after_format = StorageStatusErrorInternal;
        SDInfo ext{}, bkp{};
        auto result = test::run_system([&] {
            Storage* storage = start_on_card();
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/old"));
            // The backup is writable just long enough to create a marker directory, which the
            // second start looks for to show that formatting "/ext" left the other partition
            // alone.
            storage_backup_set_readonly(storage, false);
            ASSERT_TRUE(storage_simply_mkdir(storage, "/bkp/kept"));
            storage_backup_set_readonly(storage, true);
            if (unmount_first) {
                unmounted = storage_sd_unmount(storage, "/ext");
                // Read straight from the service's own record before formatting, which would
                // otherwise hide whether the unmount took effect.
                after_unmount = storage->storage[ST_EXT].status;
            }
            formatted = storage_sd_format(storage, "/ext");
            after_format = storage->storage[ST_EXT].status;
            EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
            EXPECT_EQ(storage_sd_info(storage, "/ext", &ext), FSE_OK);
            EXPECT_EQ(storage_common_stat(storage, "/ext/old", nullptr), FSE_NOT_EXIST);
            // Shows that the fresh file system takes writes without a restart, and leaves a marker
            // for the next start to find.
            EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/new"));
        });
        test::expect_finished(result);
        if (unmount_first) {
            EXPECT_EQ(unmounted, FSE_OK);
            EXPECT_EQ(after_unmount, StorageStatusNotReady);
        }
        EXPECT_EQ(formatted, FSE_OK);
        EXPECT_EQ(after_format, StorageStatusOK);
        EXPECT_STRCASEEQ(ext.label, "Orvanta SD");  // FAT keeps labels in capitals

        // A new start mounts the formatted storage as it is.
        result = test::run_system([&] {
            Storage* storage = start_on_card();
            EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
            EXPECT_EQ(storage_common_stat(storage, "/ext/new", nullptr), FSE_OK);
            EXPECT_EQ(storage_common_stat(storage, "/bkp/kept", nullptr), FSE_OK);
            EXPECT_EQ(storage_sd_info(storage, "/ext", &ext), FSE_OK);
            EXPECT_EQ(storage_sd_info(storage, "/bkp", &bkp), FSE_OK);
        });
        test::expect_finished(result);
        EXPECT_STRCASEEQ(ext.label, "Orvanta SD");
        EXPECT_STREQ(bkp.label, "");
        EXPECT_EQ(image.card().slips(), 0u);
    }
}

}  // namespace
