#pragma once
// SDMMC1 host peripheral (host build): clock and bus configuration, the command path, the data
// path with its internal DMA, status flags and the interrupt line. Commands and data take the
// time their bits need on the bus; the card is the board's SdCardPeer.
#include <cstddef>
#include <cstdint>

namespace sdmmc_peripheral {

// Status flags (as in the host's status register).
inline constexpr uint32_t kFlagCmdCrcFail = 1u << 0;
inline constexpr uint32_t kFlagDataCrcFail = 1u << 1;
inline constexpr uint32_t kFlagCmdTimeout = 1u << 2;
inline constexpr uint32_t kFlagDataTimeout = 1u << 3;
inline constexpr uint32_t kFlagTxUnderrun = 1u << 4;
inline constexpr uint32_t kFlagRxOverrun = 1u << 5;
inline constexpr uint32_t kFlagCmdRespEnd = 1u << 6;
inline constexpr uint32_t kFlagCmdSent = 1u << 7;
inline constexpr uint32_t kFlagDataEnd = 1u << 8;
inline constexpr uint32_t kDataFlags =
    kFlagDataCrcFail | kFlagDataTimeout | kFlagTxUnderrun | kFlagRxOverrun | kFlagDataEnd;
inline constexpr uint32_t kStaticFlags = 0x3FFu;

enum class Response { None, Short, ShortNoCrc, Long };
enum class Direction { ToHost, ToCard };

// Pins and the kernel clock of the host.
void enable();
uint32_t kernel_clock_hz();
// Bus clock = kernel clock / (2 × divider), the kernel clock itself for divider 0.
void configure(uint32_t divider, uint8_t bus_width, bool power_save, bool hardware_flow_control);
// Powers the card's bus on and waits 74 card clock cycles.
void power_on();

// Sends a command and waits for its response (or the response time-out). Returns the command
// flags: kFlagCmdRespEnd / kFlagCmdSent on success, kFlagCmdTimeout or kFlagCmdCrcFail.
// A data path armed by configure_data starts moving blocks when the response has come.
uint32_t send_command(uint8_t index, uint32_t argument, Response response, uint32_t words[4]);

// Arms the data path: `length` bytes in blocks of `block_size`, the DMA on `buffer`, a data
// time-out in bus clock cycles.
void configure_data(Direction direction, uint8_t* buffer, uint32_t length, uint32_t block_size,
                    uint32_t timeout_cycles);
// Stops the DMA and the data path; blocks not yet moved never move.
void clear_data_path();

uint32_t flags();
void clear_flags(uint32_t flags);
// Flags that raise the interrupt line while set.
void set_interrupt_mask(uint32_t mask);
uint32_t interrupt_mask();

}  // namespace sdmmc_peripheral
