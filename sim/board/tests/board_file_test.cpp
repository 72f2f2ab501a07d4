// The --board file as orvanta-sim reads it: the power sections and the "usb" section.
#include "board_file.h"

#include <usb_section.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// Feeds board descriptions to the section parsers and checks what is accepted, which error text
// comes back and what lands in the config. SetUp empties the registry, then registers the power
// sections and a usb section that write into the fixture's own members. The tests go through parse
// with strings, or through load with files in a temporary directory. TearDown empties the registry
// again, because the registered parsers refer to the fixture and must not outlive it.
class BoardFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::board::clear_sections();
        sim::board::register_power_sections(config_);
        sim::board::register_section("usb", [this](const cJSON* value, std::string& error) {
            if (usbc::parse_usb_section(value, timeline_, error)) return true;
            // The message from parse_usb_section already starts with "usb", and parse puts the
            // section key in front as well. Dropping three letters leaves "[0].plug: ...", which
            // comes out as "usb[0].plug: ...".
            error.erase(0, 3);  // the board file names the section
            return false;
        });
        // The process id keeps test processes that run side by side out of each other's files.
        dir_ = std::filesystem::temp_directory_path() / ("board-file-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        sim::board::clear_sections();
        std::filesystem::remove_all(dir_);
    }

    charger::Config config_;
    std::vector<usbc::Step> timeline_;
    std::filesystem::path dir_;
};

// Byte positions count from 0: {"battery": {}} is 15 bytes long, so an x right behind it is
// reported at 15, while a space there is skipped and the next object is reported at 16. An
// embedded zero byte counts as text too, hence the string built with an explicit length of 17.
// 4294967296 is 2^32, one more than 32 bits hold.
TEST_F(BoardFileTest, TakesTheWholeTextOrRefusesItNamingWhy) {
    const struct {
        std::string text;
        const char* error;  // null: accepted
    } cases[] = {
        {R"({"battery": {"voltage_mv": 3600}})", nullptr},
        {"  {\"battery\": {}} \r\n\t ", nullptr},
        {R"({"usb": [{"at": 0, "plug": "cc1", "faults": ["reject@2", "hard-reset@1-3"]}]})", nullptr},
        // Text after the object.
        {R"({"battery": {}} {"charger": {"present": false}})",
         "not valid JSON (text after the end at byte 16)"},
        {R"({"battery": {}}x)", "not valid JSON (text after the end at byte 15)"},
        {std::string("{\"battery\": {}}\0{", 17), "not valid JSON (text after the end at byte 15)"},
        {R"({"battery": )", "not valid JSON"},
        // Refused transfers, all or those to one register.
        {R"({"charger": {"i2c_faults": [{"at_ms": 2100, "count": 1, "register": 6}]}})", nullptr},
        {R"({"charger": {"i2c_faults": [{"at_ms": 5, "register": 6, "hold_ms": 10}]}})",
         "charger.i2c_faults[0].register: needs a count"},
        {R"({"charger": {"i2c_faults": [{"at_ms": 5, "register": 73, "count": 1}]}})",
         "charger.i2c_faults[0].register: expected a whole number from 0 to 72"},
        // A list section's field is named as the list's element.
        {R"({"usb": [{"at": 0, "plug": "cc3"}]})", "usb[0].plug: must be"},
        // Fault numbers are plain digits.
        {R"({"usb": [{"at": 0, "plug": "cc1", "faults": ["reject@+1"]}]})",
         "usb[0].faults[0]: \"reject@+1\" has a bad count"},
        {R"({"usb": [{"at": 0, "plug": "cc1", "faults": ["reject@ 2"]}]})",
         "usb[0].faults[0]: \"reject@ 2\" has a bad count"},
        {R"({"usb": [{"at": 0, "plug": "cc1", "faults": ["reject@2 "]}]})",
         "usb[0].faults[0]: \"reject@2 \" has a bad count"},
        {R"({"usb": [{"at": 0, "plug": "cc1", "faults": ["hard-reset@1-+3"]}]})",
         "usb[0].faults[0]: \"hard-reset@1-+3\" has a bad count"},
        {R"({"usb": [{"at": 0, "plug": "cc1", "faults": ["hard-reset@1-"]}]})",
         "usb[0].faults[0]: \"hard-reset@1-\" has a bad count"},
        {R"({"usb": [{"at": 0, "plug": "cc1", "faults": ["ping@-5"]}]})",
         "usb[0].faults[0]: \"ping@-5\" has a bad time"},
        {R"({"usb": [{"at": 0, "plug": "cc1", "faults": ["ping@4294967296"]}]})",
         "usb[0].faults[0]: \"ping@4294967296\" has a bad time"},
    };
    // The cases share one fixture, so config_ and timeline_ may carry values from earlier cases;
    // the loop judges the result and the message alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const bool ok = sim::board::parse(c.text, error);
        if (!c.error) {
            EXPECT_TRUE(ok) << error;
            continue;
        }
        EXPECT_FALSE(ok);
        // Searching backwards from position 0 can match only at the start, so the table may give
        // just the beginning of a message.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST_F(BoardFileTest, ADirectoryOrAMissingFileIsUnreadable) {
    std::string error;
    EXPECT_FALSE(sim::board::load(dir_.string(), error));
    EXPECT_EQ(error, "cannot read " + dir_.string() + ": is a directory");
    EXPECT_FALSE(sim::board::load((dir_ / "missing.json").string(), error));
    EXPECT_EQ(error, "cannot read " + (dir_ / "missing.json").string());

    const std::filesystem::path file = dir_ / "board.json";
    // The temporary stream closes at the end of the statement, so the text is written out before
    // load opens the file. The object takes 33 bytes and a space follows, which puts the trailing
    // word at byte 34.
    std::ofstream(file) << R"({"battery": {"voltage_mv": 3600}} trailing)";
    EXPECT_FALSE(sim::board::load(file.string(), error));
    EXPECT_EQ(error, file.string() + ": not valid JSON (text after the end at byte 34)");
    std::ofstream(file) << R"({"battery": {"voltage_mv": 3600}})"
                        << "\n";
    EXPECT_TRUE(sim::board::load(file.string(), error)) << error;
    EXPECT_EQ(config_.battery.voltage_mv, 3600u);
    std::ofstream(file) << R"({"charger": {"i2c_faults": [{"at_ms": 2100, "count": 1, "register": 6}]}})";
    ASSERT_TRUE(sim::board::load(file.string(), error)) << error;
    // An assert rather than an expect, since the lines below index element 0.
    ASSERT_EQ(config_.i2c_faults.size(), 1u);
    EXPECT_EQ(config_.i2c_faults[0].reg, 6);
    EXPECT_EQ(config_.i2c_faults[0].count, 1u);
}

}  // namespace
