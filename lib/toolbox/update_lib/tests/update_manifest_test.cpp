/*
 * Checks how an update manifest is parsed from memory and from a file, how its names become
 * absolute paths, and which wrong calls are fatal. Manifest calls go through a helper that holds a
 * system scope, inside a simulated run. Results are copied into plain host values during the run,
 * before the manifest is freed, and compared once the run has ended. Most flags start at the
 * opposite of the expected result, so a run that never sets them fails the test.
 */
#include <gtest/gtest.h>
#include <toolbox/json_config.h>
#include <kernel/sim.h>
#include <storage_fixture.h>
#include <system_run.h>
#include <update_manifest.h>

#include <array>
#include <functional>
#include <string>

namespace {

// The scope object lives until the return value has been built, so f runs entirely under it. The
// plain auto return type drops references, so the caller gets a value and not a reference into
// guarded state.
template <typename F>
auto sys(F&& f) {
    sim::SystemScope system;
    return f();
}

using test::expect_finished;

// A host copy of a manifest.
struct Fields {
    uint32_t version = 0;
    uint8_t target = 0;
    uint32_t crc = 0;
    std::array<std::string, 5> paths;  // in UpdateManifestPath order
    std::string name;
    // Compares all members, so an expectation also covers the fields a case leaves at zero or
    // empty.
    bool operator==(const Fields&) const = default;
};

// Lets a failed EXPECT_EQ print readable fields. The target is cast to int because a uint8_t would
// be streamed as a character: 44 would show as a comma.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
    out << "version " << f.version << ", target " << int(f.target) << ", crc " << f.crc << ", name '"
        << f.name << "', paths";
    for (const auto& path : f.paths) out << " '" << path << "'";
    return out;
}

// Duplicates the text into std::string, so the result stays valid after updater_manifest_free. It
// works on a manifest in any state, also after a failed parse.
Fields copy(const UpdateManifest* manifest) {
    Fields f;
    f.version = sys([&] { return updater_manifest_get_version(manifest); });
    f.target = sys([&] { return updater_manifest_get_target(manifest); });
    f.crc = sys([&] { return updater_manifest_get_updater_stage_crc32(manifest); });
    // Indexes 0 to 4 are the valid paths. Index 5 makes the getter return null, so this bound must
    // match the enum and the array size.
    for (int i = 0; i < 5; i++) {
        const KovaString* path =
            sys([&] { return updater_manifest_get_path(manifest, UpdateManifestPath(i)); });
        f.paths[i] = kova_string_get_cstr(path);
    }
    // The name is read straight from the struct because it is not one of the indexed paths.
    f.name = kova_string_get_cstr(manifest->update_name);
    return f;
}

// Parses `json` into a fresh manifest inside a run; false when it did not parse.
std::pair<bool, Fields> parse(const std::string& json) {
    // Starts as false with default fields. The run fills it by reference, so it must outlive the
    // run.
    std::pair<bool, Fields> out;
    expect_finished(test::run_in_system([&] {
        UpdateManifest* manifest = sys([] { return updater_manifest_alloc(); });
        out.first =
            sys([&] { return updater_manifest_init_from_memory(manifest, json.data(), json.size()); });
        // Copied whether or not the parse succeeded; callers look at the flag first.
        out.second = copy(manifest);
        sys([&] {
            updater_manifest_free(manifest);
            return 0;
        });
    }));
    return out;
}

// Each case gets a fresh manifest, so a missing key or one of the wrong type shows up as zero or
// empty. Wrong types and unknown keys do not make the parse fail, which is why ok is expected for
// all the cases.
TEST(UpdateManifest, KeysTypesAndConversions) {
    struct Case {
        const char* json;
        Fields expected;
    };
    // The version and the checksum are clamped to 32 bits, while the target wraps: 300 is 256 + 44
    // and gives 44, and -1 gives 255 although the same -1 as version gives 0. For the checksum,
    // 4294967296 is one above the maximum and stays at 0xFFFFFFFF, and -5 becomes 0.
    const Case cases[] = {
        {R"({"version": 1, "target": 7, "updater_stage_crc32": 3735928559, "updater_stage": "updater.bin",
             "updater_resources": "resources.ths", "updater_sil_fw": "sil_fw.rps",
             "updater_sil_radio_fw": "radio.rps", "updater_dfu": "firmware.dfu", "update_name": "Release 7",
             "unknown": {"nested": [1, 2]}})",
         {1,
          7,
          0xDEADBEEF,
          {"updater.bin", "resources.ths", "sil_fw.rps", "radio.rps", "firmware.dfu"},
          "Release 7"}},
        {"{}", {}},
        {R"({"version": "1", "target": "7", "updater_stage_crc32": "5", "updater_dfu": 5, "updater_stage": null,
             "updater_resources": ["a"], "updater_sil_fw": {}, "updater_sil_radio_fw": false, "update_name": 3})",
         {}},
        // Numbers: fraction dropped, the target cut to its low byte, the checksum saturating.
        {R"({"version": 1.9, "target": 300, "updater_stage_crc32": 4294967295})",
         {1, 44, 0xFFFFFFFF, {}, ""}},
        {R"({"version": -1, "target": -1, "updater_stage_crc32": 4294967296})", {0, 255, 0xFFFFFFFF, {}, ""}},
        {R"({"version": 4294967295.5, "target": 7.9, "updater_stage_crc32": -5})",
         {0xFFFFFFFF, 7, 0, {}, ""}},
        {R"({"update_name": "", "updater_stage": " spaced name "})", {0, 0, 0, {" spaced name "}, ""}},
    };
    for (const auto& c : cases) {
        const auto [ok, fields] = parse(c.json);
        EXPECT_TRUE(ok) << c.json;
        EXPECT_EQ(fields, c.expected) << c.json;
    }

    // Malformed or unfinished text fails softly. The blank case is one space and not an empty
    // string, because a length of 0 is a fatal misuse.
    for (const char* bad : {"not json", "{\"version\": 1", " ", "]"}) {
        EXPECT_FALSE(parse(bad).first) << "'" << bad << "'";
    }
}

// One manifest goes through four parses in a fixed order, with snapshots in between, so each step
// shows what the previous contents turn into.
TEST(UpdateManifest, ParseIsLengthLimitedAndReplacesOrKeepsEverything) {
    Fields limited, after_failure, after_second;
    bool limited_ok = false, cut_ok = true, failed = true, second = false;
    expect_finished(test::run_in_system([&] {
        UpdateManifest* manifest = sys([] { return updater_manifest_alloc(); });
        const std::string full = R"({"version": 1, "updater_dfu": "a.dfu", "update_name": "n"}garbage)";
        // The index of the first garbage byte equals the length of the JSON before it. One byte
        // less cuts off the closing brace.
        const size_t json_length = full.find("garbage");
        // Only json_size bytes count: a cut document fails, trailing bytes beyond it are not seen.
        cut_ok =
            sys([&] { return updater_manifest_init_from_memory(manifest, full.data(), json_length - 1); });
        limited_ok =
            sys([&] { return updater_manifest_init_from_memory(manifest, full.data(), json_length); });
        limited = copy(manifest);
        // An unterminated array of one byte: long enough to pass the length check, but not a valid
        // document.
        failed = sys([&] { return updater_manifest_init_from_memory(manifest, "[", 1); });
        after_failure = copy(manifest);
        const std::string other = R"({"target": 3, "updater_stage": "u.bin"})";
        second = sys([&] { return updater_manifest_init_from_memory(manifest, other.data(), other.size()); });
        after_second = copy(manifest);
        sys([&] {
            updater_manifest_free(manifest);
            return 0;
        });
    }));
    EXPECT_FALSE(cut_ok);
    EXPECT_TRUE(limited_ok);
    EXPECT_EQ(limited, (Fields{1, 0, 0, {"", "", "", "", "a.dfu"}, "n"}));
    EXPECT_FALSE(failed);
    EXPECT_EQ(after_failure, limited) << "a failed parse keeps the previous contents";
    EXPECT_TRUE(second);
    // The second document names neither version, updater_dfu nor update_name, so 1, "a.dfu" and
    // "n" must return to 0 and empty strings instead of surviving from the first.
    EXPECT_EQ(after_second, (Fields{0, 3, 0, {"u.bin"}, ""})) << "a second parse replaces every field";
}

TEST(UpdateManifest, PrefixMakesNamesAbsoluteInTheFolder) {
    struct Case {
        const char* prefix;
        const char* name;
        const char* path;
    };
    // Spaces, line ends and slashes around the prefix and the name are trimmed and one slash joins
    // them; slashes inside the name stay. An empty name stays empty instead of becoming the
    // folder, which lets update_config_load detect a missing stage.
    const Case cases[] = {
        {"/ext/update", "firmware.dfu", "/ext/update/firmware.dfu"},
        {"/ext/update", "/firmware.dfu/", "/ext/update/firmware.dfu"},
        {"/ext/update/ ", " sub/firmware.dfu\n", "/ext/update/sub/firmware.dfu"},
        {"/ext", "../x.bin", "/ext/../x.bin"},  // left to the storage to refuse
        {"/ext/update", "", ""},
    };
    for (const auto& c : cases) {
        Fields fields;
        expect_finished(test::run_in_system([&] {
            UpdateManifest* manifest = sys([] { return updater_manifest_alloc(); });
            sys([&] {
                // Writes the same name into all five path strings directly, without parsing, so a
                // single expected path serves them all.
                for (KovaString* s :
                     {manifest->updater_stage, manifest->updater_resources, manifest->updater_sil_fw,
                      manifest->updater_sil_radio_fw, manifest->updater_dfu}) {
                    kova_string_set_str(s, c.name);
                }
                // The package name gets the same text, so prefixing it by mistake would be
                // visible.
                kova_string_set_str(manifest->update_name, c.name);
                updater_manifest_prefix_paths(manifest, c.prefix);
                return 0;
            });
            fields = copy(manifest);
            sys([&] {
                updater_manifest_free(manifest);
                return 0;
            });
        }));
        for (const auto& path : fields.paths) EXPECT_EQ(path, c.path) << c.prefix << " + '" << c.name << "'";
        EXPECT_EQ(fields.name, c.name) << "the package name is not a path";
    }
}

// `depth` arrays nested in each other, alternating with objects.
std::string nested(int depth) {
    std::string text;
    // Even levels open an array and odd ones an object. Depth 3 gives [{"k": [1]}], and the loop
    // below closes the levels in reverse order.
    for (int i = 0; i < depth; i++) text += i % 2 ? "{\"k\": " : "[";
    text += '1';
    for (int i = depth - 1; i >= 0; i--) text += i % 2 ? '}' : ']';
    return text;
}

TEST(UpdateManifest, LoadsFromAFile) {
    struct Case {
        const char* name;
        std::string content;
        bool loads;
        uint32_t version;
    };
    // The version document is 14 bytes long, so padding with the limit minus 14 spaces hits the
    // limit exactly and one more space exceeds it. The outer object counts as one nesting level,
    // so a value nested to the maximum minus 1 is the deepest that loads. The explicit length 16
    // keeps the zero byte and the x after it in the string.
    const Case cases[] = {
        {"empty", "", false, 0},
        {"braces", "{}", true, 0},
        {"version", "{\"version\": 1}\n", true, 1},
        {"not json", "version=1", false, 0},
        {"zero byte inside", std::string("{\"version\": 1}\0x", 16), true, 1},
        {"at the size limit", "{\"version\": 1}" + std::string(UPDATE_MANIFEST_MAX_FILE_SIZE - 14, ' '), true,
         1},
        {"above the size limit", "{\"version\": 1}" + std::string(UPDATE_MANIFEST_MAX_FILE_SIZE - 13, ' '),
         false, 0},
        {"nested to the limit", "{\"version\": 1, \"x\": " + nested(JSON_MAX_NESTING - 1) + "}", true, 1},
        {"nested too deep", "{\"version\": 1, \"x\": " + nested(JSON_MAX_NESTING) + "}", false, 0},
        {"deep in a string", "{\"version\": 1, \"x\": \"" + std::string(100, '[') + "\\\"{\"}", true, 1},
    };
    storage_test::TempCard card;
    // Files are named by index because the case names are only labels. What is written to ext/m/0
    // is opened as /ext/m/0 in the run.
    for (size_t i = 0; i < std::size(cases); i++) card.write("ext/m/" + std::to_string(i), cases[i].content);

    for (size_t i = 0; i < std::size(cases); i++) {
        bool loaded = !cases[i].loads;
        uint32_t version = 0;
        expect_finished(test::run_in_system([&] {
            Storage* storage = storage_test::start_storage(card.path());
            const std::string path = "/ext/m/" + std::to_string(i);
            sys([&] {
                UpdateManifest* manifest = updater_manifest_alloc();
                File* file = storage_file_alloc(storage);
                storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
                loaded = updater_manifest_init_from_file(manifest, file);
                // Read after a failed load too: the fresh manifest must then still report version
                // 0.
                version = updater_manifest_get_version(manifest);
                storage_file_free(file);
                updater_manifest_free(manifest);
                return 0;
            });
        }));
        EXPECT_EQ(loaded, cases[i].loads) << cases[i].name;
        EXPECT_EQ(version, cases[i].version) << cases[i].name;
    }
}

TEST(UpdateManifest, MisuseIsFatalFreeOfNullIsNot) {
    const std::function<void()> fatal[] = {
        [] { updater_manifest_init_from_memory(nullptr, "{}", 2); },
        [] { updater_manifest_init_from_memory(updater_manifest_alloc(), nullptr, 2); },
        [] { updater_manifest_init_from_memory(updater_manifest_alloc(), "{}", 0); },
        [] { updater_manifest_init_from_file(updater_manifest_alloc(), nullptr); },
        [] { updater_manifest_prefix_paths(updater_manifest_alloc(), nullptr); },
        [] { updater_manifest_get_path(nullptr, UpdateManifestPathDfu); },
        [] { updater_manifest_get_version(nullptr); },
    };
    // Each misuse gets its own run, since the failed check ends the run it happens in.
    for (size_t i = 0; i < std::size(fatal); i++) {
        const auto result = test::run_in_system([&] {
            sys([&] {
                fatal[i]();
                return 0;
            });
        });
        EXPECT_TRUE(test::crashed_with(result, "kova_check failed"))
            << "case " << i << ": " << result.outcome.message;
    }

    // A non-null marker that is never dereferenced, so the final null can only have come from the
    // getter.
    const KovaString* outside = reinterpret_cast<const KovaString*>(1);
    expect_finished(test::run_in_system([&] {
        sys([&] {
            updater_manifest_free(nullptr);
            UpdateManifest* manifest = updater_manifest_alloc();
            // 5 is one past the last valid path. An index out of range gives null, not a crash.
            outside = updater_manifest_get_path(manifest, UpdateManifestPath(5));
            updater_manifest_free(manifest);
            return 0;
        });
    }));
    EXPECT_EQ(outside, nullptr);
}

}  // namespace
