// Write counting and the power cut at a write.
#include <hal_host/power_cut.h>

#include <kernel/sim.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace board::power {

namespace {

// Numbers the writes reported since the cut was armed and, at the armed number, records the cut
// and returns how many bytes of that write to keep. An empty result means that no cut falls on
// this write.
uint64_t cut_index = 0;
double cut_share = 0.5;
std::array<uint64_t, kWriteKinds> counts{};
uint64_t total = 0;
Cut cut;
WriteObserver observer;

}  // namespace

const char* write_kind_name(WriteKind kind) {
    switch (kind) {
        case WriteKind::FlashErase:
            return "flash erase";
        case WriteKind::FlashProgram:
            return "flash program";
        case WriteKind::CardBlock:
            return "card block";
        case WriteKind::FolderFile:
            return "folder file";
    }
    return "write";
}

void arm_write_cut(uint64_t index, double share) {
    cut_index = index;
    cut_share = std::clamp(share, 0.0, 1.0);
    counts = {};
    total = 0;
    cut = Cut{};
}

std::optional<size_t> before_write(WriteKind kind, size_t size) {
    counts[size_t(kind)]++;
    total++;
    if (observer) {
        sim::HostScope host;
        observer(total, kind, sim::now_us(), size);
    }
    // Numbering starts at 1 after arming, so an armed index of 0 cuts nothing.
    if (cut.happened || cut_index == 0 || total != cut_index) return std::nullopt;
    cut.happened = true;
    cut.index = total;
    cut.kind = kind;
    cut.at_us = sim::now_us();
    // Rounded down and capped at the write's size: with a share of 0.5, 512 bytes give 256 and 5
    // bytes give 2.
    return std::min(size, size_t(std::floor(double(size) * cut_share)));
}

void cut_now() {
    sim::end_run(sim::OutcomeKind::Finished, "power cut");
}

void set_write_observer(WriteObserver write_observer) {
    observer = std::move(write_observer);
}

uint64_t writes(WriteKind kind) {
    return counts[size_t(kind)];
}

uint64_t total_writes() {
    return total;
}

const Cut& write_cut() {
    return cut;
}

}  // namespace board::power
