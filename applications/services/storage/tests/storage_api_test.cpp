// The client side of the storage API: transfers in pieces, waiting opens, handle life cycle,
// path helpers.
#include "storage_test_util.h"

#include <cstring>
#include <vector>

using namespace storage_test;

namespace {

// Both lookup functions run over the same table, so their texts cannot drift apart. The table
// holds plain ints because the last rows, 10 and 255, have no named code. They must still yield a
// readable text, since a code cast from a number can reach either function.
TEST(StorageApi, ErrorTexts) {
    const std::vector<std::pair<int, const char*>> cases = {
        {FSE_OK, "OK"},
        {FSE_NOT_READY, "filesystem not ready"},
        {FSE_EXIST, "file/dir already exist"},
        {FSE_NOT_EXIST, "file/dir not exist"},
        {FSE_INVALID_PARAMETER, "invalid parameter"},
        {FSE_DENIED, "access denied"},
        {FSE_INVALID_NAME, "invalid name/path"},
        {FSE_INTERNAL, "internal error"},
        {FSE_NOT_IMPLEMENTED, "function not implemented"},
        {FSE_ALREADY_OPEN, "file is already open"},
        {10, "unknown error"},
        {255, "unknown error"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_STREQ(storage_error_get_desc(static_cast<FS_Error>(value)), text) << value;
        EXPECT_STREQ(filesystem_api_error_get_desc(static_cast<FS_Error>(value)), text) << value;
    }
}

// A stand-in service that answers reads and writes with scripted counts and records each piece.
struct FakeService {
    // Starts zeroed. start() fills in the queue and the pubsub, which is all that these tests need
    // of a service.
    Storage storage = {};
    // Requested sizes in order of arrival. The length before a push is also the number of the
    // current request, which picks the scripted answer.
    std::vector<uint16_t> pieces;
    std::vector<uint16_t> answers;  // count answered per request; past the end: the full piece

    // Body of the service thread. It takes one message, notes the size asked for, stores a count
    // and releases the client. A command other than read is treated as a write, so a test using
    // this service may send just those two.
    static int32_t serve(void* context) {
        auto* self = static_cast<FakeService*>(context);
        StorageMessage message;
        for (;;) {
            kova_message_queue_get(self->storage.message_queue, &message, KovaWaitForever);
            File* file = message.data->fread.file;
            // The file pointer above is taken through fread for both commands, which relies on
            // fwrite keeping its file in the same place. The size is picked by command.
            uint16_t piece = message.command == StorageCommandFileRead ? message.data->fread.bytes_to_read
                                                                       : message.data->fwrite.bytes_to_write;
            {
                // The vectors belong to the host side and may allocate, so the bookkeeping sits in
                // its own scope, which ends before the client is signalled.
                sim::HostScope host;
                size_t index = self->pieces.size();
                self->pieces.push_back(piece);
                // With answers {65535, 1000}, request 0 gets 65535 and request 1 gets 1000. A
                // request 2 would get its full size, so an empty script means that everything
                // succeeds.
                message.return_data->uint16_value =
                    index < self->answers.size() ? self->answers[index] : piece;
            }
            // The error and the count must be stored before the flag is set, because the client
            // may wake and read both as soon as it sees the flag.
            file->error_id = FSE_OK;
            kova_event_flag_set(message.lock, STORAGE_API_LOCK_DONE);
        }
    }

    // Must run inside the simulated system and before the first request, as the queue does not
    // exist until then. The thread keeps a pointer to this object, so the object has to outlive
    // the run; the test declares it outside the lambda for that reason.
    void start() {
        sim::SystemScope system;
        storage.message_queue = kova_message_queue_alloc(STORAGE_QUEUE_SIZE, sizeof(StorageMessage));
        storage.pubsub = kova_pubsub_alloc();
        KovaThread* thread = kova_thread_alloc_ex("FakeStorage", 4096, serve, this);
        kova_thread_start(thread);
    }
};

// A count travels in 16 bits, so a larger transfer has to be split by the client. The test checks
// both the total returned and the exact sizes requested, since a right total alone would not show
// an extra request after a short answer.
TEST(StorageApi, TransfersGoInPiecesOfAtMost65535Bytes) {
    struct Case {
        bool write;
        size_t size;
        std::vector<uint16_t> answers;
        // Sum of the counts answered, not of the sizes requested: 65535 + 1000 = 66535 in the
        // second row, although both requests asked for 65535.
        size_t expected_total;
        std::vector<uint16_t> expected_pieces;
    };
    // 200000 is three pieces of 65535, together 196605, and a rest of 3395. A count below the size
    // requested ends the transfer: in the fourth row 131070 would need two full pieces, the second
    // is answered with 0, and the total stays 65535. Exactly 65535 must not cause an empty second
    // request.
    const std::vector<Case> cases = {
        {false, 200000, {}, 200000, {65535, 65535, 65535, 3395}},
        {false, 200000, {65535, 1000}, 66535, {65535, 65535}},  // short count: end of file
        {true, 200000, {}, 200000, {65535, 65535, 65535, 3395}},
        {true, 131070, {65535, 0}, 65535, {65535, 65535}},  // full medium
        {false, 65535, {}, 65535, {65535}},
        {false, 0, {}, 0, {}},  // nothing is sent
    };
    for (const Case& c : cases) {
        FakeService fake;
        fake.answers = c.answers;
        size_t total = 0;
        // One spare byte gives the zero-size row a real buffer pointer, so that row tests the size
        // and not a null buffer.
        std::vector<uint8_t> buffer(c.size + 1);
        auto result = test::run_in_system([&] {
            fake.start();
            File* file = S(storage_file_alloc(&fake.storage));
            total = c.write ? S(storage_file_write(file, buffer.data(), c.size))
                            : S(storage_file_read(file, buffer.data(), c.size));
        });
        expect_finished(result);
        EXPECT_EQ(total, c.expected_total) << c.size << (c.write ? " write" : " read");
        EXPECT_EQ(fake.pieces, c.expected_pieces) << c.size << (c.write ? " write" : " read");
    }
}

// A failed check ends the simulated run, so each misuse needs a run of its own.
TEST(StorageApi, NullHandleOrStorageIsFatal) {
    auto result = test::run_in_system([] { S(storage_file_is_open(nullptr)); });
    EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
    result = test::run_in_system([] { S(storage_file_alloc(nullptr)); });
    EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
    result = test::run_in_system([] {
        // A zeroed File carries a null storage pointer, unlike a handle from storage_file_alloc,
        // and the read has to stop on the check.
        File file = {};
        S(storage_file_read(&file, nullptr, 1));
    });
    EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
}

// 150000 bytes make two full pieces and a third of 18930, so the real service has to join pieces
// on the way in and on the way out.
TEST(StorageApi, RoundTripThroughSeveralPieces) {
    TempCard card;
    std::string data(150000, '\0');
    // The pattern i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts it slowly, so
    // data landing one piece too early or too late no longer matches: offset 0 holds 0, while
    // offset 65535 holds 254.
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7 + i / 251);
    auto result = run_with_storage(card, [&](Storage* storage) {
        File* file = S(storage_file_alloc(storage));
        ASSERT_TRUE(S(storage_file_open(file, "/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS)));
        EXPECT_EQ(S(storage_file_write(file, data.data(), data.size())), data.size());
        EXPECT_EQ(S(storage_file_size(file)), data.size());
        // The write left the position behind the last byte, which is what counts as end of file
        // here.
        EXPECT_TRUE(S(storage_file_eof(file)));
        EXPECT_TRUE(S(storage_file_seek(file, 100000, true)));
        // The last argument selects the origin: true counts from the start, false from the current
        // position. The two seeks therefore add up to 100000 + 10 = 100010.
        EXPECT_TRUE(S(storage_file_seek(file, 10, false)));
        EXPECT_EQ(S(storage_file_tell(file)), 100010u);
        EXPECT_FALSE(S(storage_file_eof(file)));
        // Truncation cuts at the current position, so the seeks above decide the new size.
        EXPECT_TRUE(S(storage_file_truncate(file)));
        EXPECT_EQ(S(storage_file_size(file)), 100010u);
        EXPECT_TRUE(S(storage_file_close(file)));
        EXPECT_FALSE(S(storage_file_is_open(file)));
        S(storage_file_free(file));
        // Reads the file back through the service, again in pieces. The check after the run looks
        // at the host file, so an error shared by reading and writing would still show.
        EXPECT_EQ(read_all(storage, "/ext/big.bin"), data.substr(0, 100010));
    });
    expect_finished(result);
    EXPECT_EQ(card.read("ext/big.bin"), data.substr(0, 100010));
}

// One handle holds a.txt while two threads open files. The open of a.txt must block until the
// holder is freed, and the open of b.txt must go through at once. Ticks taken around the calls
// prove the order.
TEST(StorageApi, OpenOfABusyPathWaitsForItsCloseOnly) {
    TempCard card;
    card.write("ext/a.txt", "a");
    card.write("ext/b.txt", "b");
    // Zero doubles as "not opened yet", which the check halfway through relies on.
    uint32_t closed_at = 0, busy_opened_at = 0, other_opened_at = 0, started_at = 0;
    bool busy_ok = false, other_ok = false;
    auto result = run_with_storage(card, [&](Storage* storage) {
        File* holder = S(storage_file_alloc(storage));
        ASSERT_TRUE(S(storage_file_open(holder, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING)));
        started_at = S(kova_get_tick());
        // The threads get the address of this object, so it has to stay alive until they finish.
        // The last delay in the lambda gives them that time before the locals go away.
        std::function<void()> busy = [&] {
            File* file = S(storage_file_alloc(storage));
            busy_ok = S(storage_file_open(file, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING));
            busy_opened_at = S(kova_get_tick());
            S(storage_file_free(file));
        };
        std::function<void()> other = [&] {
            File* file = S(storage_file_alloc(storage));
            other_ok = S(storage_file_open(file, "/ext/b.txt", FSAM_READ, FSOM_OPEN_EXISTING));
            other_opened_at = S(kova_get_tick());
            S(storage_file_free(file));
        };
        // Both threads run at high priority, so they reach their opens during the first delay,
        // while the holder still has a.txt open.
        spawn("Busy", KovaThreadPriorityHigh, &busy);
        spawn("Other", KovaThreadPriorityHigh, &other);
        // A close of an unrelated directory wakes the waiter, which must go back to waiting.
        S(kova_delay_tick(20));
        File* dir = S(storage_file_alloc(storage));
        S(storage_dir_open(dir, "/ext"));
        S(storage_file_free(dir));
        S(kova_delay_tick(30));
        // A waiter that took the directory's close for its own would have stored a tick by now.
        EXPECT_EQ(busy_opened_at, 0u);
        // Taken before the free, so that the waiter's tick cannot be smaller than this one even if
        // it wakes immediately.
        closed_at = S(kova_get_tick());
        S(storage_file_free(holder));
        S(kova_delay_tick(10));
    });
    expect_finished(result);
    EXPECT_TRUE(busy_ok);
    EXPECT_TRUE(other_ok);
    EXPECT_GE(busy_opened_at, closed_at);
    // The two delays, 20 and 30 ticks, lie between the two readings. This shows that the waiter
    // was really kept back for a while.
    EXPECT_GE(closed_at, started_at + 50);
    // Five ticks are far below the 50 that a.txt stays held, so an open of b.txt queued behind the
    // blocked one would fail here.
    EXPECT_LT(other_opened_at, started_at + 5);
}

// Freeing an open handle closes it implicitly, and the close must match the way it was opened. The
// recorder yields one letter per close event, D for a directory and F for a file.
TEST(StorageApi, FreeClosesAnOpenHandleWithItsOwnKindOfClose) {
    TempCard card;
    card.write("ext/f.txt", "f");
    std::string events_after_dir, events_after_file, events_after_closed;
    auto result = run_with_storage(card, [&](Storage* storage) {
        EventRecorder recorder(storage);
        File* dir = S(storage_file_alloc(storage));
        ASSERT_TRUE(S(storage_dir_open(dir, "/ext")));
        EXPECT_TRUE(S(storage_file_is_dir(dir)));
        S(storage_file_free(dir));
        // The recorder accumulates, so each snapshot contains the earlier ones: "D", then "DF".
        // The third stays "DF" because a handle that was never opened has nothing to close.
        events_after_dir = recorder.events();
        File* file = S(storage_file_alloc(storage));
        ASSERT_TRUE(S(storage_file_open(file, "/ext/f.txt", FSAM_READ, FSOM_OPEN_EXISTING)));
        S(storage_file_free(file));
        events_after_file = recorder.events();
        File* closed = S(storage_file_alloc(storage));
        S(storage_file_free(closed));
        events_after_closed = recorder.events();
        // The directory is free again: a new open does not wait.
        File* again = S(storage_file_alloc(storage));
        EXPECT_TRUE(S(storage_dir_open(again, "/ext")));
        S(storage_file_free(again));
    });
    expect_finished(result);
    EXPECT_EQ(events_after_dir, "D");
    EXPECT_EQ(events_after_file, "DF");
    EXPECT_EQ(events_after_closed, "DF");
}

// The exists helpers test the kind as well as the presence. The simply helpers treat an already
// reached goal as success, so callers need not check first.
TEST(StorageApi, ExistsAndSimplyHelpers) {
    TempCard card;
    card.write("ext/dir/file.txt", "x");
    card.write("ext/tree/a/b/c.txt", "c");
    card.write("ext/tree/a/d.txt", "d");
    card.write("ext/tree/e.txt", "e");
    auto result = run_with_storage(card, [&](Storage* storage) {
        EXPECT_TRUE(S(storage_file_exists(storage, "/ext/dir/file.txt")));
        EXPECT_FALSE(S(storage_file_exists(storage, "/ext/dir")));
        EXPECT_FALSE(S(storage_file_exists(storage, "/ext/missing")));
        EXPECT_TRUE(S(storage_dir_exists(storage, "/ext/dir")));
        EXPECT_TRUE(S(storage_dir_exists(storage, "/ext")));
        EXPECT_FALSE(S(storage_dir_exists(storage, "/ext/dir/file.txt")));

        EXPECT_EQ(S(storage_common_mkdir(storage, "/ext/dir")), FSE_EXIST);
        // The plain mkdir above reports FSE_EXIST for the same folder; this variant turns that
        // into success.
        EXPECT_TRUE(S(storage_simply_mkdir(storage, "/ext/dir")));
        EXPECT_TRUE(S(storage_simply_mkdir(storage, "/ext/new")));
        // Just one level is created, so a missing parent is still a failure.
        EXPECT_FALSE(S(storage_simply_mkdir(storage, "/ext/no/parent")));

        EXPECT_TRUE(S(storage_simply_remove(storage, "/ext/missing")));
        EXPECT_FALSE(S(storage_simply_remove(storage, "/ext/dir")));  // not empty
        // A trailing slash must not change which tree is removed. The tree has files at three
        // depths, so the removal has to descend and then delete folders from the inside out.
        EXPECT_TRUE(S(storage_simply_remove_recursive(storage, "/ext/tree/")));
        EXPECT_TRUE(S(storage_simply_remove_recursive(storage, "/ext/tree")));  // gone already
        // Also accepts a plain file. Its parent folder stays, as the last check confirms.
        EXPECT_TRUE(S(storage_simply_remove_recursive(storage, "/ext/dir/file.txt")));
    });
    expect_finished(result);
    EXPECT_TRUE(card.exists("ext/new"));
    EXPECT_FALSE(card.exists("ext/tree"));
    EXPECT_FALSE(card.exists("ext/dir/file.txt"));
    EXPECT_TRUE(card.exists("ext/dir"));
}

// The plain name is tried first, then the name with a growing number. The result leaves out the
// extension.
TEST(StorageApi, NextFreeFileName) {
    struct Case {
        std::vector<std::string> present;
        uint8_t max_len;
        const char* expected;
    };
    // The limit counts the name with its number: "log2" has 4 characters, so it fits 4 and 10 but
    // not 3. When it does not fit, the plain name comes back even though log.txt is taken, so a
    // caller cannot assume that the result is free.
    const std::vector<Case> cases = {
        {{"log.txt", "log1.txt"}, 10, "log2"},
        {{"log.txt", "log1.txt"}, 3, "log"},  // no room for the number
        {{"log.txt", "log1.txt"}, 4, "log2"},
        {{"log1.txt"}, 10, "log"},  // log.txt itself is free
        {{}, 10, "log"},
    };
    for (const Case& c : cases) {
        TempCard card;
        // Creates the folder even when no name is present, and its own name does not collide with
        // the ones tried.
        card.write("ext/logs/.keep", "");
        for (const std::string& name : c.present) card.write("ext/logs/" + name, "x");
        std::string name;
        auto result = run_with_storage(card, [&](Storage* storage) {
            // The string lives on the system side, so the whole body runs in this scope instead of
            // wrapping each call.
            sim::SystemScope system;
            KovaString* next = kova_string_alloc();
            storage_get_next_filename(storage, "/ext/logs", "log", ".txt", next, c.max_len);
            {
                // Copying into the std::string allocates on the host side, and it must happen
                // before the system string is freed.
                sim::HostScope host;
                name = kova_string_get_cstr(next);
            }
            kova_string_free(next);
        });
        expect_finished(result);
        EXPECT_EQ(name, c.expected) << c.present.size() << " present, max_len " << int(c.max_len);
    }
}

// The steps build on each other: the rename needs the copy, and the migration at the end needs a
// source folder that the merge has left in place.
TEST(StorageApi, CopyRenameMerge) {
    TempCard card;
    card.write("ext/src/a.txt", "aaa");
    card.write("ext/src/sub/b.txt", "bbb");
    card.write("ext/dst/a.txt", "old");
    auto result = run_with_storage(card, [&](Storage* storage) {
        EXPECT_EQ(S(storage_common_copy(storage, "/ext/src/a.txt", "/ext/copy.txt")), FSE_OK);
        // An existing target is refused rather than overwritten.
        EXPECT_EQ(S(storage_common_copy(storage, "/ext/src/a.txt", "/ext/copy.txt")), FSE_EXIST);
        EXPECT_EQ(S(storage_common_rename(storage, "/ext/copy.txt", "/ext/moved.txt")), FSE_OK);
        // On a name clash the file already in the target keeps its name and the incoming one gets
        // a number: dst/a.txt stays "old" and "aaa" arrives as a1.txt. The folder sub is missing
        // in the target and is created.
        EXPECT_EQ(S(storage_common_merge(storage, "/ext/src", "/ext/dst")), FSE_OK);
        // Unlike the merge, this removes the source, hence the later check that ext/src is gone.
        EXPECT_EQ(S(storage_common_migrate(storage, "/ext/src", "/ext/moved_dir")), FSE_OK);
    });
    expect_finished(result);
    EXPECT_FALSE(card.exists("ext/copy.txt"));
    EXPECT_EQ(card.read("ext/moved.txt"), "aaa");
    EXPECT_EQ(card.read("ext/dst/a.txt"), "old");
    EXPECT_EQ(card.read("ext/dst/a1.txt"), "aaa");
    EXPECT_EQ(card.read("ext/dst/sub/b.txt"), "bbb");
    EXPECT_EQ(card.read("ext/moved_dir/sub/b.txt"), "bbb");
    EXPECT_FALSE(card.exists("ext/src"));
}

}  // namespace

namespace {

// Checks the trace output against the real handle address and file id, so that log lines of one
// handle can be matched from alloc to free.
TEST(StorageApi, TraceLinesFollowTheHandle) {
    TempCard card;
    card.write("ext/f.txt", "f");
    File* handle = nullptr;
    uint32_t id = 0;
    auto result = run_with_storage(card, [&](Storage* storage) {
        S(kova_log_set_level(KovaLogLevelTrace));
        handle = S(storage_file_alloc(storage));
        S(storage_file_open(handle, "/ext/f.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // Has to be read while the file is open; after the free the handle may not be touched.
        // Later only the pointer's value is printed.
        id = handle->file_id;
        S(storage_file_free(handle));
        File* dir = S(storage_file_alloc(storage));
        S(storage_dir_open(dir, "/ext"));
        S(storage_dir_close(dir));
        S(storage_file_free(dir));
        // Back to a quieter level, so that the rest of the run adds no trace lines.
        S(kova_log_set_level(KovaLogLevelInfo));
    });
    expect_finished(result);
    char handle_text[32], id_text[32];
    snprintf(handle_text, sizeof(handle_text), "%p", static_cast<void*>(handle));
    // The id is widened to a pointer so that %p prints it in the same form as the handle.
    snprintf(id_text, sizeof(id_text), "%p", reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    const std::string prefix = "[T][StorageApi] \x1b[0m";
    for (const std::string& line :
         {"File/Dir " + std::string(handle_text) + " alloc",
          "File " + std::string(handle_text) + " - " + id_text + " open (/ext/f.txt)",
          "File " + std::string(handle_text) + " - " + id_text + " closed",
          "File/Dir " + std::string(handle_text) + " free"}) {
        // Matching up to the line ending makes sure that nothing follows the expected text.
        EXPECT_NE(result.console.find(prefix + line + "\r\n"), std::string::npos) << line << "\n"
                                                                                  << result.console;
    }
    // The directory's handle and id are not recorded, so here it is enough that its path and the
    // word "Dir" appear instead of "File".
    EXPECT_NE(result.console.find(" open (/ext)\r\n"), std::string::npos) << result.console;
    EXPECT_NE(result.console.find("[T][StorageApi] \x1b[0mDir "), std::string::npos) << result.console;
}

}  // namespace
