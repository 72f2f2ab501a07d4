/*
 * Checks how the update session file on the card becomes four flags, and how it is deleted. Each
 * run starts storage on a temporary card inside the simulated system, makes one session call and
 * hands the result back to the host, which then inspects the card. Flags that are absent or not
 * booleans count as true, and the completed set is written back. When the file cannot be read, the
 * load returns false with all flags true and leaves the card as it was.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <kernel/sim.h>
#include <storage_fixture.h>
#include <system_run.h>
#include <update_session.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

// Runs f inside a system scope and returns its result; the scope closes after f has finished.
template <typename F>
auto sys(F&& f) {
    sim::SystemScope system;
    return f();
}

using test::expect_finished;

// Relative to the card's root on the host.
constexpr const char* kHostPath = "ext/.update_session.json";

// Whether `text` is JSON equal to `expected` (key order aside). Host side.
::testing::AssertionResult json_equal(const std::string& text, const char* expected) {
    // Parsing gives null for text that is not JSON, which the check below turns into a failure.
    // Deleting null is allowed, so both deletes run in every case.
    cJSON* actual = cJSON_Parse(text.c_str());
    cJSON* wanted = cJSON_Parse(expected);
    // The last argument makes key names case-sensitive.
    const bool equal = actual && wanted && cJSON_Compare(actual, wanted, true);
    cJSON_Delete(actual);
    cJSON_Delete(wanted);
    if (equal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "file holds " << text << ", expected " << expected;
}

// One digit per flag in the order u5 firmware, 917 firmware, 917 radio stack, resources. With just
// the resources switched off the text is 1110.
std::string flags(const UpdaterSessionConfig& c) {
    std::string out;
    for (bool flag : {c.do_update_u5_firmware, c.do_update_917_firmware, c.do_update_917_radio_stack,
                      c.do_update_resources}) {
        out += flag ? '1' : '0';
    }
    return out;
}

// Loads the session flags from a card in a run of its own; true when the file was read.
bool load_from(const storage_test::TempCard& card, UpdaterSessionConfig* config) {
    // All flags start as false, so a later 1111 must have been set by the load itself.
    memset(config, 0, sizeof(*config));
    // Starts as true because the callers expect false: a run that never reached the load cannot
    // pass for a failed read.
    bool loaded = true;
    expect_finished(test::run_in_system([&] {
        storage_test::start_storage(card.path());
        loaded = sys([&] { return updater_session_config_load(config); });
    }));
    return loaded;
}

// The file expected whenever no usable flag was found.
constexpr const char* kAllTrue = R"({"do_update_u5_firmware": true, "do_update_917_firmware": true,
    "do_update_917_radio_stack": true, "do_update_resources": true})";

TEST(UpdaterSessionConfig, FlagsDefaultToTrueAndDefaultsAreWrittenBack) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        const char* flags;                   // u5, 917 firmware, 917 radio stack, resources
        const char* after;                   // file content afterwards, as JSON
    };
    // A value counts only if it is a JSON boolean: the string "false", the number 0 and null all
    // give true and are rewritten as true. Content that does not parse, or is not an object, is
    // replaced as a whole. In the deeply nested case the leading false is therefore lost and the
    // result is 1111. Keys unknown to the updater survive the rewrite.
    const Case cases[] = {
        {"no file", std::nullopt, "1111", kAllTrue},
        {"empty file", "", "1111", kAllTrue},
        {"not JSON", "do_update_resources=false", "1111", kAllTrue},
        {"not an object", "[false, false, false, false]", "1111", kAllTrue},
        {"resources off", R"({"do_update_resources": false})", "1110",
         R"({"do_update_u5_firmware": true, "do_update_917_firmware": true, "do_update_917_radio_stack": true,
             "do_update_resources": false})"},
        {"strings and numbers are no booleans",
         R"({"do_update_u5_firmware": "false", "do_update_917_firmware": 0, "do_update_917_radio_stack": null,
             "do_update_resources": false})",
         "1110",
         R"({"do_update_u5_firmware": true, "do_update_917_firmware": true, "do_update_917_radio_stack": true,
             "do_update_resources": false})"},
        {"all off, other keys kept",
         R"({"do_update_u5_firmware": false, "do_update_917_firmware": false, "do_update_917_radio_stack": false,
             "do_update_resources": false, "origin": {"build": 12}})",
         "0000",
         R"({"do_update_u5_firmware": false, "do_update_917_firmware": false, "do_update_917_radio_stack": false,
             "do_update_resources": false, "origin": {"build": 12}})"},
        {"nested deeper than the worker can parse",
         R"({"do_update_resources": false, "x": )" + std::string(30, '[') + "1" + std::string(30, ']') + "}",
         "1111", kAllTrue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage_test::TempCard card;
        if (c.content) card.write(kHostPath, *c.content);
        UpdaterSessionConfig config;
        memset(&config, 0, sizeof(config));
        bool loaded = false;
        expect_finished(test::run_in_system([&] {
            storage_test::start_storage(card.path());
            loaded = sys([&] { return updater_session_config_load(&config); });
        }));
        // The load succeeds even for a missing, empty or malformed file; false is left for a file
        // that cannot be read.
        EXPECT_TRUE(loaded);
        EXPECT_EQ(flags(config), c.flags);
        // Compared as JSON, so spacing and key order of the rewritten file do not matter.
        EXPECT_TRUE(json_equal(card.read(kHostPath), c.after));
    }
}

TEST(UpdaterSessionConfig, UnreadableFileMeansAFullUpdate) {
    storage_test::TempCard card;
    // Writing a file below this path turns the path itself into a folder, which cannot be read as
    // a file.
    card.write("ext/.update_session.json/inside", "");  // a folder where the file should be
    UpdaterSessionConfig config;
    EXPECT_FALSE(load_from(card, &config));
    EXPECT_EQ(flags(config), "1111");
    // The folder and its content stay: no defaults are written over something that could not be
    // read.
    EXPECT_TRUE(card.exists("ext/.update_session.json/inside"));
}

// A session file too large to hold in memory counts as unreadable and is left as it is.
TEST(UpdaterSessionConfig, OversizedFileMeansAFullUpdate) {
    storage_test::TempCard card;
    // Both flags stand at the very front as false, so a partial read that picked them up would
    // show in the result. The padding repeats a 10-byte object up to 614400 bytes, and the final 0
    // closes the list after the last comma, which keeps the text valid JSON.
    std::string content = R"({"do_update_resources": false, "do_update_u5_firmware": false, "pad": [)";
    while (content.size() < 600 * 1024) content += "{\"a\": 1}, ";
    content += "0]}";
    card.write(kHostPath, content);
    UpdaterSessionConfig config;
    EXPECT_FALSE(load_from(card, &config));
    EXPECT_EQ(flags(config), "1111");
    // Compared byte for byte, since the file must not be rewritten at all.
    EXPECT_EQ(card.read(kHostPath), content);
}

// Success means that the path is free afterwards, so deleting a file that is already gone counts
// as success. A folder that still holds something cannot be removed and gives false.
TEST(UpdaterSessionConfig, Delete) {
    struct Case {
        const char* name;
        const char* file;  // card-relative, created before; null: nothing
        bool deleted;
    };
    const Case cases[] = {
        {"file present", kHostPath, true},
        {"already gone", nullptr, true},
        {"a non-empty folder in its place", "ext/.update_session.json/inside", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage_test::TempCard card;
        if (c.file) card.write(c.file, "{}");
        // Starts as the opposite of the expected value, so a run that never reaches the delete
        // fails the check.
        bool deleted = !c.deleted;
        expect_finished(test::run_in_system([&] {
            storage_test::start_storage(card.path());
            deleted = sys([] { return updater_session_config_delete(); });
        }));
        EXPECT_EQ(deleted, c.deleted);
        // The card has to agree with the returned value: the path exists exactly when the delete
        // reported failure.
        EXPECT_EQ(card.exists(kHostPath), !c.deleted);
    }
}

// A null config is a programming error and stops the system instead of returning false.
TEST(UpdaterSessionConfig, NullConfigIsFatal) {
    storage_test::TempCard card;
    const auto result = test::run_in_system([&] {
        // Storage is running as in the other tests, which leaves the null pointer as the one
        // difference.
        storage_test::start_storage(card.path());
        sys([] { return updater_session_config_load(nullptr); });
    });
    EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
}

}  // namespace
