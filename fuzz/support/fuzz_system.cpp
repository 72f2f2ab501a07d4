#include "fuzz_system.h"

#include <core/kova.h>
#include <kernel/sim.h>
#include <storage_fixture.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fuzz {
namespace {

// The console's last bytes, for the report of a run that ends. Fixed storage: per-input
// allocations that outlive the input would make libFuzzer look for leaks after every input.
class ConsoleTail {
  public:
    void append(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; i++) {
            bytes_[next_ % sizeof(bytes_)] = static_cast<char>(data[i]);
            next_++;
        }
    }
    std::string text() const {
        std::string out;
        const size_t count = next_ < sizeof(bytes_) ? next_ : sizeof(bytes_);
        for (size_t i = next_ - count; i < next_; i++) out.push_back(bytes_[i % sizeof(bytes_)]);
        return out;
    }

  private:
    char bytes_[4096] = {};
    size_t next_ = 0;
};

struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* job = nullptr;  // set by the fuzzing thread, cleared when done
    bool ready = false;                          // storage started
    Storage* storage = nullptr;
    std::string root;  // scratch folder holding only "card"
    std::string card;
    ConsoleTail console;
};

// Never destroyed: the run's thread still waits on it while the process exits.
Shared* g_shared = nullptr;

bool g_echo = false;  // ORVANTA_FUZZ_CONSOLE=1: the console goes to standard error as well

void capture(const uint8_t* data, size_t size, void*) {
    g_shared->console.append(data, size);
    if (g_echo) fwrite(data, 1, size, stderr);
}

int32_t reaper_body(void*) {
    kova_background();
    return 0;
}

int32_t fuzz_body(void*) {
    {
        sim::HostScope host;
        Storage* storage = storage_test::start_storage(g_shared->card);
        std::unique_lock lock(g_shared->mutex);
        g_shared->storage = storage;
        g_shared->ready = true;
        g_shared->changed.notify_all();
        for (;;) {
            g_shared->changed.wait(lock, [] { return g_shared->job != nullptr; });
            lock.unlock();
            {
                sim::SystemScope system;
                (*g_shared->job)();
            }
            lock.lock();
            g_shared->job = nullptr;
            g_shared->changed.notify_all();
        }
    }
}

void run_thread() {
    // libFuzzer's timeout signal must reach the fuzzing thread; the run's threads inherit this mask.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);

    sim::RunOptions options;  // no time limit
    const sim::Outcome outcome = sim::run([] {
        memmgr_reset();
        kova_init();
        kova_log_set_level(KovaLogLevelInfo);
        kova_log_add_handler({capture, nullptr});
        KovaThread* reaper = kova_thread_alloc_ex("Init", 4096, reaper_body, nullptr);
        kova_thread_set_priority(reaper, KovaThreadPriorityInit);
        kova_thread_start(reaper);
        KovaThread* thread = kova_thread_alloc_ex("Fuzz", 16384, fuzz_body, nullptr);
        kova_thread_set_priority(thread, static_cast<KovaThreadPriority>(16));
        kova_thread_start(thread);
        kova_run();
    }, options);
    fprintf(stderr, "fuzz: the run ended (kind %d) at %llu us: %s\n--- console tail ---\n%s\n---\n",
            static_cast<int>(outcome.kind), static_cast<unsigned long long>(outcome.time_us),
            outcome.message.c_str(), g_shared->console.text().c_str());
    abort();
}

// At exit the run's thread is still inside the run, whose kernel state static destructors would
// pull from under it: the scratch folder goes and the process ends here, with the status exit() got.
void finish(int status, void*) {
    std::error_code ec;
    std::filesystem::remove_all(g_shared->root, ec);
    fflush(nullptr);
    _exit(status);
}

void start() {
    g_shared = new Shared;
    const char* echo = getenv("ORVANTA_FUZZ_CONSOLE");
    g_echo = echo && !strcmp(echo, "1");
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    g_shared->root = pattern;
    g_shared->card = pattern + "/card";
    std::filesystem::create_directories(g_shared->card + "/bkp");
    std::filesystem::create_directories(g_shared->card + "/ext");
    on_exit(finish, nullptr);
    std::thread(run_thread).detach();
    std::unique_lock lock(g_shared->mutex);
    g_shared->changed.wait(lock, [] { return g_shared->ready; });
}

}  // namespace

void run(const std::function<void()>& body) {
    if (!g_shared) start();
    std::unique_lock lock(g_shared->mutex);
    g_shared->job = &body;
    g_shared->changed.notify_all();
    g_shared->changed.wait(lock, [] { return g_shared->job == nullptr; });
}

Storage* storage() {
    return g_shared->storage;
}

void write_card_file(const std::string& relative, const uint8_t* data, size_t size) {
    if (!g_shared) start();
    const std::string path = g_shared->card + "/" + relative;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        file = fopen(path.c_str(), "wb");
    }
    if (!file || fwrite(data, 1, size, file) != size || fclose(file) != 0) {
        fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        abort();
    }
}

void remove_card_path(const std::string& relative) {
    if (!g_shared) start();
    std::error_code ec;
    std::filesystem::remove_all(g_shared->card + "/" + relative, ec);
}

void check_nothing_outside_card() {
    DIR* dir = opendir(g_shared->root.c_str());
    if (!dir) abort();
    while (const dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..") || !strcmp(entry->d_name, "card")) continue;
        fprintf(stderr, "fuzz: %s/%s was written outside the card\n", g_shared->root.c_str(), entry->d_name);
        abort();
    }
    closedir(dir);
}

}  // namespace fuzz
