/*
 * Compares the file checksum functions with crc32_calc_buffer over the same bytes, with storage
 * running inside a simulated system. Tests write their files to a temporary card, make the storage
 * calls in a lambda given to test::run_in_system, and keep results in variables captured by
 * reference. Those results are compared after the run, once its outcome is known to be Finished,
 * since a run that broke off could leave them at their initial values.
 */
#include <gtest/gtest.h>
#include <kernel/sim.h>
#include <storage_fixture.h>
#include <system_run.h>
#include <toolbox/crc32.h>
#include <toolbox/crc32_file.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The scope object is destroyed only after f has returned, so the whole call runs inside it.
template <typename F>
auto sys(F&& f) {
    sim::SystemScope system;
    return f();
}

// `context` is the std::vector<int> that collects the percentages. HostScope is opened before
// push_back because growing the vector allocates, and the vector outlives the run.
void record_progress(uint8_t progress, void* context) {
    sim::HostScope host;
    static_cast<std::vector<int>*>(context)->push_back(progress);
}

// i * 7 alone repeats every 256 bytes, which would make all full 512-byte chunks alike. Adding i
// >> 8 sets them apart: bytes 0, 256 and 512 come out as 0, 1 and 2, so a chunk read twice or out
// of order shows in the checksum.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>(i * 7 + (i >> 8));
    return bytes;
}

TEST(Crc32File, ChecksumAndProgressPerFullChunk) {
    struct Case {
        size_t size;
        std::vector<int> progress;
    };
    // One report is expected per full 512-byte chunk, as a percentage rounded down; a shorter last
    // chunk reports nothing. So 513 bytes end at 512 * 100 / 513 = 99, 1000 bytes at 51, and files
    // under 512 bytes give no report.
    const Case cases[] = {
        {0, {}},     {1, {}},      {511, {}},         {512, {100}},
        {513, {99}}, {1000, {51}}, {1024, {50, 100}}, {1536, {33, 66, 100}},
    };
    storage_test::TempCard card;
    for (const auto& c : cases) card.write("ext/crc/" + std::to_string(c.size), pattern(c.size));

    struct Seen {
        uint32_t crc = 0;
        std::vector<int> progress;
        uint64_t position = 0;
    };
    std::vector<Seen> seen(std::size(cases));
    const auto result = test::run_in_system([&] {
        Storage* storage = storage_test::start_storage(card.path());
        for (size_t i = 0; i < std::size(cases); i++) {
            const std::string path = "/ext/crc/" + std::to_string(cases[i].size);
            File* file = sys([&] { return storage_file_alloc(storage); });
            ASSERT_TRUE(
                sys([&] { return storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING); }));
            // Starts from 0 whatever the position.
            sys([&] { return storage_file_seek(file, static_cast<uint32_t>(cases[i].size / 2), true); });
            seen[i].crc = sys([&] { return crc32_calc_file(file, record_progress, &seen[i].progress); });
            seen[i].position = sys([&] { return storage_file_tell(file); });
            sys([&] {
                storage_file_free(file);
                return 0;
            });
        }
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;

    for (size_t i = 0; i < std::size(cases); i++) {
        const std::string bytes = pattern(cases[i].size);
        EXPECT_EQ(seen[i].crc, crc32_calc_buffer(0, bytes.data(), bytes.size())) << "size " << cases[i].size;
        EXPECT_EQ(seen[i].progress, cases[i].progress) << "size " << cases[i].size;
        EXPECT_EQ(seen[i].position, cases[i].size) << "left at the end, size " << cases[i].size;
    }
}

// The prefix's checksum, at chunk boundaries, inside a chunk, and past the end of the file.
TEST(Crc32File, PrefixChecksum) {
    const size_t size = 1300;
    // The file is two full chunks and 276 bytes. 513 ends one byte into the second chunk, and 5000
    // lies past the end, where the prefix checksum must equal that of the whole file.
    const size_t prefixes[] = {0, 1, 511, 512, 513, 1024, 1299, 1300, 5000};
    storage_test::TempCard card;
    card.write("ext/p.bin", pattern(size));
    std::vector<uint32_t> whole(std::size(prefixes)), prefix(std::size(prefixes));
    bool read[std::size(prefixes)] = {};
    const auto result = test::run_in_system([&] {
        Storage* storage = storage_test::start_storage(card.path());
        sys([&] {
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/p.bin", FSAM_READ, FSOM_OPEN_EXISTING);
            // The file is not rewound between calls, so each call has to start from the first byte
            // by itself.
            for (size_t i = 0; i < std::size(prefixes); i++)
                read[i] = crc32_calc_file_prefix(file, nullptr, nullptr, prefixes[i], &whole[i], &prefix[i]);
            storage_file_free(file);
            return 0;
        });
    });
    ASSERT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
    const std::string bytes = pattern(size);
    for (size_t i = 0; i < std::size(prefixes); i++) {
        EXPECT_TRUE(read[i]) << "prefix " << prefixes[i];
        EXPECT_EQ(whole[i], crc32_calc_buffer(0, bytes.data(), size)) << "prefix " << prefixes[i];
        EXPECT_EQ(prefix[i], crc32_calc_buffer(0, bytes.data(), std::min(prefixes[i], size)))
            << "prefix " << prefixes[i];
    }
}

TEST(Crc32File, WithoutCallbackAndOnAClosedFile) {
    storage_test::TempCard card;
    card.write("ext/a.bin", "123456789");
    uint32_t crc = 0;
    const auto ok = test::run_in_system([&] {
        Storage* storage = storage_test::start_storage(card.path());
        sys([&] {
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/a.bin", FSAM_READ, FSOM_OPEN_EXISTING);
            crc = crc32_calc_file(file, nullptr, nullptr);
            storage_file_free(file);
            return 0;
        });
    });
    ASSERT_EQ(ok.outcome.kind, sim::OutcomeKind::Finished) << ok.outcome.message;
    // The standard CRC-32 check value for the nine digits "123456789".
    EXPECT_EQ(crc, 0xCBF43926u);

    const auto closed = test::run_in_system([&] {
        Storage* storage = storage_test::start_storage(card.path());
        // The file is allocated but not opened; the checksum call must stop the run on a
        // kova_check instead of returning a value.
        sys([&] { return crc32_calc_file(storage_file_alloc(storage), nullptr, nullptr); });
    });
    EXPECT_TRUE(test::crashed_with(closed, "kova_check failed")) << closed.outcome.message;
}

}  // namespace
