#pragma once
// Shared by the storage tests: runs with a card and the service, and calls into system code.
#include "storage_fixture.h"
#include "storage_i.h"

#include <gtest/gtest.h>
#include <kernel/sim.h>
#include <system_run.h>

#include <functional>
#include <string>

namespace storage_test {

// Runs `f` as system code (the test body itself is host code) and returns its result.
template <typename F>
auto sys(F&& f) {
    sim::SystemScope system;
    return f();
}
#define S(expr) ::storage_test::sys([&] { return (expr); })

using test::expect_finished;

// Starts the service on `card` inside a run and passes it to `body`; returns the run's result.
inline test::RunResult run_with_storage(const TempCard& card, const std::function<void(Storage*)>& body,
                                        uint64_t backup_size = kDefaultBackupSize) {
    return test::run_in_system([&] { body(start_storage(card.path(), backup_size)); });
}

// Starts a thread of `priority` running `body` in system context.
inline void spawn(const char* name, KovaThreadPriority priority, std::function<void()>* body) {
    sim::SystemScope system;
    KovaThread* thread = kova_thread_alloc_ex(
        name, 4096,
        [](void* context) -> int32_t {
            sim::HostScope host;
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        body);
    kova_thread_set_priority(thread, priority);
    kova_thread_start(thread);
}

// One FileOpen request without the wait for a busy path, as the service answers it.
inline bool raw_open(File* file, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    sim::SystemScope system;
    file->type = FileTypeOpenFile;
    SAData data = {};
    data.fopen = {file, path, access, mode, kova_thread_get_current_id()};
    SAReturn answer = {};
    KovaApiLock lock = kova_event_flag_alloc();
    StorageMessage message = {lock, StorageCommandFileOpen, &data, &answer};
    kova_message_queue_put(file->storage->message_queue, &message, KovaWaitForever);
    kova_event_flag_wait(lock, STORAGE_API_LOCK_DONE, KovaFlagWaitAny, KovaWaitForever);
    kova_event_flag_free(lock);
    return answer.bool_value;
}

// Records the storage events published while it is alive.
class EventRecorder {
  public:
    explicit EventRecorder(Storage* storage) : storage_(storage) {
        sim::SystemScope system;
        subscription_ = kova_pubsub_subscribe(storage_get_pubsub(storage), callback, this);
    }
    ~EventRecorder() {
        sim::SystemScope system;
        kova_pubsub_unsubscribe(storage_get_pubsub(storage_), subscription_);
    }
    std::string events() const { return events_; }  // "F" file close, "D" dir close

  private:
    static void callback(const void* message, void* context) {
        sim::HostScope host;
        auto type = static_cast<const StorageEvent*>(message)->type;
        static_cast<EventRecorder*>(context)->events_ += type == StorageEventTypeFileClose  ? 'F'
                                                         : type == StorageEventTypeDirClose ? 'D'
                                                                                            : '?';
    }
    Storage* storage_;
    KovaPubSubSubscription* subscription_ = nullptr;
    std::string events_;
};

// Reads a whole file through the API; "<error>" when it cannot be opened.
inline std::string read_all(Storage* storage, const char* path) {
    File* file = S(storage_file_alloc(storage));
    std::string content;
    if (S(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING))) {
        char buffer[4096];
        size_t count;
        while ((count = S(storage_file_read(file, buffer, sizeof(buffer)))) > 0)
            content.append(buffer, count);
    } else {
        content = "<error>";
    }
    S(storage_file_free(file));
    return content;
}

// Writes a whole file through the API (create always); true when all of it was written.
inline bool write_all(Storage* storage, const char* path, const std::string& content) {
    File* file = S(storage_file_alloc(storage));
    bool ok = S(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) &&
              S(storage_file_write(file, content.data(), content.size())) == content.size();
    S(storage_file_free(file));
    return ok;
}

}  // namespace storage_test
