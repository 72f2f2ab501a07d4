// The manifest's updater image on a card whose sectors refuse reads: an image that cannot be read
// is never taken for one whose checksum matches.
#include <hal/version.h>
#include <update_config.h>

#include <string>
#include <vector>

#include "../../stream/tests/formatted_card.h"

namespace {

using card_test::FormattedCard;

// Without "updater_stage_crc32" the expected checksum is 0, the checksum of no bytes at all.
UpdateConfigValidation load_on_card(std::string* console) {
    UpdateConfigValidation validation = UpdateConfigValidationOK;
    // Each call starts the system anew and loads through a new UpdateConfig, so the two loads in
    // the test share only the card. The result starts as OK, which no expectation here accepts, so
    // a run that never reaches the load cannot pass.
    const test::RunResult run = test::run_system([&] {
        FormattedCard::start();
        UpdateConfig* config = update_config_alloc();
        validation = update_config_load(config, "/ext/update/manifest.json");
        update_config_free(config);
    });
    test::expect_finished(run);
    *console = run.console;
    return validation;
}

TEST(UpdateConfigOnACard, AStageImageThatCannotBeReadFailsTheCheck) {
    // The first 25 characters mark where the image starts on the card. The 600 further bytes hold
    // no second copy of the marker.
    const std::string image = "updater image on the card" + std::string(600, 'i');
    FormattedCard card;
    test::expect_finished(test::run_system([&] {
        Storage* storage = FormattedCard::start();
        const std::string json =
            "{\"version\": 1, \"target\": " + std::to_string(kova_hal_version_get_hw_target()) +
            ", \"updater_stage\": \"updater.bin\"}";
        File* file = storage_file_alloc(storage);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/update"), FSE_OK);
        ASSERT_TRUE(storage_file_open(file, "/ext/update/manifest.json", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        ASSERT_EQ(storage_file_write(file, json.data(), json.size()), json.size());
        storage_file_close(file);
        ASSERT_TRUE(storage_file_open(file, "/ext/update/updater.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        ASSERT_EQ(storage_file_write(file, image.data(), image.size()), image.size());
        storage_file_free(file);
    }));
    const std::vector<int64_t> sectors = card.sectors_starting_with(image.substr(0, 25));
    // Exactly one match is needed, since the read error below is placed on that sector by number.
    ASSERT_EQ(sectors.size(), 1u);

    std::string console;
    EXPECT_EQ(load_on_card(&console), UpdateConfigValidationStageIntegrityError) << "the checksum differs";
    // The image stays as it was and only its first sector stops being readable. Were the failed
    // read ignored, a checksum of 0 over no bytes would equal the expected 0 and the load would
    // return OK.
    card.insert("read-error@" + std::to_string(sectors[0]));
    EXPECT_EQ(load_on_card(&console), UpdateConfigValidationStageIntegrityError) << console;
    // Both loads end in the same result, so only this log line shows that the second one failed on
    // reading and not on comparing.
    EXPECT_NE(console.find("Failed to read stage file /ext/update/updater.bin"), std::string::npos)
        << console;
}

}  // namespace
