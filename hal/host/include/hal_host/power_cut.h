#pragma once
// Power cut at a write: every write that reaches a medium of the board (a flash page erase, a
// flash program, a block written to the card image, a write to a file of a card folder) is
// counted, and power can be lost during the N-th one. The writing model asks `before_write`
// before its bytes reach the medium; for the cut write it writes only the share it is given and
// then calls `cut_now`, which ends the run.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace board::power {

enum class WriteKind { FlashErase, FlashProgram, CardBlock, FolderFile };
inline constexpr size_t kWriteKinds = 4;
// "flash erase", "flash program", "card block", "folder file".
const char* write_kind_name(WriteKind kind);

// Host side, before a run: the counts start at 0 and power is lost during write `index` (1 for
// the first write; 0 for none), when `share` (0 to 1) of its bytes have reached the medium.
void arm_write_cut(uint64_t index, double share);

// A write of `size` bytes of `kind` is about to reach the medium. Nothing: write it all. A
// number: the bytes (from the first) that reach it before power is lost; write them, then call
// `cut_now`.
std::optional<size_t> before_write(WriteKind kind, size_t size);
[[noreturn]] void cut_now();

// Called in host context at each write counted, the cut one included: its number (1 for the
// first), kind, virtual time and size. Kept across runs; null for none.
using WriteObserver = std::function<void(uint64_t index, WriteKind kind, uint64_t at_us, size_t size)>;
void set_write_observer(WriteObserver observer);

// Writes of `kind` counted in this run (the cut one included).
uint64_t writes(WriteKind kind);
uint64_t total_writes();

struct Cut {
    bool happened = false;
    uint64_t index = 0;
    WriteKind kind = WriteKind::FlashErase;
    uint64_t at_us = 0;  // virtual time of the cut
};
const Cut& write_cut();

}  // namespace board::power
