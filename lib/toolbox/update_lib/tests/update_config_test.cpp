/*
 * Runs the update configuration code in a simulated system against files on a temporary card, then
 * compares return values, resulting paths and the lines logged under the updater's tag. Each run
 * starts the storage first, calls the code inside a system scope and copies what it needs into
 * host strings before the objects are freed; most checks follow once the run has ended. The first
 * tests read the pointer file that names a manifest, the next ones load manifests built from a
 * table of keys, and the last passes null arguments. Log lines are compared as complete lists, so
 * an extra or missing message fails as well.
 */
#include <gtest/gtest.h>
#include <hal/version.h>
#include <kernel/sim.h>
#include <storage_fixture.h>
#include <system_run.h>
#include <toolbox/crc32.h>
#include <update_config.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The scope covers just the call and the making of its result. Callers without a result return 0.
template <typename F>
auto sys(F&& f) {
    sim::SystemScope system;
    return f();
}

using test::expect_finished;

// The messages logged under the "Updater" tag, after their level letter: "E Stage path is empty in manifest".
std::vector<std::string> updater_lines(const std::string& console) {
    // The end of a log line's header: the tag, then the escape sequence that resets the colour.
    // The level letter stands directly before it, so in "[E][Updater] …" the match is at index 2
    // and the letter at index 1.
    const std::string header_end = "][Updater] \x1b[0m";
    std::vector<std::string> out;
    size_t start = 0;
    while (start < console.size()) {
        // Only CR LF separates lines. A lone line feed inside a message, as in a manifest path
        // that ends with one, stays part of that message.
        size_t end = console.find("\r\n", start);
        // Text after the last line end is still examined; start then moves past the size and the
        // loop stops.
        if (end == std::string::npos) end = console.size();
        const std::string line = console.substr(start, end - start);
        const size_t tag = line.find(header_end);
        // A match at 0 would have no level letter before it, and tag - 1 would wrap around.
        if (tag != std::string::npos && tag > 0) {
            out.push_back(line.substr(tag - 1, 1) + " " + line.substr(tag + header_end.size()));
        }
        start = end + 2;
    }
    return out;
}

// ---- Pointer file ----

TEST(UpdatePointerFile, ContentIsTakenAsItStands) {
    // 305 characters, of which the last case expects the first 255: "/ext/" and 250 times 'p'.
    const std::string long_path = "/ext/" + std::string(300, 'p');
    // The optional content separates a missing file from an empty one. Both leave an empty path,
    // but they log different errors.
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        bool read;
        std::string path;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"missing",
         std::nullopt,
         false,
         "",
         {"E Ptr open failed: /ext/.sys_update.txt, Err: file/dir not exist"}},
        {"empty", "", false, "", {"E Ptr read failed: OK, Bytes: 0"}},
        {"a path", "/ext/update/manifest.json", true, "/ext/update/manifest.json", {}},
        {"line end kept", "/ext/update/manifest.json\n", true, "/ext/update/manifest.json\n", {}},
        {"cut to 255 bytes", long_path, true, long_path.substr(0, 255), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage_test::TempCard card;
        if (c.content) card.write("ext/.sys_update.txt", *c.content);
        // Starts as the opposite of what is expected, so a run that ends before the call cannot
        // pass. The path starts with a text no case expects for the same reason.
        bool read = !c.read;
        std::string path = "unchanged";
        const auto result = test::run_in_system([&] {
            Storage* storage = storage_test::start_storage(card.path());
            // Filled beforehand so that the failing cases show the output being emptied and not
            // just left alone.
            KovaString* output = sys([] { return kova_string_alloc_set_str("previous"); });
            read = sys([&] { return update_config_read_pointer_file(storage, output); });
            // Copied while the string still exists; it is freed in the next step.
            path = kova_string_get_cstr(output);
            sys([&] {
                kova_string_free(output);
                return 0;
            });
        });
        expect_finished(result);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(path, c.path) << "the output is cleared first";
        // Successful reads expect an empty list here, since debug lines are not part of a run with
        // the default settings.
        EXPECT_EQ(updater_lines(result.console), c.log);
    }
}

TEST(UpdatePointerFile, DebugLinesNameThePathRead) {
    storage_test::TempCard card;
    card.write("ext/.sys_update.txt", "/ext/u/m.json");
    test::RunConfig config;
    // The two lines expected below have level D and appear only with this switched on.
    config.debug_log = true;
    const auto result = test::run_in_system(
        [&] {
            Storage* storage = storage_test::start_storage(card.path());
            sys([&] {
                KovaString* output = kova_string_alloc();
                update_config_read_pointer_file(storage, output);
                kova_string_free(output);
                return 0;
            });
        },
        config);
    expect_finished(result);
    EXPECT_EQ(updater_lines(result.console),
              (std::vector<std::string>{"D Reading ptr: /ext/.sys_update.txt",
                                        "D Update path read: '/ext/u/m.json'"}));
}

// ---- Loading and validation ----

const std::string kStage = "updater image bytes";

// The checksum over the whole image in one call. The manifest carries it as a decimal number,
// while the log shows it in hex, see hex8().
uint32_t crc_of(const std::string& bytes) {
    return crc32_calc_buffer(0, bytes.data(), bytes.size());
}

// Eight digits and the terminator fill the buffer exactly. Leading zeros are kept, so a checksum
// of 0 reads "00000000" as in the log.
std::string hex8(uint32_t value) {
    char text[9];
    snprintf(text, sizeof(text), "%08X", value);
    return text;
}

// A manifest with every key; `changes` replaces (or, with an empty value, drops) keys. Values are
// raw JSON.
std::string manifest(const std::map<std::string, std::string>& changes = {}) {
    // The target comes from the running system, so the default manifest fits whichever target the
    // tests are built for. The map sorts its keys, so the JSON has them in alphabetical order and
    // not in the order written here.
    std::map<std::string, std::string> keys = {
        {"version", "1"},
        {"target", std::to_string(kova_hal_version_get_hw_target())},
        {"updater_stage_crc32", std::to_string(crc_of(kStage))},
        {"updater_stage", "\"updater.bin\""},
        {"updater_dfu", "\"firmware.dfu\""},
        {"updater_resources", "\"resources.tar\""},
        {"updater_sil_fw", "\"\""},
        {"update_name", "\"Test package\""},
    };
    for (const auto& [key, value] : changes) {
        // An empty text removes the key. To keep a key with an empty string as its value, pass the
        // two quotes, as updater_sil_fw does above.
        if (value.empty()) {
            keys.erase(key);
        } else {
            keys[key] = value;
        }
    }
    std::string json = "{";
    // The text is longer than the opening brace once a pair has been added, so every pair but the
    // first gets a comma in front. Values go in unquoted: {"version", "2"} becomes "version": 2, a
    // number, while a string has to bring its own quotes.
    for (const auto& [key, value] : keys) json += (json.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
    return json + "}";
}

// The defaults are the bad outcomes, an unspecified error and a file left open, so a run that
// stops early fails the checks.
struct LoadResult {
    UpdateConfigValidation validation = UpdateConfigValidationUnspecifiedError;
    bool file_left_open = true;
    std::string stage, dfu, resources, sil_fw, name;
    std::vector<std::string> log;
};

// Loads `manifest_path` with a fresh configuration on `card`.
LoadResult load(const storage_test::TempCard& card, const std::string& manifest_path) {
    LoadResult out;
    const auto result = test::run_in_system([&] {
        // The configuration is allocated without being given a storage, so the storage has to be
        // running before that.
        storage_test::start_storage(card.path());
        UpdateConfig* config = sys([] { return update_config_alloc(); });
        out.validation = sys([&] { return update_config_load(config, manifest_path.c_str()); });
        // Looked up in the configuration's own file handle, which is gone after the free below.
        out.file_left_open = sys([&] { return storage_file_is_open(config->file); });
        // Fetched whatever the validation said. The failure cases pass through here too, so the
        // manifest and its strings have to exist even when nothing could be loaded.
        const UpdateManifest* loaded = sys([&] { return update_config_get_manifest(config); });
        // The loaded strings belong to the configuration, so they are copied before it is freed.
        out.stage = kova_string_get_cstr(loaded->updater_stage);
        out.dfu = kova_string_get_cstr(loaded->updater_dfu);
        out.resources = kova_string_get_cstr(loaded->updater_resources);
        out.sil_fw = kova_string_get_cstr(loaded->updater_sil_fw);
        out.name = kova_string_get_cstr(loaded->update_name);
        sys([&] {
            update_config_free(config);
            return 0;
        });
    });
    expect_finished(result);
    out.log = updater_lines(result.console);
    return out;
}

// Only the manifest and the updater image are on the card. The firmware and resource files are
// named but absent, and the result is still OK: loading looks for the updater image alone.
TEST(UpdateConfigLoad, AValidPackageGetsAbsolutePathsInItsFolder) {
    storage_test::TempCard card;
    card.write("ext/update/pkg/manifest.json", manifest());
    card.write("ext/update/pkg/updater.bin", kStage);
    const LoadResult r = load(card, "/ext/update/pkg/manifest.json");
    EXPECT_EQ(r.validation, UpdateConfigValidationOK);
    EXPECT_FALSE(r.file_left_open);
    EXPECT_EQ(r.stage, "/ext/update/pkg/updater.bin");
    EXPECT_EQ(r.dfu, "/ext/update/pkg/firmware.dfu");
    EXPECT_EQ(r.resources, "/ext/update/pkg/resources.tar");
    EXPECT_EQ(r.sil_fw, "") << "an empty name stays empty";
    EXPECT_EQ(r.name, "Test package");
    EXPECT_EQ(r.log,
              (std::vector<std::string>{"I Updater stage from manifest: /ext/update/pkg/updater.bin"}));
}

TEST(UpdateConfigLoad, EachFailureGivesItsResultAndOneErrorLine) {
    const std::string target = std::to_string(kova_hal_version_get_hw_target());
    // The mask keeps the value in a byte, so target 255 gives 0, which still differs from the
    // device's own.
    const std::string other_target = std::to_string((kova_hal_version_get_hw_target() + 1) & 0xFF);
    // This line is logged once the manifest has been parsed and before its values are checked, so
    // it also precedes the version and target errors.
    const std::string stage_line = "I Updater stage from manifest: /ext/update/updater.bin";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // card-relative path -> content
        std::string manifest_path;
        UpdateConfigValidation validation;
        std::vector<std::string> log;
    };
    const std::string path = "/ext/update/manifest.json";
    // The cases follow the order of the checks: open, parse, version, target, updater image,
    // checksum. The first failure ends the load, so one error is logged even when several things
    // are wrong. A version that is absent or not a number counts as 0, and so does an absent
    // checksum. The damaged image differs from kStage in one capital letter. The path with a line
    // end is what a pointer file ending in a line feed would hand on, since reading it keeps that
    // character.
    const Case cases[] = {
        {"no manifest",
         {},
         path,
         UpdateConfigValidationManifestPathInvalid,
         {"E Failed to open manifest '/ext/update/manifest.json'"}},
        {"pointer path with a line end",
         {{"ext/update/manifest.json", manifest()}},
         path + "\n",
         UpdateConfigValidationManifestPathInvalid,
         {"E Failed to open manifest '/ext/update/manifest.json\n'"}},
        {"manifest is a folder",
         {{"ext/update/manifest.json/x", ""}},
         path,
         UpdateConfigValidationManifestPathInvalid,
         {"E Failed to open manifest '/ext/update/manifest.json'"}},
        {"not JSON",
         {{"ext/update/manifest.json", "version: 1"}},
         path,
         UpdateConfigValidationManifestInvalid,
         {"E Failed to read manifest '/ext/update/manifest.json'"}},
        {"empty manifest",
         {{"ext/update/manifest.json", ""}},
         path,
         UpdateConfigValidationManifestInvalid,
         {"E Failed to read manifest '/ext/update/manifest.json'"}},
        {"wrong version and target: only the version is reported",
         {{"ext/update/manifest.json", manifest({{"version", "2"}, {"target", other_target}})}},
         path,
         UpdateConfigValidationOutdatedManifestVersion,
         {stage_line, "E Manifest version mismatch: expected 1, got 2"}},
        {"no version",
         {{"ext/update/manifest.json", manifest({{"version", ""}})}},
         path,
         UpdateConfigValidationOutdatedManifestVersion,
         {stage_line, "E Manifest version mismatch: expected 1, got 0"}},
        {"version as a string",
         {{"ext/update/manifest.json", manifest({{"version", "\"1\""}})}},
         path,
         UpdateConfigValidationOutdatedManifestVersion,
         {stage_line, "E Manifest version mismatch: expected 1, got 0"}},
        {"other target",
         {{"ext/update/manifest.json", manifest({{"target", other_target}})}},
         path,
         UpdateConfigValidationTargetMismatch,
         {stage_line, "E Target mismatch: manifest for '" + other_target + "', device is '" + target + "'"}},
        {"no updater image named",
         {{"ext/update/manifest.json", manifest({{"updater_stage", ""}})}},
         path,
         UpdateConfigValidationStageMissing,
         {"I Updater stage from manifest: ", "E Stage path is empty in manifest"}},
        {"updater image missing",
         {{"ext/update/manifest.json", manifest()}},
         path,
         UpdateConfigValidationStageMissing,
         {stage_line, "E Failed to open stage file /ext/update/updater.bin"}},
        {"updater image damaged",
         {{"ext/update/manifest.json", manifest()}, {"ext/update/updater.bin", "Updater image bytes"}},
         path,
         UpdateConfigValidationStageIntegrityError,
         {stage_line, "E Stage /ext/update/updater.bin CRC mismatch: expected " + hex8(crc_of(kStage)) +
                          ", got " + hex8(crc_of("Updater image bytes"))}},
        {"checksum missing",
         {{"ext/update/manifest.json", manifest({{"updater_stage_crc32", ""}})},
          {"ext/update/updater.bin", kStage}},
         path,
         UpdateConfigValidationStageIntegrityError,
         {stage_line,
          "E Stage /ext/update/updater.bin CRC mismatch: expected 00000000, got " + hex8(crc_of(kStage))}},
        // Outside input must not reach host files beside the card.
        {"manifest path leaving the card",
         {{"outside/manifest.json", manifest()}, {"outside/updater.bin", kStage}},
         "/ext/../outside/manifest.json",
         UpdateConfigValidationManifestPathInvalid,
         {"E Failed to open manifest '/ext/../outside/manifest.json'"}},
        {"updater image leaving the card",
         {{"ext/update/manifest.json", manifest({{"updater_stage", "\"../../outside/updater.bin\""}})},
          {"outside/updater.bin", kStage}},
         path,
         UpdateConfigValidationStageMissing,
         {"I Updater stage from manifest: /ext/update/../../outside/updater.bin",
          "E Failed to open stage file /ext/update/../../outside/updater.bin"}},
        {"manifest in the other storage",
         {{"bkp/manifest.json", manifest()}, {"bkp/updater.bin", kStage}},
         "/bkp/manifest.json",
         UpdateConfigValidationOK,
         {"I Updater stage from manifest: /bkp/updater.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage_test::TempCard card;
        // Paths are relative to the card's root, so "outside/…" lies beside the ext and bkp
        // folders and not in either storage.
        for (const auto& [relative, content] : c.files) card.write(relative, content);
        const LoadResult r = load(card, c.manifest_path);
        EXPECT_EQ(r.validation, c.validation);
        EXPECT_EQ(r.log, c.log);
        // Holds for every case, so each way out of the load, early or late, has to close the file.
        EXPECT_FALSE(r.file_left_open);
    }
}

// One configuration is loaded three times: a good package, one that fails, then the good one
// again. This shows what a load leaves behind for the next.
TEST(UpdateConfigLoad, PointerToLoadAndReloadOverwritesTheManifest) {
    storage_test::TempCard card;
    card.write("ext/.sys_update.txt", "/ext/a/manifest.json");
    card.write("ext/a/manifest.json", manifest());
    card.write("ext/a/updater.bin", kStage);
    // Lacks the firmware and name keys that the first manifest had, so values surviving from the
    // first load would show. Its folder has no updater image, which does not matter because the
    // version check fails earlier.
    card.write("ext/b/manifest.json", manifest({{"version", "7"}, {"updater_dfu", ""}, {"update_name", ""}}));

    // All three start as the unspecified error, so a load that is never reached cannot look like a
    // success.
    UpdateConfigValidation first = UpdateConfigValidationUnspecifiedError, second = first, third = first;
    std::string dfu_after_first, dfu_after_second, stage_after_second, name_after_second;
    expect_finished(test::run_in_system([&] {
        Storage* storage = storage_test::start_storage(card.path());
        UpdateConfig* config = sys([] { return update_config_alloc(); });
        KovaString* path = sys([] { return kova_string_alloc(); });
        // The path read here goes into the first and third load unchanged, as one chain from
        // pointer file to manifest. If reading fails, only the lambda is left and the checks after
        // the run fail on their starting values.
        ASSERT_TRUE(sys([&] { return update_config_read_pointer_file(storage, path); }));
        first = sys([&] { return update_config_load(config, kova_string_get_cstr(path)); });
        // Copied after each load, because the next load overwrites the same manifest.
        dfu_after_first = kova_string_get_cstr(config->config->updater_dfu);
        second = sys([&] { return update_config_load(config, "/ext/b/manifest.json"); });
        dfu_after_second = kova_string_get_cstr(config->config->updater_dfu);
        stage_after_second = kova_string_get_cstr(config->config->updater_stage);
        name_after_second = kova_string_get_cstr(config->config->update_name);
        third = sys([&] { return update_config_load(config, kova_string_get_cstr(path)); });
        sys([&] {
            kova_string_free(path);
            update_config_free(config);
            return 0;
        });
    }));
    EXPECT_EQ(first, UpdateConfigValidationOK);
    EXPECT_EQ(dfu_after_first, "/ext/a/firmware.dfu");
    EXPECT_EQ(second, UpdateConfigValidationOutdatedManifestVersion);
    // Empty and not "/ext/a/firmware.dfu": a key absent from the new manifest clears the old
    // value.
    EXPECT_EQ(dfu_after_second, "");
    EXPECT_EQ(stage_after_second, "/ext/b/updater.bin") << "the manifest stays loaded after a failed check";
    EXPECT_EQ(name_after_second, "");
    EXPECT_EQ(third, UpdateConfigValidationOK) << "a configuration can be loaded again";
}

TEST(UpdateConfig, NullArgumentsAreFatal) {
    // Each case has exactly one null argument. Where a function takes two, the other is a real
    // object, so the failure can only come from the null one.
    const std::function<void(Storage*)> cases[] = {
        [](Storage*) { update_config_free(nullptr); },
        [](Storage*) { update_config_read_pointer_file(nullptr, kova_string_alloc()); },
        [](Storage* storage) { update_config_read_pointer_file(storage, nullptr); },
        [](Storage*) { update_config_load(nullptr, "/ext/m.json"); },
        [](Storage*) { update_config_load(update_config_alloc(), nullptr); },
        [](Storage*) { update_config_get_manifest(nullptr); },
    };
    storage_test::TempCard card;
    // A failed check ends the whole run, so each case gets a run and a storage of its own.
    for (size_t i = 0; i < std::size(cases); i++) {
        const auto result = test::run_in_system([&] {
            Storage* storage = storage_test::start_storage(card.path());
            sys([&] {
                cases[i](storage);
                return 0;
            });
        });
        // The message has to name the check, so a crash for another reason, such as a plain null
        // access, does not count.
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed"))
            << "case " << i << ": " << result.outcome.message;
    }
}

}  // namespace
