// Streams and file checksums over a card that leaves the slot while a file is open: every failed
// seek and read is a returned failure, never a fatal check.
#include <kernel/sim.h>
#include <stream/buffered_file_stream.h>
#include <stream/file_stream.h>
#include <toolbox/crc32_file.h>

#include <functional>
#include <string>

#include "formatted_card.h"

namespace {

using card_test::FormattedCard;

// One line feed near the start, then several sectors without one: a backward search from the end
// has to read (and seek to) sectors that are no longer in any cache once the card is gone.
const std::string kContent = "first\n" + std::string(6000, 'x');

// Each case opens the file, moves to its end, loses the card and then needs the card again.
TEST(PulledCard, SearchesAndChecksumsFailWithoutAFatalCheck) {
    FormattedCard card;
    test::expect_finished(test::run_system([] {
        File* file = storage_file_alloc(FormattedCard::start());
        ASSERT_TRUE(storage_file_open(file, "/ext/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        ASSERT_EQ(storage_file_write(file, kContent.data(), kContent.size()), kContent.size());
        storage_file_free(file);
    }));

    auto pull = [&] {
        sim::HostScope host;
        card.pull();
    };
    // Runs `after_pull` on a stream of `buffered` kind standing at the end of the file.
    auto stream_case = [&](bool buffered, const std::function<bool(Stream*)>& after_pull) {
        bool result = true;
        test::expect_finished(test::run_system([&] {
            Storage* storage = FormattedCard::start();
            Stream* stream = buffered ? buffered_file_stream_alloc(storage) : file_stream_alloc(storage);
            ASSERT_TRUE(buffered
                            ? buffered_file_stream_open(stream, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING)
                            : file_stream_open(stream, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING));
            ASSERT_TRUE(stream_seek(stream, 0, StreamOffsetFromEnd));
            pull();
            result = after_pull(stream);
            stream_free(stream);
        }));
        card.insert();
        return result;
    };
    for (bool buffered : {false, true}) {
        const char* kind = buffered ? "buffered stream" : "file stream";
        EXPECT_FALSE(stream_case(buffered, [](Stream* s) {
            return stream_seek_to_char(s, '\n', StreamDirectionBackward);
        })) << kind;
    }

    bool checksummed = true;
    test::expect_finished(test::run_system([&] {
        File* file = storage_file_alloc(FormattedCard::start());
        ASSERT_TRUE(storage_file_open(file, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(storage_file_seek(file, 1000, true));
        pull();
        // The read needs the next sector: the file's handle now carries the card's error.
        char bytes[600];
        EXPECT_LT(storage_file_read(file, bytes, sizeof(bytes)), sizeof(bytes));
        uint32_t crc = 0, prefix = 0;
        checksummed = crc32_calc_file_prefix(file, nullptr, nullptr, 0, &crc, &prefix);
        crc32_calc_file(file, nullptr, nullptr);
        storage_file_free(file);
    }));
    EXPECT_FALSE(checksummed);
}

}  // namespace
