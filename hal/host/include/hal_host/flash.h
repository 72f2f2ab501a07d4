#pragma once
// Host side of the internal flash model: a 4 MiB image kept in the file board::Config::flash_path
// (read when first used after configure/reset, erased when the file is missing, written back by
// end_of_run), the flash-size and option registers, a log of what the controller did, and faults.
//
// Modelled durations (virtual time, close to the STM32U5 datasheet's typical figures): page erase
// 1.5 ms, one 128-byte burst 758 us, one 16-byte quad-word 118 us, option-byte programming 5 ms.
// A full page (erase and 64 bursts) takes about 50 ms.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace board::flash {

inline constexpr size_t kImageSize = 4u << 20;
inline constexpr uint64_t kEraseUs = 1500;
inline constexpr uint64_t kBurstUs = 758;
inline constexpr uint64_t kQuadWordUs = 118;
inline constexpr uint64_t kOptionProgramUs = 5000;

// The whole image (host context). Valid until the next configure/reset.
std::span<uint8_t> image();

// Flash-size register in KiB (4096 after configure/reset).
void set_size_register(uint16_t kib);
// Option register bit 28 (clear after configure/reset).
void set_option_bit28(bool set);
bool option_bit28();

// What the controller did since configure/reset or clear_operations().
enum class Operation { Erase, Burst, QuadWord, OptionProgram };
struct Record {
    Operation operation;
    uint32_t address;           // first byte written; Erase: page start
    uint8_t bank;               // Erase: 1 or 2
    uint8_t index;              // Erase: page index within the bank
    std::vector<uint8_t> data;  // Burst, QuadWord: the bytes written
};
const std::vector<Record>& operations();
void clear_operations();

// Faults of the controller, each armed for the next operation of its kind and then spent.
enum class Fault {
    BusyBefore,  // busy flag stuck before the operation starts
    WdwBefore,   // write-buffer-wait flag stuck before the operation starts
    Hang,        // busy flag never clears once the operation started
    WdwStuck,    // the write buffer never drains: the operation does not start
    Error,       // an error flag at the end of the operation
};
void arm_fault(Operation operation, Fault fault);

}  // namespace board::flash
