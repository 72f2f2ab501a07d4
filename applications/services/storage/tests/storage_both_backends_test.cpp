// Rules that both card backends keep, checked through the service on a card folder and on a card
// image: the read-only backup storage and the order of directory listings.
#include "storage_card_image.h"
#include "storage_test_util.h"

#include <functional>
#include <string>
#include <vector>

using namespace storage_test;

namespace {

enum class Backend { Folder, Image };

const char* backend_name(Backend backend) {
    return backend == Backend::Folder ? "folder" : "image";
}

// Starts the service on a fresh card of `backend` whose storages hold `files` (path on the card,
// e.g. "bkp/f", and content) and runs `body` (host code, system calls through S()).
void with_card(Backend backend, const std::vector<std::pair<std::string, std::string>>& files,
               const std::function<void(Storage*)>& body) {
    if (backend == Backend::Folder) {
        TempCard card;
        for (const auto& [path, content] : files) card.write(path, content);
        expect_finished(run_with_storage(card, body));
        return;
    }
    CardImage image(600 * 2048);
    partition(image);
    auto result = test::run_in_system([&] {
        Storage* storage = S(start_on_card());
        S(storage_backup_set_readonly(storage, false));
        for (const auto& [path, content] : files) {
            std::string full = "/" + path;
            for (size_t slash = full.find('/', 5); slash != std::string::npos;
                 slash = full.find('/', slash + 1))
                S(storage_simply_mkdir(storage, full.substr(0, slash).c_str()));
            EXPECT_TRUE(write_all(storage, full.c_str(), content)) << full;
        }
        S(storage_backup_set_readonly(storage, true));
        body(storage);
    });
    expect_finished(result);
    EXPECT_EQ(image.card().slips(), 0u);
}

// Every open of the read-only backup that would create or truncate a file is refused, whatever
// the access mode; reading an existing file works; nothing on the storage changes.
TEST(StorageBothBackends, ReadOnlyBackupRefusesEveryOpenThatWouldChangeIt) {
    struct Case {
        uint8_t access;
        uint8_t mode;
        FS_Error existing;  // "/bkp/f", holding "old"
        FS_Error missing;   // "/bkp/new"
    };
    const Case cases[] = {
        {FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK, FSE_NOT_EXIST},
        {FSAM_READ, FSOM_OPEN_ALWAYS, FSE_OK, FSE_DENIED},
        {FSAM_READ, FSOM_OPEN_APPEND, FSE_OK, FSE_DENIED},
        {FSAM_READ, FSOM_CREATE_NEW, FSE_EXIST, FSE_DENIED},
        {FSAM_READ, FSOM_CREATE_ALWAYS, FSE_DENIED, FSE_DENIED},
        {FSAM_WRITE, FSOM_OPEN_EXISTING, FSE_DENIED, FSE_DENIED},
        {FSAM_WRITE, FSOM_OPEN_ALWAYS, FSE_DENIED, FSE_DENIED},
        {FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_DENIED, FSE_DENIED},
        {FSAM_READ_WRITE, FSOM_OPEN_APPEND, FSE_DENIED, FSE_DENIED},
        {FSAM_READ_WRITE, FSOM_CREATE_NEW, FSE_DENIED, FSE_DENIED},
    };
    for (Backend backend : {Backend::Folder, Backend::Image}) {
        with_card(backend, {{"bkp/f", "old"}}, [&](Storage* storage) {
            for (const Case& c : cases) {
                for (const char* path : {"/bkp/f", "/bkp/new"}) {
                    File* file = S(storage_file_alloc(storage));
                    bool opened =
                        S(storage_file_open(file, path, FS_AccessMode(c.access), FS_OpenMode(c.mode)));
                    FS_Error error = S(storage_file_get_error(file));
                    std::string content;
                    if (opened) {
                        char buffer[8] = {};
                        S(storage_file_seek(file, 0, true));
                        S(storage_file_read(file, buffer, sizeof(buffer) - 1));
                        content = buffer;
                    }
                    S(storage_file_free(file));
                    bool existing = strcmp(path, "/bkp/f") == 0;
                    std::string label = std::string(backend_name(backend)) + " " + path + " access " +
                                        std::to_string(c.access) + " mode " + std::to_string(c.mode);
                    EXPECT_EQ(error, existing ? c.existing : c.missing) << label;
                    EXPECT_EQ(opened, error == FSE_OK) << label;
                    if (opened) {
                        EXPECT_EQ(content, "old") << label;
                    }
                    EXPECT_EQ(read_all(storage, "/bkp/f"), "old") << label;
                    EXPECT_EQ(S(storage_common_stat(storage, "/bkp/new", nullptr)), FSE_NOT_EXIST) << label;
                }
            }
        });
    }
}

// Listings come sorted by name, byte by byte (capitals before small letters, UTF-8 after ASCII),
// whatever order the entries were made in; a rewind lists them again in that order.
TEST(StorageBothBackends, ListingsAreSortedByName) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"ext/d/b.txt", "12345"}, {"ext/d/\xc3\xa9t\xc3\xa9", "e"},
        {"ext/d/C/inner", "x"},   {"ext/d/a_very_long_name.bin", "1"},
        {"ext/d/Z", ""},          {"ext/d/0", ""},
    };
    std::vector<std::string> expected = {"0", "C", "Z", "a_very_long_name.bin", "b.txt"};
    // Enough entries that the listing outgrows any small first allocation, made out of order.
    for (int i = 0; i < 60; i++) {
        char name[16];
        snprintf(name, sizeof(name), "n%02d", (i * 37) % 60);
        files.push_back({std::string("ext/d/") + name, ""});
    }
    for (int i = 0; i < 60; i++) {
        char name[16];
        snprintf(name, sizeof(name), "n%02d", i);
        expected.push_back(name);
    }
    expected.push_back("\xc3\xa9t\xc3\xa9");
    for (Backend backend : {Backend::Folder, Backend::Image}) {
        std::vector<std::string> listed, relisted;
        bool c_is_dir = false;
        uint64_t b_size = 0;
        with_card(backend, files, [&](Storage* storage) {
            File* dir = S(storage_file_alloc(storage));
            ASSERT_TRUE(S(storage_dir_open(dir, "/ext/d")));
            FileInfo info;
            char name[64];
            while (S(storage_dir_read(dir, &info, name, sizeof(name)))) {
                listed.push_back(name);
                if (listed.back() == "C") c_is_dir = file_info_is_dir(&info);
                if (listed.back() == "b.txt") b_size = info.size;
            }
            EXPECT_EQ(S(storage_file_get_error(dir)), FSE_NOT_EXIST);
            EXPECT_TRUE(S(storage_dir_rewind(dir)));
            while (S(storage_dir_read(dir, nullptr, name, sizeof(name)))) relisted.push_back(name);
            S(storage_file_free(dir));
        });
        EXPECT_EQ(listed, expected) << backend_name(backend);
        EXPECT_EQ(relisted, expected) << backend_name(backend);
        EXPECT_TRUE(c_is_dir) << backend_name(backend);
        EXPECT_EQ(b_size, 5u) << backend_name(backend);
    }
}

}  // namespace
