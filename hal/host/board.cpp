// Board model: configuration, backup-domain file, per-run reset.
#include "../common/serial_control_i.h"
#include "board_state.h"

#include <kernel/sim.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace board {

namespace {

// Holds the board state that outlives a simulated run: the backup registers, the oscillator flag
// and the clock's base time. The domain is loaded on first access from the configured file, or set
// to reset values, and each register write saves it again. Clock time is the base plus the
// simulated time, so the end of a run adds the elapsed time to the base. Configuring or resetting
// drops the copy in memory, and the next access loads it anew.
Config current_config;
detail::BackupDomain domain;
bool domain_loaded = false;

// Backup-domain file: tag, format, then the fields little-endian.
constexpr char kFileTag[8] = {'O', 'R', 'V', 'B', 'K', 'P', 'D', 'M'};
constexpr uint32_t kFileFormat = 1;
// Comes to 28 bytes plus 4 for each register; it must match what write_file puts, field by field.
constexpr size_t kFileSize = sizeof(kFileTag) + 4 + 4 + 8 + 4 + 4 * kBackupRegisterCount;

// Calendar time of the RTC's reset value, 2000-01-01 00:00:00, and its weekday shift (the reset
// value says Monday, the date was a Saturday).
constexpr int64_t kRtcResetSeconds = 946684800;
constexpr uint8_t kRtcResetWeekdayShift = 2;

// Advances the caller's pointer, so the order of the calls is the file layout; read_file must get
// the fields in the same order.
void put32(uint8_t*& p, uint32_t v) {
    for (int i = 0; i < 4; i++) *p++ = uint8_t(v >> (8 * i));
}
void put64(uint8_t*& p, uint64_t v) {
    for (int i = 0; i < 8; i++) *p++ = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t*& p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(*p++) << (8 * i);
    return v;
}
uint64_t get64(const uint8_t*& p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= uint64_t(*p++) << (8 * i);
    return v;
}

void fresh_domain() {
    domain = {};
    detail::backup_domain_reset();
}

bool read_file(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    // The spare byte makes a file that is too long read as a wrong size.
    uint8_t bytes[kFileSize + 1];
    size_t size = std::fread(bytes, 1, sizeof(bytes), file);
    std::fclose(file);
    const uint8_t* p = bytes + sizeof(kFileTag);
    // The order matters: the format is read only once size and tag match, and reading it moves p
    // on to the first field.
    if (size != kFileSize || std::memcmp(bytes, kFileTag, sizeof(kFileTag)) != 0 || get32(p) != kFileFormat) {
        std::fprintf(stderr, "board: %s is not a backup-domain file; starting with a fresh one\n",
                     path.c_str());
        return false;
    }
    domain.lse_running = get32(p) != 0;
    domain.rtc_base_us = int64_t(get64(p));
    // Keeps the shift within 0 to 6 whatever the file holds.
    domain.rtc_weekday_shift = uint8_t(get32(p) % 7);
    for (auto& reg : domain.registers) reg = get32(p);
    return true;
}

void write_file() {
    // Without a path the domain lives in memory only.
    if (current_config.nvm_path.empty()) return;
    uint8_t bytes[kFileSize];
    uint8_t* p = bytes;
    std::memcpy(p, kFileTag, sizeof(kFileTag));
    p += sizeof(kFileTag);
    put32(p, kFileFormat);
    put32(p, domain.lse_running ? 1 : 0);
    put64(p, uint64_t(domain.rtc_base_us));
    put32(p, domain.rtc_weekday_shift);
    for (uint32_t reg : domain.registers) put32(p, reg);

    // Replace the file as a whole, so that an interrupted write never leaves half a domain.
    const std::string temp = current_config.nvm_path + ".tmp";
    FILE* file = std::fopen(temp.c_str(), "wb");
    bool ok = file && std::fwrite(bytes, 1, sizeof(bytes), file) == sizeof(bytes);
    // Closing flushes buffered data and can fail too; fclose stands first so that it runs even
    // after a failed write.
    if (file) ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), current_config.nvm_path.c_str()) != 0) {
        std::fprintf(stderr, "board: cannot write %s\n", current_config.nvm_path.c_str());
        std::remove(temp.c_str());
    }
}

void check_register_index(size_t index) {
    if (index >= kBackupRegisterCount) {
        std::fprintf(stderr, "board: no backup register %zu\n", index);
        std::abort();
    }
}

void run_start() {
    detail::interrupt_run_start();
    detail::random_run_start();
    detail::debug_run_start();
    detail::console_run_start();
    // Runs restart within one process, and the service's init insists on a null pointer.
    kova_hal_serial_control_forget();
}

}  // namespace

namespace detail {

BackupDomain& backup_domain() {
    if (!domain_loaded) {
        sim::HostScope host;
        domain_loaded = true;
        domain = {};
        // A missing or rejected file gives reset values, which are not written back until
        // something changes or a run ends.
        if (current_config.nvm_path.empty() || !read_file(current_config.nvm_path)) fresh_domain();
    }
    return domain;
}

void backup_domain_changed() {
    sim::HostScope host;
    write_file();
}

void backup_domain_reset() {
    domain.lse_running = false;
    domain.registers.fill(0);
    // Chosen so that base plus current time is the reset date: a reset 5 s into a run stores
    // 5,000,000 less than the date's microseconds.
    domain.rtc_base_us = kRtcResetSeconds * 1000000 - int64_t(now_us());
    domain.rtc_weekday_shift = kRtcResetWeekdayShift;
}

uint64_t now_us() {
    // Outside a run there is no simulated time, so the base alone is the clock.
    return sim::in_run() ? sim::now_us() : 0;
}

void track_run_state() {
    // The hook must be added once per process, however often this is called; a second one would
    // repeat the run-start work.
    static std::once_flag once;
    std::call_once(once, [] {
        sim::HostScope host;
        sim::add_run_start_hook(run_start);
    });
}

}  // namespace detail

void configure(const Config& config) {
    current_config = config;
    // Makes the next access read from the new path, not keep the domain of the old one.
    reset();
}

const Config& config() {
    return current_config;
}

void reset() {
    domain_loaded = false;
    domain = {};
    detail::flash_reset();
}

void end_of_run(const sim::Outcome& outcome) {
    detail::BackupDomain& d = detail::backup_domain();
    // A run of 3 s moves the base on by 3,000,000, so the next run continues from there.
    d.rtc_base_us += int64_t(outcome.time_us);
    write_file();
    detail::flash_end_of_run();
    std::fflush(stdout);
}

void power_cut(uint64_t at_us) {
    detail::flash_power_cut(at_us);
}

uint32_t backup_register(size_t index) {
    check_register_index(index);
    return detail::backup_domain().registers[index];
}

void set_backup_register(size_t index, uint32_t value) {
    check_register_index(index);
    detail::BackupDomain& d = detail::backup_domain();
    // Writing any register also marks the oscillator as running, and both are saved together
    // below.
    d.lse_running = true;
    d.registers[index] = value;
    detail::backup_domain_changed();
}

}  // namespace board
