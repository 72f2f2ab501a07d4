// Extraction onto a card whose sectors refuse writes: what the file system only writes back when a
// file is closed must fail the extraction too.
#include <resource_pack.h>

#include "../../stream/tests/formatted_card.h"
#include "tar_test_util.h"

namespace {

using card_test::FormattedCard;
using tar_test::ArchiveBuilder;

// Extracts /ext/a.tar to /ext/out on the card in the slot; the extraction's result.
bool extract_on_card(std::string* console) {
    bool result = false;
    const test::RunResult run = test::run_system([&] {
        TarArchive* tar = tar_archive_alloc(FormattedCard::start());
        // Compressed: the whole archive is read at once, so after the last file only the card's
        // answer to the close can tell the outcome.
        if (tar_archive_open(tar, "/ext/a.tar", TarOpenModeReadHeatshrink)) {
            result = tar_archive_unpack_to(tar, "/ext/out", nullptr);
        }
        tar_archive_free(tar);
    });
    test::expect_finished(run);
    *console = run.console;
    return result;
}

TEST(TarArchiveOnACard, AFileWhoseDataCannotBeWrittenBackFailsTheExtraction) {
    // Smaller than a sector: the data reaches the card only when the file is closed.
    const std::string data = "small extracted file\n";
    FormattedCard card;
    const std::string tar = ArchiveBuilder().dir("out/").file("small.txt", data).finish();
    std::vector<uint8_t> archive;
    std::string error;
    ASSERT_TRUE(
        resource_pack::compress_archive(std::vector<uint8_t>(tar.begin(), tar.end()), 8, 4, &archive, &error))
        << error;
    test::expect_finished(test::run_system([&] {
        File* file = storage_file_alloc(FormattedCard::start());
        ASSERT_TRUE(storage_file_open(file, "/ext/a.tar", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        ASSERT_EQ(storage_file_write(file, archive.data(), archive.size()), archive.size());
        storage_file_free(file);
    }));

    std::string console;
    ASSERT_TRUE(extract_on_card(&console)) << console;
    const std::vector<int64_t> extracted = card.sectors_starting_with(data);
    ASSERT_EQ(extracted.size(), 1u);
    const int64_t data_sector = extracted[0];

    // Extracted again (the file is truncated and rewritten in place) with that sector refusing writes.
    card.insert("write-error@" + std::to_string(data_sector));
    EXPECT_FALSE(extract_on_card(&console)) << console;
    EXPECT_NE(console.find("Closing '/ext/out/small.txt' failed"), std::string::npos) << console;
}

}  // namespace
