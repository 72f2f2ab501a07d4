#pragma once
// Host side of the board model behind the hardware abstraction: its configuration, the backup
// domain (NVM words and RTC) kept in a file across runs, the console port, the wireless module's
// control lines, interrupt sources and processor faults.
#include <hal/interrupt.h>
#include <hal/nvm.h>
#include <kernel/sim.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace board {

inline constexpr uint64_t kDefaultSeed = 0x4f7276616e746121ull;

struct Config {
    std::string nvm_path;          // backup-domain file kept across runs; empty: kept in memory only
    std::string flash_path;        // 4 MiB internal flash image (hal_host/flash.h); empty: in memory only
    uint64_t seed = kDefaultSeed;  // hardware random generator, restarted with it at every run
    std::string sd_dir;            // card folder: DIR/bkp and DIR/ext are its two storages
    uint64_t sd_backup_size = 256ull << 20;  // total space DIR/bkp reports; 0: its host file system's
};

// Powers up a board with `config` (host side, outside a run). The backup domain is read from
// config.nvm_path on first use; a missing or unreadable file gives a fresh domain.
void configure(const Config& config);
const Config& config();

// Power cycle with the current configuration: the backup domain is read again from its file (a
// fresh domain without one). Console sink and pin observer are kept.
void reset();

// Host side, after a run ended: the RTC keeps counting the virtual time the run took, the backup
// domain is written to its file and the console is flushed. State of the system's run (interrupt
// table, random generator, debug port) starts afresh by itself at every run.
void end_of_run(const sim::Outcome& outcome);

// Host side, after a run ended by the time limit, before end_of_run: power was lost at virtual
// time `at_us`. A flash erase or program under way is left partly done (the fraction of its time
// that elapsed, from its first byte); the backup domain and the card are already as they were.
void power_cut(uint64_t at_us);

// Console port USART6: receives the bytes the device sends on it. Default: standard output,
// unchanged (flushed at the end of a run). Called in host context.
using ConsoleSink = std::function<void(const uint8_t* data, size_t size)>;
extern ConsoleSink console_sink;

// Backup domain: 32 registers of the tamper block. The RTC marker is in the first one, the NVM area
// (NvmData, one word per register) follows. Host writes model what an earlier firmware left
// behind, so they also mark the domain as set up (RTC running from the crystal). Each change is
// written to the file at once.
inline constexpr size_t kBackupRegisterCount = 32;
inline constexpr size_t kRtcMarkerRegister = 0;
inline constexpr size_t kNvmFirstRegister = 1;
uint32_t backup_register(size_t index);
void set_backup_register(size_t index, uint32_t value);
// A damaged or fresh NVM area is reset first.
void set_nvm_flag(KovaHalNvmFlag flag, bool value);
void set_boot_mode(KovaHalNvmBootMode mode);

// Debugger access in the stop and standby modes (chosen by the NVM start-up from the debug flag).
bool debug_port_enabled();

// The wireless module's reset and SWO lines as the microcontroller drives them. The observer is
// called in host context at every change, at the change's virtual time (sim::now_us()).
enum class WirelessPin { Reset, Swo };
enum class PinState { Released, Low, High };  // Released: analog, not driven
using WirelessPinObserver = std::function<void(WirelessPin pin, PinState state)>;
extern WirelessPinObserver wireless_pin_observer;

// Fires interrupt source `id` through the system's handler table. Must run in interrupt context,
// i.e. inside a device event (sim::schedule_at / schedule_in). While the handler runs the exception
// number is the source's line + 16. A source without handler is a fatal check of the system.
void raise_interrupt(KovaHalInterruptId id);

// Processor faults. `status` carries configurable-fault-status bits (below), `address` the fault
// address register of a memory-management or bus fault, taken as valid when its valid bit is set.
// The fault handler prints its report and crashes the run in interrupt context with the fault's
// exception number. Called by system code in a task (the fault is taken at once) or in interrupt
// context; never returns.
enum class Fault { Hard, MemManage, Bus, Usage, Fpu };
namespace cfsr {
// Memory-management fault status
inline constexpr uint32_t kIAccViol = 1u << 0;
inline constexpr uint32_t kDAccViol = 1u << 1;
inline constexpr uint32_t kMUnstkErr = 1u << 3;
inline constexpr uint32_t kMStkErr = 1u << 4;
inline constexpr uint32_t kMLspErr = 1u << 5;
inline constexpr uint32_t kMmarValid = 1u << 7;
// Bus fault status
inline constexpr uint32_t kIBusErr = 1u << 8;
inline constexpr uint32_t kPreciseErr = 1u << 9;
inline constexpr uint32_t kImpreciseErr = 1u << 10;
inline constexpr uint32_t kUnstkErr = 1u << 11;
inline constexpr uint32_t kStkErr = 1u << 12;
inline constexpr uint32_t kLspErr = 1u << 13;
inline constexpr uint32_t kBfarValid = 1u << 15;
// Usage fault status
inline constexpr uint32_t kUndefInstr = 1u << 16;
inline constexpr uint32_t kInvState = 1u << 17;
inline constexpr uint32_t kInvPc = 1u << 18;
inline constexpr uint32_t kNoCp = 1u << 19;
inline constexpr uint32_t kStkOf = 1u << 20;
inline constexpr uint32_t kUnaligned = 1u << 24;
inline constexpr uint32_t kDivByZero = 1u << 25;
}  // namespace cfsr
[[noreturn]] void simulate_fault(Fault fault, uint32_t status = 0, uint32_t address = 0);

// The update's outcome as the updater's screens show it, reported by the system with the status
// text. A failure ends the run (Finished): the device would only sit on its failure screen. Kept
// until the next run starts.
struct UpdateResult {
    bool reported = false;
    bool succeeded = false;
    std::string status;
};
void report_update_result(bool succeeded, const char* status);
const UpdateResult& update_result();

}  // namespace board
