// The resource manifest read forwards and backwards from a card file.
#include <gtest/gtest.h>
#include <kernel/sim.h>
#include <resource_manifest.h>
#include <storage_fixture.h>
#include <system_run.h>
#include <core/memmgr.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using storage_test::TempCard;

// The call's value is computed while the system scope is alive and the scope ends on return, so
// reader calls go through here while the tests' own strings and checks stay outside it.
template <typename F>
auto sys(F&& f) {
    sim::SystemScope system;
    return f();
}

// 32 hex digits for the 16 hash bytes, in lower case because describe() prints lower case and the
// tests compare the two texts directly.
const char kHash[] = "00112233445566778899aabbccddeeff";

// An entry as text: "F 1234 apps_assets/a.bin 00112233…", "D apps_assets", "end" for null.
std::string describe(const ResourceManifestEntry* entry) {
    // A null entry becomes an ordinary string, so loops and comparisons need no separate null
    // case.
    if(entry == nullptr) return "end";
    // The enum value is the index into this string: V, T, D and F have to stay at 1 to 4 in that
    // order, and 0 shows as '?'.
    const char* types = "?VTDF";
    std::string text = std::string(1, types[entry->type]) + " ";
    if(entry->type == ResourceManifestEntryTypeFile) {
        text += std::to_string(entry->size) + " ";
    } else {
        // Entries other than files must report size 0, so a size left behind by an earlier file
        // line is caught here.
        EXPECT_EQ(entry->size, 0u);
    }
    text += kova_string_get_cstr(entry->name);
    if(entry->type == ResourceManifestEntryTypeFile) {
        static const char digits[] = "0123456789abcdef";
        text += " ";
        // High half of the byte first: 0xab gives "a" and then "b", the order used in the manifest
        // text.
        for(uint8_t byte : entry->hash) {
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
    } else {
        // As with the size, a hash left over from an earlier file entry would fail here.
        for(uint8_t byte : entry->hash) EXPECT_EQ(byte, 0);
    }
    return text;
}

// Opens `content` as /ext/Manifest and runs `body` on the reader; returns the console.
std::string with_reader(const std::string& content, const std::function<void(ResourceManifestReader*)>& body) {
    TempCard card;
    card.write("ext/Manifest", content);
    const auto result = test::run_in_system([&] {
        Storage* storage = storage_test::start_storage(card.path());
        ResourceManifestReader* reader = sys([&] { return resource_manifest_reader_alloc(storage); });
        // A failed ASSERT leaves only this lambda, so the body is skipped and with_reader still
        // goes on to check the run and return the console.
        ASSERT_TRUE(sys([&] { return resource_manifest_reader_open(reader, "/ext/Manifest"); }));
        // The body starts outside the system scope; it has to wrap its reader calls in sys(), as
        // next() and previous() do.
        body(reader);
        sys([&] { return (resource_manifest_reader_free(reader), 0); });
    });
    // A crash or hang inside the run shows only in the outcome, so without this check a body that
    // was cut short could pass.
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message << "\n" << result.console;
    return result.console;
}

// The entry is turned into text at once, before another reader call can be made, so the tests
// never hold on to an entry pointer.
std::string next(ResourceManifestReader* reader) {
    return describe(sys([&] { return resource_manifest_reader_next(reader); }));
}

// Steps to the entry before the one last returned. After next() has reported the end, that is the
// last entry.
std::string previous(ResourceManifestReader* reader) {
    return describe(sys([&] { return resource_manifest_reader_previous(reader); }));
}

TEST(ResourceManifest, ReadsEveryKindOfLineAndSkipsBadOnes) {
    // Nine lines give five entries. The empty line, the blank line, the unknown type X and the
    // hash with 31 digits (kHash without its first character) are skipped, and spaces, tabs and
    // carriage returns around a line are trimmed. In the last line only the colons up to the size
    // separate fields, so the name keeps its own colon.
    const std::string content = std::string("V:1\n") +
                                "T:1700000000\r\n"
                                "\n"
                                "  D:apps_assets\t \r\n"
                                "X:unknown type\n"
                                "F:" + std::string(kHash).substr(1) + ":5:hash with 31 digits\n" +
                                "F:" + kHash + ":1234:apps_assets/a.bin\n" +
                                "   \r\n"
                                "F:" + kHash + ":0:dir/with:colon.txt";  // no final line feed
    const std::vector<std::string> expected = {
        "V 1",
        "T 1700000000",
        "D apps_assets",
        std::string("F 1234 apps_assets/a.bin ") + kHash,
        std::string("F 0 dir/with:colon.txt ") + kHash,
    };
    with_reader(content, [&](ResourceManifestReader* reader) {
        for(const auto& entry : expected) EXPECT_EQ(next(reader), entry);
        EXPECT_EQ(next(reader), "end");

        // From the end back to the first line, then nothing more.
        for(auto it = expected.rbegin(); it != expected.rend(); ++it) EXPECT_EQ(previous(reader), *it);
        // Asking twice shows that running into the start is repeatable and leaves the reader on
        // the first entry.
        EXPECT_EQ(previous(reader), "end");
        EXPECT_EQ(previous(reader), "end");
        // The position did not move: forwards again from the second line.
        EXPECT_EQ(next(reader), "T 1700000000");

        // Rewinding puts the reader before the first line, so next() gives "V 1" again; after
        // previous() had merely hit the start, it gave the second entry.
        EXPECT_TRUE(sys([&] { return resource_manifest_rewind(reader); }));
        EXPECT_EQ(next(reader), "V 1");
        EXPECT_EQ(next(reader), "T 1700000000");
        EXPECT_EQ(next(reader), "D apps_assets");
        // Turning round in the middle does not repeat the entry just returned: after "D
        // apps_assets" comes the timestamp line before it.
        EXPECT_EQ(previous(reader), "T 1700000000");
        EXPECT_EQ(previous(reader), "V 1");
        EXPECT_EQ(previous(reader), "end");
    });
}

// Unlike a malformed hash, which costs only its own line, a malformed size stops the walk: "D:c"
// is never returned.
TEST(ResourceManifest, SizeThatIsNotANumberEndsIteration) {
    const std::string content = std::string("D:a\n") + "F:" + kHash + ":x12:a/b\n" + "D:c\n";
    with_reader(content, [&](ResourceManifestReader* reader) {
        EXPECT_EQ(next(reader), "D a");
        EXPECT_EQ(next(reader), "end");
    });
}

// Many lines: the backward walk crosses the cache and the 32-byte search chunks.
TEST(ResourceManifest, WalksALongManifestBothWays) {
    std::string content = "V:1\nT:5\n";
    std::vector<std::string> expected = {"V 1", "T 5"};
    // Two entries a round make 302 with the two header lines. Sizes run from 0 to 1043, so the
    // lines differ in length and fall at varying offsets.
    for(int i = 0; i < 150; i++) {
        const std::string folder = "folder_" + std::to_string(i);
        content += "D:" + folder + "\n";
        expected.push_back("D " + folder);
        content += "F:" + std::string(kHash) + ":" + std::to_string(i * 7) + ":" + folder + "/file.bin\n";
        expected.push_back("F " + std::to_string(i * 7) + " " + folder + "/file.bin " + kHash);
        // 15 of the 150 rounds add an empty line and an unknown line, which both directions have
        // to step over.
        if(i % 10 == 0) content += "\n#comment\n";
    }
    // The backward walk therefore starts behind empty lines rather than directly behind an entry.
    content += "\n\n";
    with_reader(content, [&](ResourceManifestReader* reader) {
        std::vector<std::string> forward, backward;
        for(std::string entry = next(reader); entry != "end"; entry = next(reader)) forward.push_back(entry);
        for(std::string entry = previous(reader); entry != "end"; entry = previous(reader)) {
            // Inserting at the front restores file order, so both walks are compared with the same
            // list.
            backward.insert(backward.begin(), entry);
            // Ends a backward walk that never reports the start; one entry too many is enough to
            // fail the comparison.
            if(backward.size() > expected.size()) break;
        }
        EXPECT_EQ(forward, expected);
        EXPECT_EQ(backward, expected);
    });
}

// A line longer than any valid entry is skipped in both directions with an error line, without
// being held in memory; a file line with the longest archive name is still accepted.
TEST(ResourceManifest, SkipsOverlongLines) {
    // Four times the 16 KiB heap allowance checked below, so a reader that kept the whole line
    // would exceed it.
    const std::string huge(64u * 1024, 'x');
    // Its file line has 2 + 32 + 3 + 511 = 548 characters, well under the limit of 1024.
    const std::string longest_path(511, 'p');
    const std::string content = "D:a\nF:" + huge + "\nF:" + kHash + ":9:" + longest_path + "\nD:" + huge +
                                "\r\nD:b\nF:" + kHash + ":1:" + huge;  // no final line feed
    const std::vector<std::string> expected = {"D a", "F 9 " + longest_path + " " + kHash, "D b"};
    size_t heap_used = 0;
    const std::string console = with_reader(content, [&](ResourceManifestReader* reader) {
        const size_t free_before = sys([] { return xPortGetFreeHeapSize(); });
        for(const auto& entry : expected) EXPECT_EQ(next(reader), entry);
        EXPECT_EQ(next(reader), "end");
        for(auto it = expected.rbegin(); it != expected.rend(); ++it) EXPECT_EQ(previous(reader), *it);
        EXPECT_EQ(previous(reader), "end");
        // The minimum is the lowest free heap since start, so the difference covers the peak
        // during the walks and not just what is still held at the end.
        heap_used = free_before - sys([] { return xPortGetMinimumEverFreeHeapSize(); });
    });
    EXPECT_LT(heap_used, 16u * 1024);
    size_t errors = 0;
    for(size_t at = console.find("[E][ResManifest] "); at != std::string::npos;
        at = console.find("[E][ResManifest] ", at + 1)) {
        errors++;
    }
    EXPECT_EQ(errors, 6u) << console;  // three long lines, each passed once in each direction
    EXPECT_NE(console.find("Line longer than 1024 bytes skipped"), std::string::npos) << console;
}

// A last line of one character without a line feed: stepping back off the end lands on its start,
// which must not hide the line before it.
TEST(ResourceManifest, BackwardWalkAfterAOneCharacterLastLine) {
    with_reader("D:a\nV:1\nD", [&](ResourceManifestReader* reader) {
        EXPECT_EQ(next(reader), "D a");
        EXPECT_EQ(next(reader), "V 1");
        // A lone type letter without a colon counts as an entry with an empty name, hence the
        // trailing space.
        EXPECT_EQ(next(reader), "D ");
        EXPECT_EQ(next(reader), "end");
        EXPECT_EQ(previous(reader), "D ");
        EXPECT_EQ(previous(reader), "V 1");
        EXPECT_EQ(previous(reader), "D a");
        EXPECT_EQ(previous(reader), "end");
    });
}

TEST(ResourceManifest, MissingFileDoesNotOpen) {
    TempCard card;
    const auto result = test::run_in_system([&] {
        Storage* storage = storage_test::start_storage(card.path());
        ResourceManifestReader* reader = sys([&] { return resource_manifest_reader_alloc(storage); });
        EXPECT_FALSE(sys([&] { return resource_manifest_reader_open(reader, "/ext/Manifest"); }));
        // A reader whose open failed must report the end when asked for an entry, and the free
        // that follows must work too; the outcome check below would show a crash in either.
        EXPECT_EQ(describe(sys([&] { return resource_manifest_reader_next(reader); })), "end");
        sys([&] { return (resource_manifest_reader_free(reader), 0); });
    });
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message;
}

}  // namespace
