/*
 * Runs a thread body on the simulated device and collects what it logs. run_device publishes the
 * request and the console string through two file-wide pointers, because boot is handed to the
 * simulator without arguments; boot then brings up the runtime, hooks the log and starts the
 * threads. The pointers are set only while the run lasts, so runs must not overlap. console_lines
 * and line_level take the collected text apart afterwards.
 */
#include "device_run.h"

#include <core/memmgr.h>
#include <hal/sd.h>
#include <hal_host/board.h>

#include <regex>
#include <sstream>

namespace pkg {
namespace {

const DeviceRun* g_run = nullptr;
std::string* g_console = nullptr;

void capture(const uint8_t* data, size_t size, void* context) {
    sim::HostScope host;
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

int32_t reaper_body(void*) {
    kova_background();
    return 0;
}

void boot() {
    memmgr_reset();
    kova_init();
    if(g_run->debug_log) kova_log_set_level(KovaLogLevelDebug);
    // The handler goes in before the SD host and the threads start, so that their log lines reach
    // the console string too.
    kova_log_add_handler({capture, g_console});
    if(g_run->sd_host) kova_hal_sdmmc_init(false);
    KovaThread* reaper = kova_thread_alloc_ex("Init", 4096, reaper_body, nullptr);
    kova_thread_set_priority(reaper, KovaThreadPriorityInit);
    kova_thread_start(reaper);
    KovaThread* thread = kova_thread_alloc_ex(g_run->thread_name, 5120, g_run->body, nullptr);
    kova_thread_set_priority(thread, static_cast<KovaThreadPriority>(16));
    kova_thread_start(thread);
    kova_run();
}

}  // namespace

sim::Outcome run_device(const DeviceRun& run, std::string& console) {
    g_run = &run;
    g_console = &console;
    sim::RunOptions options;
    options.max_time_us = run.max_time_us;
    sim::Outcome outcome = sim::run(boot, options);
    g_run = nullptr;
    g_console = nullptr;
    board::end_of_run(outcome);
    return outcome;
}

Storage* start_storage() {
    KovaThread* thread = kova_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    kova_thread_set_appid(thread, "storage");
    kova_thread_start(thread);
    return static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
}

std::vector<std::string> console_lines(const std::string& console) {
    static const std::regex colour("\x1b\\[[0-9;]*m");
    std::vector<std::string> lines;
    // Colours go first, because an escape sequence at the end of a line would shield the spaces
    // and carriage return before it from the trimming.
    std::istringstream in(std::regex_replace(console, colour, ""));
    for(std::string line; std::getline(in, line);) {
        while(!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

char line_level(const std::string& line) {
    size_t open = line.find(" [");
    // In "12 [E][Updater] text" the space is at index 2, so the letter is at 4; a null character
    // means that no level was found.
    return open != std::string::npos && open + 2 < line.size() ? line[open + 2] : '\0';
}

}  // namespace pkg
