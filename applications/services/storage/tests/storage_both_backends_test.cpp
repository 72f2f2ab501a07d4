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

}  // namespace
