// The library's file-system layer over the storage driver on drive 'C', against a card folder.
#include "lvgl_x_run.h"

#include <set>

using namespace lvgl_x;

namespace {

// Checks opening, reading, seeking, writing and listing through LVGL's lv_fs calls. The storage
// tests first put files on a temporary card, then make their calls inside the lambda given to
// run_with_images, and pass its result to expect_finished. What a call left on the card is checked
// after that, from outside. The last test needs no card, as it only takes extensions from path
// strings.
std::string read_all(const char* path, lv_fs_res_t* open_res = nullptr) {
    lv_fs_file_t f;
    lv_fs_res_t res = S(lv_fs_open(&f, path, LV_FS_MODE_RD));
    // Stored before the early return, so the caller gets the code of a failed open as well.
    if (open_res) *open_res = res;
    // The angle brackets keep an error code from being mistaken for file content.
    if (res != LV_FS_RES_OK) return "<" + std::to_string(res) + ">";
    // There is one read only, so a file longer than 64 bytes would come back cut.
    char buf[64];
    uint32_t br = 0;
    EXPECT_EQ(S(lv_fs_read(&f, buf, sizeof buf, &br)), LV_FS_RES_OK);
    EXPECT_EQ(S(lv_fs_close(&f)), LV_FS_RES_OK);
    return std::string(buf, br);
}

TEST(StorageFsDriver, DrivePrefixAndDefaultDrive) {
    TempCard card;
    card.write("ext/apps_assets/updater/images/install_back_12x12.bin", "image bytes");
    auto result = run_with_images(card, [&](Storage* storage) {
        lv_fs_drv_t* drv = S(lv_fs_get_drv('C'));
        // An assertion, not an expectation, because the next lines read through drv.
        ASSERT_EQ(drv, &lv_storage_fs_driver);
        EXPECT_EQ(drv->user_data, storage);
        EXPECT_EQ(drv->cache_size, 0u);
        EXPECT_EQ(read_all("/ext/apps_assets/updater/images/install_back_12x12.bin"), "image bytes");
        EXPECT_EQ(read_all("C:/ext/apps_assets/updater/images/install_back_12x12.bin"), "image bytes");
        // Only a capital letter and a colon select a drive; there is no drive 'D'.
        lv_fs_res_t res;
        read_all("D:/ext/apps_assets/updater/images/install_back_12x12.bin", &res);
        EXPECT_EQ(res, LV_FS_RES_NOT_EX);
        read_all("c:/ext/apps_assets/updater/images/install_back_12x12.bin", &res);
        EXPECT_EQ(res, LV_FS_RES_UNKNOWN);  // went to 'C' unchanged: no such storage path
        read_all("/ext/missing.bin", &res);
        EXPECT_EQ(res, LV_FS_RES_UNKNOWN);
        lv_fs_file_t f;
        EXPECT_EQ(S(lv_fs_open(&f, nullptr, LV_FS_MODE_RD)), LV_FS_RES_INV_PARAM);
    });
    expect_finished(result);
    // The failed open for reading must not have created the file.
    EXPECT_FALSE(card.exists("ext/missing.bin"));
}

TEST(StorageFsDriver, SeekTellAndShortReads) {
    TempCard card;
    card.write("ext/ten.bin", "0123456789");
    auto result = run_with_images(card, [&](Storage*) {
        lv_fs_file_t f;
        ASSERT_EQ(S(lv_fs_open(&f, "/ext/ten.bin", LV_FS_MODE_RD)), LV_FS_RES_OK);
        // The cases run in order on one open file, so a LV_FS_SEEK_CUR case depends on the one
        // before it: 4 from the start, then 3 more, gives 7. LV_FS_SEEK_END counts backwards from
        // the size, so 2 gives 10 - 2 = 8, and offsets beyond the size, such as 11, stop at 0.
        struct Case {
            uint32_t pos;
            lv_fs_whence_t whence;
            uint32_t expected;
        } cases[] = {
            {4, LV_FS_SEEK_SET, 4},    {3, LV_FS_SEEK_CUR, 7},  {0, LV_FS_SEEK_END, 10},
            {2, LV_FS_SEEK_END, 8},    {10, LV_FS_SEEK_END, 0}, {11, LV_FS_SEEK_END, 0},
            {1000, LV_FS_SEEK_END, 0}, {0, LV_FS_SEEK_SET, 0},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(S(lv_fs_seek(&f, c.pos, c.whence)), LV_FS_RES_OK) << c.pos << " " << c.whence;
            // No case expects 99, so a tell that leaves pos unwritten shows up as a failure.
            uint32_t pos = 99;
            EXPECT_EQ(S(lv_fs_tell(&f, &pos)), LV_FS_RES_OK);
            EXPECT_EQ(pos, c.expected) << c.pos << " " << c.whence;
        }
        // A read past the end is short, not an error.
        char buf[8];
        uint32_t br = 0;
        // From position 6 only four of the ten bytes remain, fewer than the buffer holds.
        S(lv_fs_seek(&f, 6, LV_FS_SEEK_SET));
        EXPECT_EQ(S(lv_fs_read(&f, buf, sizeof buf, &br)), LV_FS_RES_OK);
        EXPECT_EQ(std::string(buf, br), "6789");
        EXPECT_EQ(S(lv_fs_read(&f, buf, sizeof buf, &br)), LV_FS_RES_OK);
        EXPECT_EQ(br, 0u);
        EXPECT_EQ(S(lv_fs_close(&f)), LV_FS_RES_OK);
        EXPECT_EQ(S(lv_fs_close(&f)), LV_FS_RES_INV_PARAM);  // already closed
    });
    expect_finished(result);
}

TEST(StorageFsDriver, WriteModesOpenOnlyExistingFiles) {
    TempCard card;
    card.write("ext/w.txt", "aaaa");
    card.write("ext/rw.txt", "bbbb");
    auto result = run_with_images(card, [&](Storage*) {
        struct Case {
            const char* path;
            lv_fs_mode_t mode;
        } cases[] = {{"/ext/w.txt", LV_FS_MODE_WR},
                     {"C:/ext/rw.txt", lv_fs_mode_t(LV_FS_MODE_WR | LV_FS_MODE_RD)}};
        for (const Case& c : cases) {
            lv_fs_file_t f;
            ASSERT_EQ(S(lv_fs_open(&f, c.path, c.mode)), LV_FS_RES_OK);
            uint32_t bw = 0;
            // The write starts at position 0 and keeps the rest of the file, so "aaaa" becomes
            // "XYaa". It leaves the position at 2, where the read below picks up the last two
            // bytes, also in the case opened with LV_FS_MODE_WR alone.
            EXPECT_EQ(S(lv_fs_write(&f, "XY", 2, &bw)), LV_FS_RES_OK);
            EXPECT_EQ(bw, 2u);
            // Opened for reading too: the rest of the file reads back.
            char buf[8];
            uint32_t br = 0;
            EXPECT_EQ(S(lv_fs_read(&f, buf, sizeof buf, &br)), LV_FS_RES_OK);
            EXPECT_EQ(br, 2u);
            EXPECT_EQ(S(lv_fs_close(&f)), LV_FS_RES_OK);
        }
        lv_fs_file_t f;
        EXPECT_EQ(S(lv_fs_open(&f, "/ext/new.txt", LV_FS_MODE_WR)), LV_FS_RES_UNKNOWN);
        // A file opened for reading only refuses writes.
        ASSERT_EQ(S(lv_fs_open(&f, "/ext/w.txt", LV_FS_MODE_RD)), LV_FS_RES_OK);
        // Starts at a nonzero value because the refusal shows only in the count: the call returns
        // LV_FS_RES_OK and must set bw to 0.
        uint32_t bw = 7;
        EXPECT_EQ(S(lv_fs_write(&f, "Z", 1, &bw)), LV_FS_RES_OK);
        EXPECT_EQ(bw, 0u);
        S(lv_fs_close(&f));
    });
    expect_finished(result);
    // Also shows that the refused "Z" did not reach the file.
    EXPECT_EQ(card.read("ext/w.txt"), "XYaa");
    EXPECT_EQ(card.read("ext/rw.txt"), "XYbb");
    EXPECT_FALSE(card.exists("ext/new.txt"));
}

TEST(StorageFsDriver, Directories) {
    TempCard card;
    card.write("ext/dir/a.bin", "1");
    card.write("ext/dir/b.png", "2");
    card.write("ext/dir/sub/c.txt", "3");
    auto result = run_with_images(card, [&](Storage*) {
        lv_fs_dir_t dir;
        ASSERT_EQ(S(lv_fs_dir_open(&dir, "C:/ext/dir")), LV_FS_RES_OK);
        // A set makes the check independent of the order in which entries are listed. Only direct
        // children are expected: "sub" appears, but not the c.txt inside it.
        std::set<std::string> names;
        char fn[32];
        while (S(lv_fs_dir_read(&dir, fn, sizeof fn)) == LV_FS_RES_OK) names.insert(fn);
        EXPECT_EQ(names, (std::set<std::string>{"a.bin", "b.png", "sub"}));
        EXPECT_EQ(S(lv_fs_dir_close(&dir)), LV_FS_RES_OK);
        EXPECT_EQ(S(lv_fs_dir_open(&dir, "/ext/nowhere")), LV_FS_RES_UNKNOWN);
        // Reading from a directory whose open failed is refused, and the name buffer must come
        // back as an empty string.
        EXPECT_EQ(S(lv_fs_dir_read(&dir, fn, sizeof fn)), LV_FS_RES_INV_PARAM);
        EXPECT_STREQ(fn, "");
    });
    expect_finished(result);
}

TEST(FsLayer, Extensions) {
    // The extension is what follows the last dot of the last path part. The dot in "/ext/a.b/c"
    // belongs to a folder and does not count, a backslash separates parts too, and a name that
    // only starts with a dot, such as ".bin", has no extension.
    const std::pair<const char*, const char*> cases[] = {
        {"/ext/a.bin", "bin"}, {"a.png", "png"},   {"/ext/a.b/c", ""},    {"/ext/a.", ""},
        {".bin", ""},          {"/ext/noext", ""}, {"C:/x.y.bin", "bin"}, {"a.b\\c", ""},
    };
    for (const auto& [path, ext] : cases) EXPECT_STREQ(lv_fs_get_ext(path), ext) << path;
}

}  // namespace
