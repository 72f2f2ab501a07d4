#pragma once
// Board model state shared by the host implementation of the hardware abstraction.
#include <hal_host/board.h>

#include <array>
#include <cstdint>

namespace board::detail {

struct BackupDomain {
    bool lse_running = false;  // the RTC runs from the crystal: the domain has been set up
    std::array<uint32_t, kBackupRegisterCount> registers{};
    int64_t rtc_base_us = 0;        // calendar time (µs since 1970) at virtual time 0 of the run
    uint8_t rtc_weekday_shift = 0;  // weekday the clock counts minus the calendar's, modulo 7
};

// Read from the configured file on first use.
BackupDomain& backup_domain();
// Written to the file after every change.
void backup_domain_changed();
// Registers zero, RTC at its reset value, crystal off.
void backup_domain_reset();

// Virtual time inside a run, 0 outside.
uint64_t now_us();

// Called by modules before they change per-run state, so that the next run starts it afresh.
void track_run_state();

// The exception number the processor reports while an exception handler runs (0 in thread mode).
class ExceptionScope {
  public:
    explicit ExceptionScope(uint32_t exception_number);
    ~ExceptionScope();
    ExceptionScope(const ExceptionScope&) = delete;
    ExceptionScope& operator=(const ExceptionScope&) = delete;

  private:
    uint32_t saved_;
};

// Ends the run (or the process, outside a run) on misuse of the board's host interface.
[[noreturn]] void host_misuse(const char* what);

// Internal flash: image and controller back to power-up (the image is read again when first used);
// at the end of a run the image is written to its file.
void flash_reset();
void flash_end_of_run();
// Power lost at `at_us`: an operation still under way keeps only the part of its bytes that had
// elapsed (in order from its first byte), the rest as before it.
void flash_power_cut(uint64_t at_us);

// Per-run state of the modules, back to its reset value.
void interrupt_run_start();
void random_run_start();
void debug_run_start();
void console_run_start();

}  // namespace board::detail
