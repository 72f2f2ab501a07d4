#pragma once
// Host side of the DFU file tests: a DfuSe writer that can also produce damaged files, and a run
// that opens a file on a temporary card and walks it with recording callbacks.
#include <dfu_file.h>
#include <storage_fixture.h>
#include <system_run.h>
#include <toolbox/crc32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace dfu_test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kBase = 0x08000000;
inline constexpr uint32_t kPage = 8192;
inline constexpr DfuValidationParams kIdentity = {.vendor = 0x0483, .product = 0xDF11, .device = 0xFFFF};

struct Element {
    uint32_t address;
    Bytes data;
    uint32_t declared_size = UINT32_MAX;  // size written in the header; UINT32_MAX: data.size()
};
struct Target {
    std::vector<Element> elements;
    uint32_t declared_elements = UINT32_MAX;  // UINT32_MAX: elements.size()
};

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
inline void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// Writes a new suffix CRC (the CRC register over everything before it, not inverted).
inline void reseal(Bytes& file) {
    set32(file, file.size() - 4, ~crc32_calc_buffer(0, file.data(), file.size() - 4));
}

// Prefix, targets, suffix with `identity`; image size and CRC correct.
inline Bytes build(const std::vector<Target>& targets, const DfuValidationParams& identity = kIdentity,
                   int announced_targets = -1) {
    Bytes file = {'D',
                  'f',
                  'u',
                  'S',
                  'e',
                  1,
                  0,
                  0,
                  0,
                  0,
                  uint8_t(announced_targets < 0 ? targets.size() : size_t(announced_targets))};
    for (const Target& target : targets) {
        Bytes prefix(274, 0);
        std::memcpy(prefix.data(), "Target", 6);
        std::memcpy(prefix.data() + 11, "ST...", 5);
        size_t size = 0;
        for (const Element& e : target.elements) size += 8 + e.data.size();
        set32(prefix, 266, uint32_t(size));
        set32(prefix, 270,
              target.declared_elements == UINT32_MAX ? uint32_t(target.elements.size())
                                                     : target.declared_elements);
        file.insert(file.end(), prefix.begin(), prefix.end());
        for (const Element& e : target.elements) {
            put32(file, e.address);
            put32(file, e.declared_size == UINT32_MAX ? uint32_t(e.data.size()) : e.declared_size);
            file.insert(file.end(), e.data.begin(), e.data.end());
        }
    }
    set32(file, 6, uint32_t(file.size()));
    put16(file, identity.device);
    put16(file, identity.product);
    put16(file, identity.vendor);
    put16(file, 0x011A);
    file.insert(file.end(), {'U', 'F', 'D', 16});
    put32(file, 0);
    reseal(file);
    return file;
}

inline Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(seed + i * 13 + (i >> 8));
    return bytes;
}

// What the walk handed on.
struct Block {
    uint8_t page;
    Bytes data;
    bool operator==(const Block&) const = default;
};
struct Recorder {
    std::vector<Block> blocks;
    std::vector<int> progress;
    size_t accept_blocks = SIZE_MAX;  // task_cb answers false once this many were taken
    size_t address_limit = SIZE_MAX;  // address_cb: true below it
};
inline Recorder* recorder = nullptr;

inline bool record_block(uint8_t page, const uint8_t* block, uint16_t length) {
    sim::HostScope host;
    if (recorder->blocks.size() >= recorder->accept_blocks) return false;
    recorder->blocks.push_back({page, Bytes(block, block + length)});
    return true;
}
inline void record_progress(uint8_t percent, void*) {
    sim::HostScope host;
    recorder->progress.push_back(percent);
}
inline bool below_limit(size_t address) {
    return address < recorder->address_limit;
}

// Writes `file` to a fresh card as /ext/fw.dfu and runs `body` (system scope) with it opened for
// reading. Returns the run's result (console included).
inline test::RunResult with_dfu_file(const Bytes& file, const std::function<void(File*)>& body) {
    storage_test::TempCard card;
    card.write("ext/fw.dfu", std::string(file.begin(), file.end()));
    return test::run_in_system([&] {
        Storage* storage = storage_test::start_storage(card.path());
        sim::SystemScope system;
        File* dfuf = storage_file_alloc(storage);
        const bool opened = storage_file_open(dfuf, "/ext/fw.dfu", FSAM_READ, FSOM_OPEN_EXISTING);
        {
            sim::HostScope host;
            EXPECT_TRUE(opened);
        }
        if (opened) body(dfuf);
        storage_file_free(dfuf);
    });
}

// The three calls in the order the updater makes them, with the recorder's callbacks.
struct Outcome {
    bool crc = false;
    uint8_t targets = 0;
    bool walked = false;
    Recorder recorded;
    std::string console;
};
inline Outcome check_and_walk(const Bytes& file, Recorder setup = {}, bool with_address_cb = true,
                              const DfuValidationParams& identity = kIdentity) {
    Outcome outcome;
    outcome.recorded = setup;
    recorder = &outcome.recorded;
    auto run = with_dfu_file(file, [&](File* dfuf) {
        const DfuUpdateTask task = {
            .task_cb = record_block,
            .progress_cb = record_progress,
            .address_cb = with_address_cb ? below_limit : nullptr,
            .context = nullptr,
        };
        outcome.crc = dfu_file_validate_crc(dfuf, nullptr, nullptr);
        outcome.targets = dfu_file_validate_headers(dfuf, &identity);
        if (outcome.targets) outcome.walked = dfu_file_process_targets(&task, dfuf, outcome.targets);
    });
    EXPECT_EQ(run.outcome.kind, sim::OutcomeKind::Finished) << run.outcome.message << "\n" << run.console;
    outcome.console = run.console;
    recorder = nullptr;
    return outcome;
}

// The blocks a correct walk hands on for `element`.
inline std::vector<Block> expected_blocks(const Element& element) {
    std::vector<Block> blocks;
    for (size_t offset = 0; offset < element.data.size(); offset += kPage) {
        const size_t count = std::min<size_t>(kPage, element.data.size() - offset);
        blocks.push_back({uint8_t((element.address - kBase + offset) / kPage),
                          Bytes(element.data.begin() + offset, element.data.begin() + offset + count)});
    }
    return blocks;
}

}  // namespace dfu_test
