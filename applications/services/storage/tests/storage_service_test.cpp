// The service: start-up and its checks, aliasing, routing, the open-file register, read-only
// storages, equivalent paths.
#include "storage_test_util.h"

#include <filesystem>
#include <vector>

using namespace storage_test;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each row takes folders away from a fresh card or sets the backup size, starts the service and
// compares its log and both storages. A bad backup also blocks /ext, even though its folder is
// intact, while a missing /ext leaves the backup usable.
TEST(StorageService, StartUpMountsAndChecksTheBackup) {
    struct Case {
        const char* name;
        uint64_t backup_size;
        std::vector<std::string> remove;  // host folders of the card to take away first
        const char* log;                  // expected error line ("" none)
        FS_Error bkp;                     // stat of "/bkp" afterwards
        FS_Error ext;                     // stat of "/ext" afterwards
    };
    // The limit lies just below 513 MiB: 537919487 bytes pass, while 537919488, which is 513 *
    // 1048576, are refused.
    const std::vector<Case> cases = {
        {"normal", kDefaultBackupSize, {}, "", FSE_OK, FSE_OK},
        {"largest backup that passes", 537919487ull, {}, "", FSE_OK, FSE_OK},
        {"backup too big",
         537919488ull,
         {},
         "[E][Storage] \x1b[0mBackup partition is too big, probably old partition table, size: 513MiB\r\n",
         FSE_NOT_READY,
         FSE_NOT_READY},
        {"old 1 GiB backup",
         1ull << 30,
         {},
         "Backup partition is too big, probably old partition table, size: 1024MiB",
         FSE_NOT_READY,
         FSE_NOT_READY},
        {"no backup partition",
         kDefaultBackupSize,
         {"bkp"},
         "[Storage] \x1b[0mBackup mount failed: not ready\r\n",
         FSE_NOT_READY,
         FSE_NOT_READY},
        {"no external partition",
         kDefaultBackupSize,
         {"ext"},
         "[Storage] \x1b[0mExternal mount failed: not ready\r\n",
         FSE_OK,
         FSE_NOT_READY},
        {"no card",
         kDefaultBackupSize,
         {""},
         "[Storage] \x1b[0mStorage bsp init failed: 1\r\n",
         FSE_NOT_READY,
         FSE_NOT_READY},
    };
    for (const Case& c : cases) {
        TempCard card;
        for (const std::string& folder : c.remove) std::filesystem::remove_all(card.host_path(folder));
        // No row expects FSE_INTERNAL, so a body that never ran shows up as a mismatch.
        FS_Error bkp = FSE_INTERNAL, ext = FSE_INTERNAL;
        auto result = run_with_storage(
            card,
            [&](Storage* storage) {
                bkp = S(storage_common_stat(storage, "/bkp", nullptr));
                ext = S(storage_common_stat(storage, "/ext", nullptr));
            },
            c.backup_size);
        expect_finished(result);
        if (*c.log) {
            EXPECT_TRUE(contains(result.console, c.log)) << c.name << "\n" << result.console;
        } else {
            EXPECT_FALSE(contains(result.console, "[E]")) << c.name << "\n" << result.console;
        }
        EXPECT_EQ(bkp, c.bkp) << c.name;
        EXPECT_EQ(ext, c.ext) << c.name;
    }
}

// The results start as the opposite of what is expected, so a skipped step fails the test. The
// lock is lifted last, since from then on the refusals no longer hold.
TEST(StorageService, BackupIsReadOnlyAfterStartUp) {
    TempCard card;
    card.write("bkp/keep.bin", "backup");
    std::vector<FS_Error> refused;
    bool write_open = true, read_ok = false, written_after_unlock = false;
    FS_Error write_error = FSE_OK;
    auto result = run_with_storage(card, [&](Storage* storage) {
        File* file = S(storage_file_alloc(storage));
        write_open = S(storage_file_open(file, "/bkp/keep.bin", FSAM_WRITE, FSOM_OPEN_EXISTING));
        write_error = S(storage_file_get_error(file));
        S(storage_file_free(file));
        // storage_sd_make_filesystem names no storage, but it would rewrite the backup too, so it
        // is refused like the requests on /bkp.
        refused = {
            S(storage_common_mkdir(storage, "/bkp/dir")), S(storage_common_remove(storage, "/bkp/keep.bin")),
            S(storage_sd_format(storage, "/bkp")),        S(storage_sd_unmount(storage, "/bkp")),
            S(storage_sd_make_filesystem(storage)),
        };
        // Reading after the refused remove, format and unmount shows that they changed nothing.
        read_ok = read_all(storage, "/bkp/keep.bin") == "backup";
        S(storage_backup_set_readonly(storage, false));
        written_after_unlock = write_all(storage, "/bkp/new.bin", "n");
    });
    expect_finished(result);
    EXPECT_FALSE(write_open);
    EXPECT_EQ(write_error, FSE_DENIED);
    EXPECT_EQ(refused, std::vector<FS_Error>(5, FSE_DENIED));
    EXPECT_TRUE(read_ok);
    EXPECT_TRUE(written_after_unlock);
    EXPECT_EQ(card.read("bkp/keep.bin"), "backup");
}

// Runs `body` in a thread of application `appid` (null: none) and waits for it.
void run_as(const char* appid, std::function<void()> body) {
    sim::SystemScope system;
    KovaThread* thread = kova_thread_alloc_ex(
        "App", 4096,
        [](void* context) -> int32_t {
            // The thread starts as system code while the bodies are test code with host strings,
            // so they run in host scope; a body that calls the kernel directly opens its own
            // SystemScope.
            sim::HostScope host;
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        &body);
    // Set before the start, so the thread has its identity at its first storage request.
    kova_thread_set_appid(thread, appid);
    kova_thread_start(thread);
    // The thread uses body, a parameter of this function, and what it captures by reference, so it
    // must have ended before this returns.
    kova_thread_join(thread);
    kova_thread_free(thread);
}

// /data maps to a folder under /ext/apps_data and /assets to one under /ext/apps_assets, named
// after the calling thread's appid, or "system" when it has none. So /data/x written by
// update_executor lands in ext/apps_data/update_executor/x on the host.
TEST(StorageService, DataAndAssetsAliasesFollowTheCallersAppId) {
    TempCard card;
    card.write("ext/apps_assets/update_executor/a.bin", "asset");
    bool written = false, written_without_app = false, equivalent = false;
    std::string asset;
    FS_Error missing_asset = FSE_OK;
    std::string resolved;
    auto result = run_with_storage(card, [&](Storage* storage) {
        run_as("update_executor", [&] {
            // The card has no apps_data folder yet, so the write succeeds because the folder is
            // made on the way.
            written = write_all(storage, "/data/x", "data");
            asset = read_all(storage, "/assets/a.bin");
            missing_asset = S(storage_common_stat(storage, "/assets/none.bin", nullptr));
            // True needs two steps: the alias is resolved for the caller, then x and X are
            // compared without regard to case.
            equivalent = S(storage_common_equivalent_path(storage, "/data/x",
                                                          "/ext/apps_data/update_executor/X", false));
            sim::SystemScope system;
            KovaString* path = kova_string_alloc_set_str("/data/config.json");
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            {
                sim::HostScope host;
                resolved = kova_string_get_cstr(path);
            }
            kova_string_free(path);
        });
        run_as(nullptr, [&] { written_without_app = write_all(storage, "/data/y", "y"); });
    });
    expect_finished(result);
    EXPECT_TRUE(written);
    EXPECT_EQ(card.read("ext/apps_data/update_executor/x"), "data");
    EXPECT_EQ(asset, "asset");
    EXPECT_EQ(missing_asset, FSE_NOT_EXIST);
    EXPECT_TRUE(equivalent);
    EXPECT_EQ(resolved, "/ext/apps_data/update_executor/config.json");
    EXPECT_TRUE(written_without_app);
    EXPECT_EQ(card.read("ext/apps_data/system/y"), "y");
}

// Unlike /data, /assets leaves the card untouched: the open fails with FSE_NOT_EXIST and no folder
// appears.
TEST(StorageService, AssetsAliasCreatesNoFolder) {
    TempCard card;
    FS_Error error = FSE_OK;
    auto result = run_with_storage(card, [&](Storage* storage) {
        File* file = S(storage_file_alloc(storage));
        S(storage_file_open(file, "/assets/a.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        error = S(storage_file_get_error(file));
        S(storage_file_free(file));
    });
    expect_finished(result);
    EXPECT_EQ(error, FSE_NOT_EXIST);
    EXPECT_FALSE(card.exists("ext/apps_assets"));
}

TEST(StorageService, PathsThatNameNoStorage) {
    TempCard card;
    // A storage name must match as a whole component after a leading slash: /extra and /ex are not
    // /ext. /ext/missing does name a storage, so it gets past the routing and fails in the lookup
    // with FSE_NOT_EXIST.
    const std::vector<std::pair<const char*, FS_Error>> cases = {
        {"/extra/file", FSE_INVALID_NAME},
        {"/int/file", FSE_INVALID_NAME},
        {"bkp/file", FSE_INVALID_NAME},
        {"", FSE_INVALID_NAME},
        {"/ex", FSE_INVALID_NAME},
        {"/ext", FSE_OK},
        {"/ext/", FSE_OK},
        {"/bkp", FSE_OK},
        {"/ext/missing", FSE_NOT_EXIST},
    };
    std::vector<FS_Error> stats, opens;
    // The service's scratch strings: empty between requests, their 256 characters kept.
    auto scratch_kept = [](Storage* storage, const char* aliased, const char* on_storage) {
        for (const KovaString* s : {storage->path_aliased, storage->path_storage}) {
            EXPECT_EQ(S(kova_string_size(s)), 0u);
            EXPECT_GE(S(kova_string_capacity(s)), 256u);
        }
        // An unchanged buffer address shows that the string was emptied in place, not released and
        // allocated again.
        EXPECT_EQ(S(kova_string_get_cstr(storage->path_aliased)), aliased);
        EXPECT_EQ(S(kova_string_get_cstr(storage->path_storage)), on_storage);
    };
    // 5 + 200 + 1 + 40 = 246 characters: close to the 256 kept, yet short enough to need no larger
    // buffer.
    const std::string long_path = "/ext/" + std::string(200, 'd') + "/" + std::string(40, 'f');
    auto result = run_with_storage(card, [&](Storage* storage) {
        const char* aliased = S(kova_string_get_cstr(storage->path_aliased));
        const char* on_storage = S(kova_string_get_cstr(storage->path_storage));
        scratch_kept(storage, aliased, on_storage);
        for (const auto& c : cases) {
            stats.push_back(S(storage_common_stat(storage, c.first, nullptr)));
            File* dir = S(storage_file_alloc(storage));
            S(storage_dir_open(dir, c.first));
            opens.push_back(S(storage_file_get_error(dir)));
            // Freed in each round, as a failed open would otherwise keep its path registered.
            S(storage_file_free(dir));
            scratch_kept(storage, aliased, on_storage);
        }
        S(storage_common_stat(storage, long_path.c_str(), nullptr));
        scratch_kept(storage, aliased, on_storage);
    });
    expect_finished(result);
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(stats[i], cases[i].second) << "stat " << cases[i].first;
        EXPECT_EQ(opens[i], cases[i].second) << "dir open " << cases[i].first;
    }
}

// The register is keyed by exact path. A path is entered before the backend opens it and leaves
// with the close, whether or not the backend open worked; until then a second open or a remove
// gets FSE_ALREADY_OPEN.
TEST(StorageService, OpenFileRegister) {
    TempCard card;
    card.write("ext/a.txt", "a");
    auto result = run_with_storage(card, [&](Storage* storage) {
        EventRecorder recorder(storage);
        File* first = S(storage_file_alloc(storage));
        File* second = S(storage_file_alloc(storage));
        ASSERT_TRUE(S(storage_file_open(first, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING)));

        // A second open of the path is refused and registers nothing.
        EXPECT_FALSE(raw_open(second, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(second->error_id, FSE_ALREADY_OPEN);
        EXPECT_EQ(S(storage_common_remove(storage, "/ext/a.txt")), FSE_ALREADY_OPEN);
        // The refused open left second unregistered, so its close is refused as well and sends no
        // event.
        EXPECT_FALSE(S(storage_file_close(second)));
        EXPECT_EQ(second->error_id, FSE_INVALID_PARAMETER);
        EXPECT_EQ(recorder.events(), "");

        // Handles the service does not know.
        char byte = 0;
        EXPECT_EQ(S(storage_file_read(second, &byte, 1)), 0u);
        EXPECT_EQ(second->error_id, FSE_INVALID_PARAMETER);
        EXPECT_EQ(S(storage_file_write(second, &byte, 1)), 0u);
        EXPECT_EQ(second->error_id, FSE_INVALID_PARAMETER);
        EXPECT_FALSE(S(storage_file_seek(second, 0, true)));
        EXPECT_EQ(recorder.events(), "");

        // A failed backend open still holds the path until its close.
        File* failed = S(storage_file_alloc(storage));
        // Here the path was free, so the entry was made before the backend found no file. That is
        // why the handle counts as open although the open failed, and even a creating open of the
        // path is refused.
        EXPECT_FALSE(raw_open(failed, "/ext/none.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(failed->error_id, FSE_NOT_EXIST);
        EXPECT_TRUE(S(storage_file_is_open(failed)));
        EXPECT_FALSE(raw_open(second, "/ext/none.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(second->error_id, FSE_ALREADY_OPEN);
        EXPECT_EQ(S(storage_common_remove(storage, "/ext/none.txt")), FSE_ALREADY_OPEN);
        // The close returns false but still releases the path and sends its event; the open below
        // depends on that.
        EXPECT_FALSE(S(storage_file_close(failed)));
        EXPECT_EQ(recorder.events(), "F");
        EXPECT_TRUE(S(storage_file_open(second, "/ext/none.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS)));

        // Paths compare exactly: another spelling is another entry.
        File* upper = S(storage_file_alloc(storage));
        // Opens while first still holds /ext/a.txt, although storage_common_equivalent_path
        // ignores case.
        EXPECT_TRUE(S(storage_file_open(upper, "/ext/A.txt", FSAM_WRITE, FSOM_OPEN_ALWAYS)));

        // The scratch strings are left empty after every request.
        EXPECT_TRUE(S(kova_string_empty(storage->path_aliased)));
        EXPECT_TRUE(S(kova_string_empty(storage->path_storage)));

        S(storage_file_free(first));
        S(storage_file_free(second));
        S(storage_file_free(failed));
        S(storage_file_free(upper));
        // The recorder adds up: one F from closing failed, then one each from freeing first,
        // second and upper, which were still open. Freeing failed adds none, as it was already
        // closed.
        EXPECT_EQ(recorder.events(), "FFFF");
    });
    expect_finished(result);
}

TEST(StorageService, EquivalentPaths) {
    TempCard card;
    struct Case {
        const char* path1;
        const char* path2;
        bool subdir;
        bool expected;
    };
    // Case and a trailing slash are ignored. With subdir set, path2 may also lie below path1, but
    // the match must end at a slash: /ext/a covers /ext/a/b and not /ext/ab. Equal paths count
    // with or without subdir, different storages do not match, and a path outside the storages
    // gives false even against itself.
    const std::vector<Case> cases = {
        {"/ext/A/", "/ext/a", false, true},     {"/ext/a", "/ext/a/b", false, false},
        {"/ext/a", "/ext/a/b", true, true},     {"/ext/a", "/ext/ab", true, false},
        {"/ext/a", "/ext/a", true, true},       {"/ext/a", "/bkp/a", false, false},
        {"/extra/a", "/extra/a", false, false},  // no storage
    };
    std::vector<bool> answers;
    auto result = run_with_storage(card, [&](Storage* storage) {
        for (const Case& c : cases)
            answers.push_back(S(storage_common_equivalent_path(storage, c.path1, c.path2, c.subdir)));
        EXPECT_TRUE(S(storage_common_is_subdir(storage, "/ext/update", "/ext/UPDATE/f.bin")));
    });
    expect_finished(result);
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(answers[i], cases[i].expected)
            << cases[i].path1 << " " << cases[i].path2 << " " << cases[i].subdir;
    }
}

// Runs with a 300 MiB backup, so the reported size must come from the configuration and not from
// the 256 MiB default. The card commands form one sequence in which each step starts from the
// state the last one left.
TEST(StorageService, SpaceTimestampAndCardCommands) {
    TempCard card;
    auto result = run_with_storage(
        card,
        [&](Storage* storage) {
            uint64_t total = 0, free_space = 0;
            EXPECT_EQ(S(storage_common_fs_info(storage, "/bkp", &total, &free_space)), FSE_OK);
            EXPECT_EQ(total, 300ull << 20);
            EXPECT_LE(free_space, total);
            EXPECT_EQ(S(storage_common_fs_info(storage, "/ext", &total, nullptr)), FSE_OK);
            EXPECT_GT(total, 0u);
            EXPECT_EQ(S(storage_common_fs_info(storage, "/ext", nullptr, nullptr)), FSE_OK);

            uint32_t timestamp = 0;
            EXPECT_EQ(S(storage_common_timestamp(storage, "/ext", &timestamp)), FSE_OK);
            EXPECT_EQ(S(storage_common_timestamp(storage, "/int", &timestamp)), FSE_INVALID_NAME);

            SDInfo info;
            EXPECT_EQ(S(storage_sd_info(storage, "/bkp", &info)), FSE_OK);
            EXPECT_EQ(info.kb_total, 300u * 1024);
            EXPECT_EQ(info.kb_total % 512, 0u);

            EXPECT_EQ(S(storage_sd_status(storage, "/ext")), FSE_OK);
            EXPECT_TRUE(write_all(storage, "/ext/a.txt", "a"));
            EXPECT_EQ(S(storage_sd_unmount(storage, "/ext")), FSE_OK);
            EXPECT_EQ(S(storage_sd_status(storage, "/ext")), FSE_NOT_READY);
            // An unmounted storage answers FSE_NOT_READY, not FSE_NOT_EXIST: the file is out of
            // reach, not gone.
            EXPECT_EQ(S(storage_common_stat(storage, "/ext/a.txt", nullptr)), FSE_NOT_READY);
            EXPECT_EQ(S(storage_sd_mount(storage, "/ext")), FSE_OK);
            EXPECT_EQ(S(storage_common_stat(storage, "/ext/a.txt", nullptr)), FSE_OK);
            EXPECT_EQ(S(storage_sd_format(storage, "/ext")), FSE_OK);
            // Formatting erases the file and leaves the storage mounted, so no mount call is
            // needed before the status below.
            EXPECT_EQ(S(storage_common_stat(storage, "/ext/a.txt", nullptr)), FSE_NOT_EXIST);
            EXPECT_EQ(S(storage_sd_status(storage, "/ext")), FSE_OK);
        },
        300ull << 20);
    expect_finished(result);
    // Formatting empties the host folder but must keep it, or the next mount would find no
    // external partition.
    EXPECT_TRUE(card.exists("ext"));
}

}  // namespace
