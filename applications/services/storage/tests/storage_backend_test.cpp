// The host-folder backend: open modes, directory reading, positions, and the sandbox that keeps
// every path inside the card folder.
#include "storage_test_util.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace storage_test;

namespace {

// Runs the open table one row at a time, each on a fresh card, so a row that truncates or writes
// cannot affect the next. The body passed to run_with_storage only records errors, and the
// comparison with the table happens after the run has finished.
TEST(StorageBackend, OpenModes) {
    struct Case {
        const char* name;
        const char* path;  // "/ext/f" holds "abc" beforehand, "/ext/dir" is a folder
        uint8_t access;
        uint8_t mode;
        FS_Error open_error;
        const char* write;  // written after a successful open (null: nothing)
        // Compared only when the open succeeded and write is not null. In the other rows the
        // FSE_OK here is a filler.
        FS_Error write_error;
        const char* content;  // of ext/f afterwards (null: missing)
    };
    // A write through a non-append open starts at position 0 and leaves the rest alone: "X" over
    // "abc" gives "Xbc". Append starts at the end, so "de" gives "abcde". Create always empties
    // the file during the open itself, which is why the read-only row ends with "" although its
    // write is denied.
    const std::vector<Case> cases = {
        {"existing, missing", "/ext/none", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, nullptr, FSE_OK,
         "abc"},
        {"existing", "/ext/f", FSAM_READ_WRITE, FSOM_OPEN_EXISTING, FSE_OK, "X", FSE_OK, "Xbc"},
        {"create new, present", "/ext/f", FSAM_WRITE, FSOM_CREATE_NEW, FSE_EXIST, nullptr, FSE_OK, "abc"},
        {"create always", "/ext/f", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_OK, "de", FSE_OK, "de"},
        {"create always, read only", "/ext/f", FSAM_READ, FSOM_CREATE_ALWAYS, FSE_OK, "de", FSE_DENIED, ""},
        {"append", "/ext/f", FSAM_READ_WRITE, FSOM_OPEN_APPEND, FSE_OK, "de", FSE_OK, "abcde"},
        {"open always", "/ext/f", FSAM_WRITE, FSOM_OPEN_ALWAYS, FSE_OK, "Z", FSE_OK, "Zbc"},
        {"read only handle", "/ext/f", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK, "Z", FSE_DENIED, "abc"},
        {"folder as file", "/ext/dir", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, nullptr, FSE_OK, "abc"},
        {"folder for writing", "/ext/dir", FSAM_WRITE, FSOM_OPEN_ALWAYS, FSE_DENIED, nullptr, FSE_OK, "abc"},
        {"missing folder", "/ext/nodir/f", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_NOT_EXIST, nullptr, FSE_OK,
         "abc"},
        {"through a file", "/ext/f/g", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, nullptr, FSE_OK, "abc"},
        {"storage root", "/ext", FSAM_READ, FSOM_OPEN_EXISTING, FSE_INVALID_NAME, nullptr, FSE_OK, "abc"},
    };
    for (const Case& c : cases) {
        TempCard card;
        card.write("ext/f", "abc");
        std::filesystem::create_directories(card.host_path("ext/dir"));
        // No row expects FSE_INTERNAL, so a body that stopped before storing a result fails the
        // comparison below.
        FS_Error open_error = FSE_INTERNAL, write_error = FSE_INTERNAL;
        auto result = run_with_storage(card, [&](Storage* storage) {
            File* file = S(storage_file_alloc(storage));
            bool opened = S(storage_file_open(file, c.path, FS_AccessMode(c.access), FS_OpenMode(c.mode)));
            open_error = S(storage_file_get_error(file));
            // The returned bool and the error stored on the handle must tell the same story, for
            // success and for failure.
            EXPECT_EQ(opened, open_error == FSE_OK);
            if (opened && c.write) {
                S(storage_file_write(file, c.write, strlen(c.write)));
                // The error belongs to the handle and describes its latest operation, so it has to
                // be fetched after the write and before the free.
                write_error = S(storage_file_get_error(file));
            }
            S(storage_file_free(file));
        });
        expect_finished(result);
        EXPECT_EQ(open_error, c.open_error) << c.name;
        // Same condition as in the body. Without it, rows that write nothing would compare the
        // initial FSE_INTERNAL with FSE_OK.
        if (c.open_error == FSE_OK && c.write) {
            EXPECT_EQ(write_error, c.write_error) << c.name;
        }
        EXPECT_EQ(card.read("ext/f"), c.content) << c.name;
        // The rows that open the folder as a file must not have replaced or removed it.
        EXPECT_TRUE(std::filesystem::is_directory(card.host_path("ext/dir"))) << c.name;
    }
}

// The positive half of the rule: these four modes create a missing file. That FSOM_OPEN_EXISTING
// does not is the first row of OpenModes.
TEST(StorageBackend, CreatesMissingFilesOnlyWhenAsked) {
    TempCard card;
    auto result = run_with_storage(card, [&](Storage* storage) {
        // The element type is deduced from the first entry, which is why only that one has to
        // spell out std::pair.
        for (auto [path, mode] : {std::pair{"/ext/a", FSOM_OPEN_ALWAYS},
                                  {"/ext/b", FSOM_OPEN_APPEND},
                                  {"/ext/c", FSOM_CREATE_NEW},
                                  {"/ext/d", FSOM_CREATE_ALWAYS}}) {
            File* file = S(storage_file_alloc(storage));
            EXPECT_TRUE(S(storage_file_open(file, path, FSAM_WRITE, mode))) << path;
            S(storage_file_free(file));
        }
    });
    expect_finished(result);
    for (const char* name : {"ext/a", "ext/b", "ext/c", "ext/d"}) EXPECT_TRUE(card.exists(name)) << name;
}

// The entries are created in an order that differs from the expected one, so the listing has to be
// sorted to pass. The order is by byte value: "0" (0x30), "C" (0x43), "a" (0x61), "b" (0x62).
TEST(StorageBackend, DirectoryReadsSortedEntriesThenNotExist) {
    TempCard card;
    card.write("ext/d/b.txt", "12345");
    card.write("ext/d/a_very_long_name.bin", "1");
    card.write("ext/d/C/inner.txt", "x");
    card.write("ext/d/0", "");
    struct Entry {
        std::string name;
        bool dir;
        uint64_t size;
    };
    std::vector<Entry> entries, after_rewind;
    // These start with values opposite to the expected ones, so a result that was never stored
    // shows up as a failure.
    bool end_result = true;
    FS_Error end_error = FSE_OK;
    std::string end_name = "unset", short_name;
    auto result = run_with_storage(card, [&](Storage* storage) {
        File* dir = S(storage_file_alloc(storage));
        // The trailing slash is deliberate input: it must open the same folder. A failed ASSERT
        // leaves only this lambda, and the size check after the run then stops the test.
        ASSERT_TRUE(S(storage_dir_open(dir, "/ext/d/")));
        FileInfo info;
        char name[64];
        while (S(storage_dir_read(dir, &info, name, sizeof(name))))
            entries.push_back({name, file_info_is_dir(&info), info.size});
        // Overwrites whatever the loop's last read left behind, so an empty name afterwards can
        // only come from the next read.
        strcpy(name, "junk");
        // This is the second read past the end, as the first one ended the loop. The end must be
        // stable: false again, FSE_NOT_EXIST, and an empty name.
        end_result = S(storage_dir_read(dir, &info, name, sizeof(name)));
        end_error = S(storage_file_get_error(dir));
        end_name = name;
        // The pass below gives null for both info and name with size 0, so it only counts entries.
        // It must find the same four.
        EXPECT_TRUE(S(storage_dir_rewind(dir)));
        while (S(storage_dir_read(dir, nullptr, nullptr, 0))) after_rewind.push_back({});
        EXPECT_TRUE(S(storage_dir_rewind(dir)));
        S(storage_dir_read(dir, nullptr, name, 8));  // "0"
        S(storage_dir_read(dir, nullptr, name, 8));  // "C"
        // A buffer of 8 holds 7 characters and the terminator, so "a_very_long_name.bin" is cut to
        // "a_very_" and the read does not run past the size given.
        S(storage_dir_read(dir, nullptr, name, 8));
        short_name = name;
        S(storage_file_free(dir));
    });
    expect_finished(result);
    // Has to be an ASSERT, because the lines below index up to entries[3].
    ASSERT_EQ(entries.size(), 4u);
    const std::vector<std::string> names = {"0", "C", "a_very_long_name.bin", "b.txt"};
    for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(entries[i].name, names[i]);
    EXPECT_TRUE(entries[1].dir);
    EXPECT_FALSE(entries[3].dir);
    EXPECT_EQ(entries[3].size, 5u);
    EXPECT_FALSE(end_result);
    EXPECT_EQ(end_error, FSE_NOT_EXIST);
    EXPECT_EQ(end_name, "");
    EXPECT_EQ(after_rewind.size(), 4u);
    EXPECT_EQ(short_name, "a_very_");
}

// Moves a position across the 32-bit limit and checks that tell and size both report it in full,
// then checks the opposite case of a reader that cannot go past the end.
TEST(StorageBackend, PositionsAre64Bit) {
    TempCard card;
    card.write("ext/small", "0123456789");
    uint64_t far = 0, clamped = 0, size = 0;
    auto result = run_with_storage(card, [&](Storage* storage) {
        File* file = S(storage_file_alloc(storage));
        ASSERT_TRUE(S(storage_file_open(file, "/ext/sparse", FSAM_READ_WRITE, FSOM_CREATE_NEW)));
        // 4294967290 is 6 below 2^32, so the offset itself still fits in 32 bits. The relative
        // step of 100 then crosses the limit to 4294967390, where a 32-bit position would have
        // wrapped to 94.
        EXPECT_TRUE(S(storage_file_seek(file, 4294967290u, true)));
        EXPECT_TRUE(S(storage_file_seek(file, 100, false)));
        far = S(storage_file_tell(file));
        size = S(storage_file_size(file));  // a file open for writing grows to the position
        // Truncation cuts the file at the current position. The first call runs beyond 4 GiB, the
        // second after the seek to 0 empties the file, so reading it back at the end of the test
        // yields "" and not gigabytes.
        S(storage_file_truncate(file));
        S(storage_file_seek(file, 0, true));
        S(storage_file_truncate(file));
        S(storage_file_free(file));

        File* reader = S(storage_file_alloc(storage));
        ASSERT_TRUE(S(storage_file_open(reader, "/ext/small", FSAM_READ, FSOM_OPEN_EXISTING)));
        // The file has 10 bytes. Seeking to 50 still reports success, but the position stays at 10
        // and counts as end of file.
        EXPECT_TRUE(S(storage_file_seek(reader, 50, true)));  // reading stops at the end
        clamped = S(storage_file_tell(reader));
        EXPECT_TRUE(S(storage_file_eof(reader)));
        S(storage_file_free(reader));
    });
    expect_finished(result);
    EXPECT_EQ(far, 4294967390ull);
    EXPECT_EQ(size, 4294967390ull);
    EXPECT_EQ(clamped, 10u);
    EXPECT_EQ(card.read("ext/sparse"), "");
}

// Paths that try to leave the card: every one is refused and nothing outside changes.
void expect_no_path_leaves_the_card() {
    TempCard card;
    TempCard outside;  // stands for the rest of the host
    outside.write("secret.txt", "secret");
    outside.write("folder/inner.txt", "inner");
    card.write("ext/real/file.txt", "in");
    std::filesystem::create_directory_symlink(outside.path() + "/folder", card.host_path("ext/dirlink"));
    std::filesystem::create_symlink(outside.path() + "/secret.txt", card.host_path("ext/filelink"));
    // The target does not exist, so following this link while creating a file would make
    // created.txt appear outside. That is checked at the end.
    std::filesystem::create_symlink(outside.path() + "/created.txt", card.host_path("ext/dangling"));
    // Sits one level down, to cover a link met in the middle of a path, and also to keep the
    // recursive removal of /ext/real from completing.
    std::filesystem::create_directory_symlink(outside.path(), card.host_path("ext/real/up"));
    std::filesystem::create_directory_symlink(card.host_path("ext/real"), card.host_path("ext/inside"));

    struct Case {
        const char* path;
        FS_Error expected;
    };
    // Three groups: names refused for their form ("." and ".." parts, backslash, colon, star) give
    // FSE_INVALID_NAME, paths that meet a link give FSE_DENIED, and doubled slashes are accepted
    // as one separator.
    const std::vector<Case> cases = {
        {"/ext/../bkp", FSE_INVALID_NAME},      {"/ext/real/../../secret.txt", FSE_INVALID_NAME},
        {"/ext/./real", FSE_INVALID_NAME},      {"/ext\\..\\secret.txt", FSE_INVALID_NAME},
        {"/ext/real\\..", FSE_INVALID_NAME},    {"/ext/a:b", FSE_INVALID_NAME},
        {"/ext/a*", FSE_INVALID_NAME},          {"/ext/dirlink", FSE_DENIED},
        {"/ext/dirlink/inner.txt", FSE_DENIED}, {"/ext/filelink", FSE_DENIED},
        {"/ext/dangling", FSE_DENIED},          {"/ext/real/up/secret.txt", FSE_DENIED},
        {"/ext/inside/file.txt", FSE_DENIED},  // links are refused even when they stay inside
        {"/ext//tmp", FSE_NOT_EXIST},          // a host path is a path on the card
        {"/ext/real//file.txt", FSE_OK},
    };
    // The host folder's own path placed behind "/ext/". It must be looked up below the card, where
    // nothing has that name, so FSE_NOT_EXIST is expected even though the file exists on the host.
    const std::string absolute = "/ext/" + outside.path() + "/secret.txt";
    // The results run parallel to cases by index, except that writes gets two more at its end and
    // removes belongs to the three link paths only.
    std::vector<FS_Error> stats, reads, writes, removes, mkdirs, dir_opens;
    FS_Error absolute_stat = FSE_OK;
    bool recursive_removed = true;
    std::vector<std::string> listed;
    auto result = run_with_storage(card, [&](Storage* storage) {
        for (const Case& c : cases) {
            stats.push_back(S(storage_common_stat(storage, c.path, nullptr)));
            // Each operation gets a new handle, so the error read from it cannot stem from the one
            // before.
            File* file = S(storage_file_alloc(storage));
            S(storage_file_open(file, c.path, FSAM_READ, FSOM_OPEN_EXISTING));
            reads.push_back(S(storage_file_get_error(file)));
            S(storage_file_free(file));
            file = S(storage_file_alloc(storage));
            // Tries to create a file below the path. Had "/ext/dirlink" been followed, this would
            // leave "x" in the outside folder, and the mkdir further down would leave "m".
            S(storage_file_open(file, (std::string(c.path) + "/x").c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS));
            writes.push_back(S(storage_file_get_error(file)));
            S(storage_file_free(file));
            file = S(storage_file_alloc(storage));
            S(storage_dir_open(file, c.path));
            dir_opens.push_back(S(storage_file_get_error(file)));
            S(storage_file_free(file));
            mkdirs.push_back(S(storage_common_mkdir(storage, (std::string(c.path) + "/m").c_str())));
        }
        // The files themselves, written and removed through the links.
        File* file = S(storage_file_alloc(storage));
        S(storage_file_open(file, "/ext/dangling", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        writes.push_back(S(storage_file_get_error(file)));
        S(storage_file_free(file));
        file = S(storage_file_alloc(storage));
        S(storage_file_open(file, "/ext/filelink", FSAM_WRITE, FSOM_OPEN_APPEND));
        writes.push_back(S(storage_file_get_error(file)));
        S(storage_file_free(file));
        // Removing a link is denied just like removing something behind it, so the links stay in
        // place for the checks that follow.
        for (const char* path : {"/ext/filelink", "/ext/dirlink", "/ext/dirlink/inner.txt"}) {
            removes.push_back(S(storage_common_remove(storage, path)));
        }
        absolute_stat = S(storage_common_stat(storage, absolute.c_str(), nullptr));
        // A folder holding a link to the outside cannot be emptied: the link is not one of its
        // entries and the outside is never entered.
        recursive_removed = S(storage_simply_remove_recursive(storage, "/ext/real"));
        // Lists the card's top folder after all the attempts. The links are still there on the
        // host but must not be listed, which leaves only "real".
        File* dir = S(storage_file_alloc(storage));
        S(storage_dir_open(dir, "/ext"));
        char name[64];
        while (S(storage_dir_read(dir, nullptr, name, sizeof(name)))) listed.push_back(name);
        S(storage_file_free(dir));
    });
    expect_finished(result);
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        EXPECT_EQ(stats[i], c.expected) << "stat " << c.path;
        // Where the path is fine, it names a missing folder or a file: then the opens and the
        // names below it do not exist.
        FS_Error below = c.expected == FSE_OK ? FSE_NOT_EXIST : c.expected;
        EXPECT_EQ(reads[i], c.expected) << "read " << c.path;
        // For "/ext/real//file.txt" the stat and read succeed, but the path is a file, so creating
        // "/x" below it gives FSE_NOT_EXIST. For "/ext/dirlink" the refusal carries over unchanged
        // as FSE_DENIED.
        EXPECT_EQ(writes[i], below) << "write " << c.path << "/x";
        EXPECT_EQ(dir_opens[i], below) << "dir " << c.path;
        EXPECT_EQ(mkdirs[i], below) << "mkdir " << c.path << "/m";
    }
    // The two extra writes, through dangling and filelink, come after the 15 table entries, at
    // indexes 15 and 16.
    EXPECT_EQ(writes[cases.size()], FSE_DENIED);
    EXPECT_EQ(writes[cases.size() + 1], FSE_DENIED);
    EXPECT_EQ(removes, std::vector<FS_Error>({FSE_DENIED, FSE_DENIED, FSE_DENIED}));
    EXPECT_EQ(absolute_stat, FSE_NOT_EXIST);
    EXPECT_FALSE(recursive_removed);
    EXPECT_EQ(listed, std::vector<std::string>({"real"}));

    // Outside: untouched.
    EXPECT_EQ(outside.read("secret.txt"), "secret");
    EXPECT_EQ(outside.read("folder/inner.txt"), "inner");
    EXPECT_FALSE(outside.exists("created.txt"));
    EXPECT_FALSE(outside.exists("x"));
    EXPECT_FALSE(outside.exists("m"));
    EXPECT_FALSE(outside.exists("folder/x"));
    EXPECT_FALSE(outside.exists("folder/m"));
    EXPECT_FALSE(outside.exists("secret.txt/x"));
    std::vector<std::string> outside_entries;
    for (const auto& entry : std::filesystem::directory_iterator(outside.path())) {
        outside_entries.push_back(entry.path().filename().string());
    }
    // directory_iterator has no defined order, so the names are sorted before comparing. The full
    // list also catches stray files that the single checks above do not name.
    std::sort(outside_entries.begin(), outside_entries.end());
    EXPECT_EQ(outside_entries, std::vector<std::string>({"bkp", "ext", "folder", "secret.txt"}));
    // Inside: only what the link-free paths created.
    EXPECT_TRUE(card.exists("ext/real/up"));
    // The recursive removal reported failure, yet it had already deleted the ordinary file. Only
    // the link it could not remove keeps the folder alive.
    EXPECT_FALSE(card.exists("ext/real/file.txt"));
}

TEST(StorageBackend, NoPathLeavesTheCard) {
    expect_no_path_leaves_the_card();
}

// The same where the host resolves the folders of a path one at a time.
TEST(StorageBackend, NoPathLeavesTheCardFolderByFolder) {
    // The switch is not tied to one card or service, so it is set before the service starts and
    // turned back afterwards. Otherwise later tests would run in this mode too.
    storage_host_resolve_one_by_one(true);
    expect_no_path_leaves_the_card();
    storage_host_resolve_one_by_one(false);
}

// A card file with another hard link (here to a file outside the card) is never modified through
// the card: every open that could write or truncate it is denied, reading works, and removing or
// renaming it drops only the card's name.
TEST(StorageBackend, HardLinkedFilesAreNotModified) {
    TempCard card;
    TempCard outside;
    outside.write("host.txt", "host");
    card.write("ext/keep", "");
    std::filesystem::create_hard_link(outside.host_path("host.txt"), card.host_path("ext/link"));
    // A second name for the same outside file, so that the rename and the remove below each have
    // their own link to work on.
    std::filesystem::create_hard_link(outside.host_path("host.txt"), card.host_path("ext/moved"));
    struct Case {
        uint8_t access;
        uint8_t mode;
        FS_Error expected;
    };
    // What counts is whether the open could change the file, not the access alone: FSAM_READ with
    // FSOM_CREATE_ALWAYS is denied because it would truncate. FSOM_CREATE_NEW fails with
    // FSE_EXIST, as it would for any present file.
    const Case cases[] = {
        {FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK},       {FSAM_READ, FSOM_OPEN_ALWAYS, FSE_OK},
        {FSAM_WRITE, FSOM_OPEN_EXISTING, FSE_DENIED},  {FSAM_READ_WRITE, FSOM_OPEN_EXISTING, FSE_DENIED},
        {FSAM_WRITE, FSOM_OPEN_ALWAYS, FSE_DENIED},    {FSAM_WRITE, FSOM_OPEN_APPEND, FSE_DENIED},
        {FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_DENIED},  {FSAM_READ, FSOM_CREATE_ALWAYS, FSE_DENIED},
        {FSAM_READ_WRITE, FSOM_CREATE_NEW, FSE_EXIST},
    };
    std::vector<FS_Error> errors;
    std::string read;
    FS_Error removed = FSE_INTERNAL, renamed = FSE_INTERNAL, copied = FSE_INTERNAL;
    auto result = run_with_storage(card, [&](Storage* storage) {
        for (const Case& c : cases) {
            File* file = S(storage_file_alloc(storage));
            S(storage_file_open(file, "/ext/link", FS_AccessMode(c.access), FS_OpenMode(c.mode)));
            errors.push_back(S(storage_file_get_error(file)));
            if (errors.back() == FSE_OK) {
                // Zero-filled and read with one byte less than its size, so the content is always
                // a terminated string.
                char buffer[8] = {};
                S(storage_file_read(file, buffer, sizeof(buffer) - 1));
                read = buffer;
                // Only the read-only opens get this far. The write must have no effect, which the
                // final comparison of host.txt confirms.
                S(storage_file_write(file, "X", 1));
            }
            S(storage_file_free(file));
        }
        // The copy must stop at the existing destination. The remove comes last because the opens
        // and this copy need "/ext/link" to be present.
        copied = S(storage_common_copy(storage, "/ext/keep", "/ext/link"));
        renamed = S(storage_common_rename(storage, "/ext/moved", "/ext/renamed"));
        removed = S(storage_common_remove(storage, "/ext/link"));
    });
    expect_finished(result);
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(errors[i], cases[i].expected)
            << "access " << int(cases[i].access) << " mode " << int(cases[i].mode);
    }
    EXPECT_EQ(read, "host");
    EXPECT_EQ(copied, FSE_EXIST);
    EXPECT_EQ(renamed, FSE_OK);
    EXPECT_EQ(removed, FSE_OK);
    EXPECT_FALSE(card.exists("ext/link"));
    EXPECT_EQ(card.read("ext/renamed"), "host");
    EXPECT_EQ(outside.read("host.txt"), "host");
}

// Here the storage folder itself is a link, put in place before the service starts. The service
// must still run, but report /ext as not ready instead of using the linked folder.
TEST(StorageBackend, LinkedStorageFolderIsNotMounted) {
    TempCard card;
    TempCard outside;
    // The card comes with a real "ext" folder, and the link cannot be created while that name is
    // taken.
    std::filesystem::remove_all(card.host_path("ext"));
    std::filesystem::create_directory_symlink(outside.host_path("ext"), card.host_path("ext"));
    FS_Error ext = FSE_OK;
    auto result = run_with_storage(
        card, [&](Storage* storage) { ext = S(storage_common_stat(storage, "/ext", nullptr)); });
    expect_finished(result);
    EXPECT_EQ(ext, FSE_NOT_READY);
    EXPECT_NE(result.console.find("External mount failed: not ready"), std::string::npos) << result.console;
}

}  // namespace
