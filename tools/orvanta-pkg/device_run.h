#pragma once
// Runs the device's own code for a command: a simulated run with the runtime up, the storage service
// available and the console captured.
#include <core/kova.h>
#include <kernel/sim.h>
#include <storage/storage.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pkg {

struct DeviceRun {
    const char* thread_name;    // the command's thread, with the update worker's stack and priority
    KovaThreadCallback body;    // ends the run with sim::end_run
    bool debug_log = false;     // log level Debug instead of the default
    bool sd_host = false;       // bring up the SD/MMC host before the threads start
    uint64_t max_time_us = 3600ull * 1000 * 1000;
};

// Boots the runtime on the board as configured, runs `run.body` and returns the run's outcome, the
// console in `console`.
sim::Outcome run_device(const DeviceRun& run, std::string& console);

// Starts the storage service as the service table does and opens its record (from the body).
Storage* start_storage();

// Console lines without colours and line ends.
std::vector<std::string> console_lines(const std::string& console);
// "12 [E][Updater] text" -> level letter 'E'.
char line_level(const std::string& line);

}  // namespace pkg
