/*
 * Exercises JsonConfig on a settings file kept on a temporary card. The host prepares the file, a
 * simulated run starts the storage service and then opens, uses and frees a config under a system
 * scope, and the host examines the card afterwards. Changes are kept in the document until
 * json_config_free writes them back, so the file is checked only after that call. The single-value
 * calls do all of this in one step.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <kernel/sim.h>
#include <storage_fixture.h>
#include <system_run.h>
#include <toolbox/json_config.h>

#include <functional>
#include <string>

namespace {

template <typename F>
auto sys(F&& f) {
    sim::SystemScope system;
    return f();
}

using test::expect_finished;

// Whether `text` is JSON equal to `expected` (key order aside). Host side.
::testing::AssertionResult json_equal(const std::string& text, const char* expected) {
    cJSON* actual = cJSON_Parse(text.c_str());
    cJSON* wanted = cJSON_Parse(expected);
    // cJSON_Parse returns null for invalid text, which counts as unequal. cJSON_Delete accepts
    // null, so both results can be deleted without a check.
    const bool equal = actual && wanted && cJSON_Compare(actual, wanted, true);
    cJSON_Delete(actual);
    cJSON_Delete(wanted);
    if (equal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "file holds " << text << ", expected " << expected;
}

// The same file named twice: as code in the run sees it, and relative to the card's root on the
// host. The two must be changed together.
constexpr const char* kPath = "/ext/config/settings.json";
constexpr const char* kHostPath = "ext/config/settings.json";

TEST(JsonConfig, OpenReadsTheFileOrStartsAnEmptyObject) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        JsonConfigStatus open;
        const char* after;  // file after json_config_free
    };
    // The uneven spacing is deliberate input: writing the document out again would change it, so
    // an exact match shows that the file was left alone.
    const char* kKept = "{ \"n\" :7 ,\"x\":[1]}";
    // The text before the padding has 7 characters and the closing brace adds 1, so MAX - 8 spaces
    // give exactly the maximum size. The next string is one byte longer.
    const std::string at_limit = "{\"n\": 7" + std::string(JSON_CONFIG_MAX_FILE_SIZE - 8, ' ') + "}";
    const std::string too_large = "{\"n\": 7" + std::string(JSON_CONFIG_MAX_FILE_SIZE - 7, ' ') + "}";
    std::string deep = "1";  // an object holding arrays, JSON_MAX_NESTING levels in all
    // Starts at 1 because the outer object takes one level. With a limit of 3 the loop adds two
    // arrays, giving {"a": [[1]]}, and `deepest` would then have 4 levels.
    for (int i = 1; i < JSON_MAX_NESTING; i++) deep = "[" + deep + "]";
    deep = "{\"a\": " + deep + "}";
    const std::string deepest = "{\"b\": " + deep + "}";
    // Holds pointers into the strings above, which must therefore outlive the table and stay
    // unmodified.
    const Case cases[] = {
        {"no file", nullptr, JsonConfigStatusMissing, "{}"},
        {"empty file", "", JsonConfigStatusMissing, "{}"},
        {"not JSON", "brightness=5", JsonConfigStatusMissing, "{}"},
        {"truncated", "{\"n\": 7", JsonConfigStatusMissing, "{}"},
        {"an array", "[1, 2]", JsonConfigStatusMissing, "{}"},
        {"an object", kKept, JsonConfigStatusOk, kKept},
        {"at the size limit", at_limit.c_str(), JsonConfigStatusOk, at_limit.c_str()},
        {"above the size limit: unreadable, left alone", too_large.c_str(), JsonConfigStatusError,
         too_large.c_str()},
        {"nested to the limit", deep.c_str(), JsonConfigStatusOk, deep.c_str()},
        {"nested too deep", deepest.c_str(), JsonConfigStatusMissing, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage_test::TempCard card;
        // Creates the config folder, so that a missing settings file can still be created when it
        // is opened.
        card.write("ext/config/.keep", "");
        if (c.content) card.write(kHostPath, c.content);
        // Neither variable starts at the value expected of a successful free, so a run that never
        // gets that far is noticed.
        JsonConfigStatus open = JsonConfigStatusError, freed = JsonConfigStatusError;
        expect_finished(test::run_in_system([&] {
            storage_test::start_storage(card.path());
            sys([&] {
                JsonConfig* config = json_config_alloc();
                open = json_config_open(config, kPath);
                freed = json_config_free(config);
                return 0;
            });
        }));
        EXPECT_EQ(open, c.open);
        // Freeing reports success even after a failed open, since there is nothing to write back.
        EXPECT_EQ(freed, JsonConfigStatusOk);
        // A missing or unusable document is replaced by an empty object, whose formatting is not
        // fixed, so it is compared as JSON. In the other cases, the oversized file included, the
        // bytes must be identical.
        if (c.open != JsonConfigStatusMissing) {
            EXPECT_EQ(card.read(kHostPath), c.after) << "an unchanged document is not written back";
        } else {
            EXPECT_TRUE(json_equal(card.read(kHostPath), c.after));
        }
    }
}

TEST(JsonConfig, ReadsFillInDefaultsAndWritesReplaceKeys) {
    storage_test::TempCard card;
    card.write(kHostPath, R"({"n": 7, "t": true, "s": "5", "f": 1.5, "other": {"a": [1]}})");
    struct Read {
        JsonConfigStatus status;
        int value;
    };
    // Booleans are stored as 0 or 1, so one type serves both kinds of read.
    Read n{}, s_no_default{}, absent{}, t{}, f_as_bool{}, n_as_bool_no_default{};
    expect_finished(test::run_in_system([&] {
        storage_test::start_storage(card.path());
        sys([&] {
            JsonConfig* config = json_config_alloc();
            json_config_open(config, kPath);
            const int int_default = 42;
            const bool bool_default = false;
            // Differs from both the stored 7 and the default 42, so the result shows where the
            // value came from.
            n.value = -1;
            n.status = json_config_read_int(config, "n", &n.value, &int_default);
            s_no_default.value = -1;  // a string is no number; without a default nothing changes
            s_no_default.status = json_config_read_int(config, "s", &s_no_default.value, nullptr);
            // The default is returned with the status Missing and also added to the document,
            // which is why the final file holds "absent": 42.
            absent.status = json_config_read_int(config, "absent", &absent.value, &int_default);
            bool value = false;
            t.status = json_config_read_bool(config, "t", &value, &bool_default);
            t.value = value;
            // Set to the opposite of the default, so that the default being stored is visible.
            value = true;
            // 1.5 is not a boolean, so the default false is returned and replaces it in the
            // document.
            f_as_bool.status = json_config_read_bool(config, "f", &value, &bool_default);
            f_as_bool.value = value;
            value = true;
            // With no default, a value of the wrong type changes nothing: `value` stays true and
            // "n" stays 7 in the file.
            n_as_bool_no_default.status = json_config_read_bool(config, "n", &value, nullptr);
            n_as_bool_no_default.value = value;
            // Replaces a boolean by a number under the same key, so it has to come after the read
            // of "t" above.
            json_config_write_int(config, "t", -3);
            json_config_write_bool(config, "new", true);
            json_config_free(config);
            return 0;
        });
    }));
    EXPECT_EQ(n.status, JsonConfigStatusOk);
    EXPECT_EQ(n.value, 7);
    EXPECT_EQ(s_no_default.status, JsonConfigStatusMissing);
    EXPECT_EQ(s_no_default.value, -1);
    EXPECT_EQ(absent.status, JsonConfigStatusMissing);
    EXPECT_EQ(absent.value, 42);
    EXPECT_EQ(t.status, JsonConfigStatusOk);
    EXPECT_EQ(t.value, 1);
    EXPECT_EQ(f_as_bool.status, JsonConfigStatusMissing);
    EXPECT_EQ(f_as_bool.value, 0);
    EXPECT_EQ(n_as_bool_no_default.status, JsonConfigStatusMissing);
    EXPECT_EQ(n_as_bool_no_default.value, 1);
    EXPECT_TRUE(json_equal(card.read(kHostPath),
                           R"({"n": 7, "t": -3, "s": "5", "f": false, "other": {"a": [1]}, "absent": 42,
                               "new": true})"));
}

TEST(JsonConfig, SingleValueCalls) {
    storage_test::TempCard card;
    card.write("ext/config/.keep", "");
    struct Results {
        JsonConfigStatus write_new, read_back, read_missing, read_unopenable, write_unopenable;
        // 0 differs from both the stored 50 and the fallback 9, so an output that was not written
        // is noticed.
        int back = 0, missing = 0, unopenable = 0;
    } r{};
    expect_finished(test::run_in_system([&] {
        storage_test::start_storage(card.path());
        sys([&] {
            const int fallback = 9;
            // Each call opens and closes the file by itself, so the next read can only get 50 from
            // the card.
            r.write_new = json_config_write_single_int(kPath, "brightness", 50);
            r.read_back = json_config_read_single_int(kPath, "brightness", &r.back, &fallback);
            // Missing keys are filled in here too: the fallback 9 is saved, and the file then
            // holds "contrast" as well.
            r.read_missing = json_config_read_single_int(kPath, "contrast", &r.missing, &fallback);
            // No such folder: the file cannot be created.
            r.read_unopenable =
                json_config_read_single_int("/ext/none/c.json", "x", &r.unopenable, &fallback);
            r.write_unopenable = json_config_write_single_int("/ext/none/c.json", "x", 1);
            return 0;
        });
    }));
    EXPECT_EQ(r.write_new, JsonConfigStatusOk);
    EXPECT_EQ(r.read_back, JsonConfigStatusOk);
    EXPECT_EQ(r.back, 50);
    EXPECT_EQ(r.read_missing, JsonConfigStatusMissing);
    EXPECT_EQ(r.missing, 9);
    EXPECT_TRUE(json_equal(card.read(kHostPath), R"({"brightness": 50, "contrast": 9})"));
    EXPECT_EQ(r.read_unopenable, JsonConfigStatusError);
    // The fallback reaches the caller even when the file cannot be opened, but the status tells
    // the two situations apart.
    EXPECT_EQ(r.unopenable, 9);
    EXPECT_EQ(r.write_unopenable, JsonConfigStatusError);
    // Neither failed call may create the folder on its way.
    EXPECT_FALSE(card.exists("ext/none"));
}

TEST(JsonConfig, WriteBackFailureIsReported) {
    // The file is replaced by a folder of the same name between reading and writing back.
    storage_test::TempCard card;
    card.write(kHostPath, "{}");
    // Starts as Ok, so the expected Error can only come from the free.
    JsonConfigStatus freed = JsonConfigStatusOk;
    expect_finished(test::run_in_system([&] {
        Storage* storage = storage_test::start_storage(card.path());
        sys([&] {
            JsonConfig* config = json_config_alloc();
            json_config_open(config, kPath);
            // Gives the document a change to save. An unchanged one is not written back, and the
            // free would not notice the folder.
            json_config_write_int(config, "n", 1);
            // The file has to go first, because a folder cannot be created under a name still in
            // use.
            storage_common_remove(storage, kPath);
            storage_common_mkdir(storage, kPath);
            freed = json_config_free(config);
            return 0;
        });
    }));
    EXPECT_EQ(freed, JsonConfigStatusError);
}

TEST(JsonConfig, MisuseIsFatal) {
    const std::function<void()> cases[] = {
        [] {
            sys([] {
                json_config_open(nullptr, kPath);
                return 0;
            });
        },
        [] {
            sys([] {
                JsonConfig* config = json_config_alloc();
                json_config_open(config, kPath);
                json_config_open(config, kPath);  // already opened
                return 0;
            });
        },
        [] {
            sys([] {
                // Opening failed: there is no document to read.
                JsonConfig* config = json_config_alloc();
                // The open fails because the folder does not exist, and its status is deliberately
                // not checked. The read that follows is what must crash.
                json_config_open(config, "/ext/none/c.json");
                int value = 0;
                json_config_read_int(config, "x", &value, nullptr);
                return 0;
            });
        },
        [] {
            sys([] {
                JsonConfig* config = json_config_alloc();
                json_config_open(config, kPath);
                json_config_read_bool(config, "x", nullptr, nullptr);
                return 0;
            });
        },
    };
    storage_test::TempCard card;
    for (size_t i = 0; i < std::size(cases); i++) {
        // A failed check ends the run, so each case gets a new one with its own storage service.
        // The service is started before the case, outside the case's system scope.
        const auto result = test::run_in_system([&] {
            storage_test::start_storage(card.path());
            cases[i]();
        });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed"))
            << "case " << i << ": " << result.outcome.message;
    }
}

}  // namespace
