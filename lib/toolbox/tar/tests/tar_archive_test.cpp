// Archive extraction on a temporary card: reference vectors (plain and compressed), callbacks,
// unsupported entries, names that leave the destination, damaged archives, failing destinations.
#include <tar/compress.h>

#include <random>

#include "tar_test_util.h"

namespace {

using namespace tar_test;

const fs::path kVectors = fs::path(VECTORS_DIR) / "heatshrink";

// The plain extraction is checked in detail against known folders and sizes; the compressed one
// then only has to equal it.
TEST(TarArchive, ExtractsTheReferenceArchivePlainAndCompressed) {
    TempCard card;
    card.write("ext/tree.tar", file_bytes(kVectors / "tree_ustar.tar"));
    card.write("ext/tree.tar.hs", file_bytes(kVectors / "tree_ustar.w11l4.tar.hs"));
    const Unpack plain = unpack(card, "/ext/tree.tar", "/ext/plain");
    EXPECT_TRUE(plain.opened && plain.result) << plain.console;
    EXPECT_NE(plain.console.find("[TarArch] \x1b[0mRestoring '/ext/plain'"), std::string::npos) << plain.console;
    UnpackOptions options;
    options.mode = TarOpenModeReadHeatshrink;
    const Unpack compressed = unpack(card, "/ext/tree.tar.hs", "/ext/compressed", options);
    EXPECT_TRUE(compressed.opened && compressed.result) << compressed.console;

    const Tree tree = scan(card.host_path("ext/plain"));
    const std::vector<std::string> folders = {"apps_assets", "apps_assets/demo", "apps_assets/demo/a folder with spaces",
                                              "apps_assets/updater", "apps_assets/updater/images", "empty_dir"};
    // This compares order as well as content, and parent folders are listed as entries of their
    // own.
    EXPECT_EQ(tree.folders, folders);
    // Stops the test on a wrong count, because the at() calls below throw when a name is absent.
    ASSERT_EQ(tree.files.size(), 3u) << tree;
    EXPECT_EQ(tree.files.at("apps_assets/demo/a folder with spaces/readme.txt").size(), 7000u);
    EXPECT_EQ(tree.files.at("apps_assets/demo/zero.bin").size(), 0u);
    EXPECT_EQ(tree.files.at("apps_assets/updater/images/pic.bin").size(), 30000u);
    EXPECT_TRUE(scan(card.host_path("ext/compressed")) == tree);
}

// The callback sees every entry before it is handled and may skip it.
TEST(TarArchive, FileCallbackSkipsEntries) {
    struct Seen {
        std::vector<std::string> entries;
        bool keep;
    };
    // The lambda captures nothing, so it converts to the plain function pointer the C interface
    // takes; its state travels through `context`. The name is copied into a string, so nothing
    // depends on the pointer after the call returns.
    auto callback = [](const char* name, bool is_directory, void* context) {
        sim::HostScope host;
        auto* seen = static_cast<Seen*>(context);
        seen->entries.push_back(std::string(is_directory ? "D " : "F ") + name);
        return seen->keep;
    };
    TempCard card;
    card.write("ext/a.tar", ArchiveBuilder().dir("d/").file("d/f.txt", "x").file("g.txt", "").finish());
    const std::vector<std::string> expected = {"D d/", "F d/f.txt", "F g.txt"};

    Seen skip_all{{}, false};
    UnpackOptions options;
    options.callback = callback;
    options.context = &skip_all;
    const Unpack skipped = unpack(card, "/ext/a.tar", "/ext/out", options);
    // Entries skipped by the callback do not count as failures, so the unpack succeeds even though
    // nothing was extracted.
    EXPECT_TRUE(skipped.result);
    EXPECT_EQ(skip_all.entries, expected);
    EXPECT_EQ(count(skipped.console, "[TarArch] \x1b[0m" "filter: skipping entry \""), 3u) << skipped.console;
    // With every entry skipped, not even the destination folder is created.
    EXPECT_FALSE(card.exists("ext/out"));

    Seen keep_all{{}, true};
    options.context = &keep_all;
    EXPECT_TRUE(unpack(card, "/ext/a.tar", "/ext/out", options).result);
    EXPECT_EQ(keep_all.entries, expected);
    EXPECT_EQ(card.read("ext/out/d/f.txt"), "x");
    EXPECT_TRUE(card.exists("ext/out/g.txt"));
    // Again over the existing folders and files.
    EXPECT_TRUE(unpack(card, "/ext/a.tar", "/ext/out").result);
}

TEST(TarArchive, UnsupportedEntriesAreLoggedAndPassedOver) {
    TempCard card;
    card.write("ext/a.tar",
               ArchiveBuilder().file("before.txt", "1").symlink("link", "before.txt").file("after.txt", "2").finish());
    // Here the destination is an existing folder, the one that also holds the archive.
    const Unpack out = unpack(card, "/ext/a.tar", "/ext");
    // Unlike a refused name, an unsupported type leaves the result true, and the file after the
    // link is still extracted.
    EXPECT_TRUE(out.result);
    EXPECT_NE(out.console.find("not extracting unsupported type \"link\""), std::string::npos) << out.console;
    EXPECT_EQ(card.read("ext/before.txt"), "1");
    EXPECT_EQ(card.read("ext/after.txt"), "2");
    EXPECT_FALSE(card.exists("ext/link"));
}

// Names with a ".." component are refused; absolute names lose their leading slashes and land below
// the destination; the rest is extracted and the unpack reports failure at the end.
TEST(TarArchive, NamesLeavingTheDestinationAreRefused) {
    // "sub/.." would only lead back to the destination and is still refused, as any ".." component
    // is enough. "..\\win.txt" shows that a backslash also separates components, and
    // "/../abs_up.txt" that dropping the leading slash does not hide the ".." behind it.
    const char* refused[] = {"../up.txt", "a/../../up2.txt", "sub/..", "..\\win.txt", "./../dot.txt", "/../abs_up.txt"};
    TempCard card;
    ArchiveBuilder builder;
    // Good entries stand before and after the refused ones, which proves that a refusal does not
    // end the walk.
    builder.file("first.txt", "1");
    for(const char* name : refused) builder.file(name, "escaped");
    builder.dir("../updir/");
    builder.file("./sub//ok.txt", "2");
    builder.file("/abs.txt", "3");
    builder.dir("//absdir/");
    builder.file("///absdir/deep/in.txt", "4");
    card.write("ext/evil.tar", builder.finish());

    const Unpack out = unpack(card, "/ext/evil.tar", "/ext/dest/inner");
    EXPECT_TRUE(out.opened);
    EXPECT_FALSE(out.result);
    for(const char* name : refused) {
        EXPECT_NE(out.console.find(std::string("\"") + name + "\": outside the destination"), std::string::npos)
            << name << "\n" << out.console;
    }
    // Six refused files, the refused folder "../updir/" and the closing summary make eight error
    // lines.
    EXPECT_EQ(count(out.console, "E][TarArch]"), std::size(refused) + 2) << out.console;  // and the summary
    EXPECT_EQ(card.read("ext/dest/inner/first.txt"), "1");
    EXPECT_EQ(card.read("ext/dest/inner/sub/ok.txt"), "2");
    EXPECT_EQ(card.read("ext/dest/inner/abs.txt"), "3");
    EXPECT_EQ(card.read("ext/dest/inner/absdir/deep/in.txt"), "4");
    // Nothing outside the destination, nothing with a literal ".." name.
    for(const auto& entry : fs::recursive_directory_iterator(card.path())) {
        const std::string path = entry.path().generic_string();
        // The content identifies a refused file wherever it may have landed and whatever its name
        // became. The type is tested first so that folders are not read as files.
        EXPECT_FALSE(entry.is_regular_file() && file_bytes(entry.path()) == "escaped") << path;
        EXPECT_EQ(path.find("updir"), std::string::npos) << path;
    }
}

TEST(TarArchive, DamagedArchivesFailCleanly) {
    // Layout in records of 512 bytes: the header of "d/" is record 0, the header of "d/big.bin"
    // record 1, and its 40000 bytes fill records 2 to 80 with padding. The header of "e.txt" is
    // record 81 and its data record 82. The offsets below rely on this order.
    const std::string good = ArchiveBuilder().dir("d/").file("d/big.bin", std::string(40000, 'z')).file("e.txt", "e").finish();
    std::string bad_checksum = good;
    // Flipping one bit of the stored checksum leaves the rest of the header intact, so only the
    // comparison with the computed sum can fail.
    bad_checksum[512 + 148] ^= 0x01;  // the checksum field of the second header
    std::string bad_size = good;
    // The size field starts at byte 124 of a header and holds octal digits, so neither '9' nor 'x'
    // is valid there. Eleven characters are written and the field's twelfth byte stays.
    std::memcpy(&bad_size[512 + 124], "9x999999999", 11);

    std::string compressed = file_bytes(kVectors / "tree_ustar.w11l4.tar.hs");
    std::string bad_window = compressed;
    // Byte 5 is the window exponent: four bytes of magic and the version byte come before it.
    bad_window[5] = 2;
    // The valid 7-byte header is kept so that opening succeeds and the failure comes from the
    // stream. The fixed seed below repeats the same garbage in each run.
    std::string garbage = compressed.substr(0, 7);
    std::mt19937 random(5);
    for(int i = 0; i < 5000; i++) garbage.push_back(static_cast<char>(random()));

    struct Case {
        const char* name;
        std::string data;
        TarOpenMode mode;
        bool opens;
        const char* log;
    };
    // The cut at 512 * 2 + 20000 falls inside the data of "d/big.bin", so copying that entry
    // fails. The cut at 512 * 80 + 100 = 41060 lies past the end of that data (1024 + 40000 =
    // 41024) but before the next header at 41472, so the entry is complete and the walk fails
    // looking for a header. A plain archive opens even when empty, while compressed mode checks
    // its header on opening, which is why the cases with a bad one have `opens` false.
    const Case cases[] = {
        {"truncated in an entry", good.substr(0, 512 * 2 + 20000), TarOpenModeRead, true,
         "from the archive failed: could not read"},
        {"truncated at a header", good.substr(0, 512 * 80 + 100), TarOpenModeRead, true, "Archive read failed"},
        {"no end record", good.substr(0, good.size() - 1024), TarOpenModeRead, true, "Archive read failed"},
        {"bad checksum", bad_checksum, TarOpenModeRead, true, "Archive read failed"},
        {"bad size field", bad_size, TarOpenModeRead, true, "Archive read failed"},
        {"empty file", "", TarOpenModeRead, true, "Archive read failed"},
        {"compressed, truncated in an entry", compressed.substr(0, compressed.size() / 2), TarOpenModeReadHeatshrink,
         true, "from the archive failed: could not read"},
        {"compressed, header only", compressed.substr(0, 7), TarOpenModeReadHeatshrink, true, "Archive read failed"},
        {"compressed, garbage stream", garbage, TarOpenModeReadHeatshrink, true, "Archive read failed"},
        {"compressed, short header", compressed.substr(0, 5), TarOpenModeReadHeatshrink, false,
         "is not a compressed archive"},
        {"plain tar opened as compressed", good, TarOpenModeReadHeatshrink, false, "is not a compressed archive"},
        {"compressed, bad window", bad_window, TarOpenModeReadHeatshrink, false, "unsupported window 2"},
    };
    for(const auto& c : cases) {
        TempCard card;
        card.write("ext/a.tar", c.data);
        UnpackOptions options;
        options.mode = c.mode;
        const Unpack out = unpack(card, "/ext/a.tar", "/ext/out", options);
        EXPECT_EQ(out.opened, c.opens) << c.name;
        // Every case must end without success, including those that never opened.
        EXPECT_FALSE(out.result) << c.name;
        EXPECT_NE(out.console.find(c.log), std::string::npos) << c.name << "\n" << out.console;
    }
}

TEST(TarArchive, UnknownModeOrMissingFileDoesNotOpen) {
    TempCard card;
    card.write("ext/a.tar", ArchiveBuilder().file("a", "1").finish());
    UnpackOptions options;
    // The value matches none of the enumerators, so opening has to refuse it even though the file
    // exists.
    options.mode = static_cast<TarOpenMode>('x');
    EXPECT_FALSE(unpack(card, "/ext/a.tar", "/ext/out", options).opened);
    EXPECT_FALSE(unpack(card, "/ext/missing.tar", "/ext/out").opened);
}

// A file that cannot be created is retried ten times, 25 ms apart, then the unpack fails.
TEST(TarArchive, DestinationThatCannotBeCreatedFailsAfterRetries) {
    TempCard card;
    card.write("ext/a.tar", ArchiveBuilder().file("blocked/file.txt", "x").file("later.txt", "y").finish());
    // A regular file occupies the name of the folder that "blocked/file.txt" needs, so each
    // attempt to create that file fails in the same way.
    card.write("ext/out/blocked", "a file where a folder is needed");
    const Unpack out = unpack(card, "/ext/a.tar", "/ext/out");
    EXPECT_FALSE(out.result);
    size_t at = 0;
    for(int left = 9; left >= 0; left--) {
        // Each search starts at the previous match, so the countdown from 9 to 0 must appear in
        // that order. The text, spelling included, has to equal the logged message.
        at = out.console.find("Failed to open '/ext/out/blocked/file.txt', reties: " + std::to_string(left) + "\r\n", at);
        ASSERT_NE(at, std::string::npos) << left << "\n" << out.console;
    }
    // Together with the loop above, this rules out an eleventh attempt.
    EXPECT_EQ(count(out.console, "reties:"), 10u);
    EXPECT_FALSE(card.exists("ext/out/later.txt"));  // the walk stopped
}

// Progress reported from the callback: the archive file's position before each entry and its size.
TEST(TarArchive, ReadProgressFollowsTheArchiveFile) {
    const std::string archive =
        ArchiveBuilder().file("a", std::string(20000, 'a')).file("b", std::string(30000, 'b')).file("c", "").finish();
    TempCard card;
    card.write("ext/a.tar", archive);
    struct Progress {
        TarArchive* tar;
        std::vector<std::pair<int32_t, int32_t>> seen;
    } progress{nullptr, {}};
    // `progress` is declared outside the simulated system, so what the callback collected can be
    // compared after the run.
    const auto result = test::run_in_system([&] {
        Storage* storage = storage_test::start_storage(card.path());
        sys([&] {
            TarArchive* tar = tar_archive_alloc(storage);
            int32_t processed = -1;
            EXPECT_FALSE(tar_archive_get_read_progress(tar, &processed, nullptr));  // not open
            EXPECT_TRUE(tar_archive_open(tar, "/ext/a.tar", TarOpenModeRead));
            // Must be set before unpacking, because the callback asks this archive for its
            // progress.
            progress.tar = tar;
            tar_archive_set_file_callback(
                tar,
                [](const char*, bool, void* context) {
                    auto* p = static_cast<Progress*>(context);
                    // Starting at -1 makes an output that was never written visible in the
                    // collected pairs.
                    int32_t processed = -1, total = -1;
                    EXPECT_TRUE(tar_archive_get_read_progress(p->tar, &processed, &total));
                    // Opened only after the archive call: the device code runs outside the scope
                    // and the host's vector is changed inside it.
                    sim::HostScope host;
                    p->seen.emplace_back(processed, total);
                    return true;
                },
                &progress);
            EXPECT_TRUE(tar_archive_unpack_to(tar, "/ext/out", nullptr));
            tar_archive_free(tar);

            tar = tar_archive_alloc(storage);
            // An archive opened for writing has no read progress, even though it is open. The null
            // pointers are allowed and do not affect the answer.
            EXPECT_TRUE(tar_archive_open(tar, "/ext/new.tar", TarOpenModeWrite));
            EXPECT_FALSE(tar_archive_get_read_progress(tar, nullptr, nullptr));
            tar_archive_free(tar);
            return 0;
        });
    });
    // Checked first because the lambda may have ended early, which would leave `seen` incomplete.
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message << result.console;
    const int32_t size = static_cast<int32_t>(archive.size());
    // The callback runs once the entry's header has been read. The first position is therefore
    // 512. The second adds 20000 bytes padded to 20480 and another header: 21504. The third adds
    // 30000 padded to 30208 and a third header: 52224.
    const std::vector<std::pair<int32_t, int32_t>> expected = {{512, size}, {512 * 2 + 20480, size},
                                                               {512 * 3 + 20480 + 30208, size}};
    EXPECT_EQ(progress.seen, expected);
}

// ---- Compressed stream decoder -------------------------------------------------------------

struct Source {
    std::string data;
    size_t offset = 0;
    size_t piece = 1;  // bytes handed out per call, growing
};

// Returns the smallest of the requested size, the bytes left and the current piece. The piece runs
// 1, 8, 57, 400, 801 and so on, staying between 1 and 1000, so for a non-empty request a result of
// 0 can only mean the end of the data.
int32_t source_read(void* context, uint8_t* buffer, size_t size) {
    auto* source = static_cast<Source*>(context);
    const size_t count = std::min({size, source->data.size() - source->offset, source->piece});
    std::memcpy(buffer, source->data.data() + source->offset, count);
    source->offset += count;
    source->piece = source->piece * 7 % 1000 + 1;
    return static_cast<int32_t>(count);
}

// Every reference stream decodes to its input through reads of uneven sizes, forward seeks and a
// rewind; a read past the end fails.
TEST(CompressStreamDecoder, DecodesTheReferenceStreams) {
    const char* inputs[] = {"empty.bin", "one.bin", "zeros_100k.bin", "random_64k.bin", "records.bin", "text_200k.txt"};
    const std::pair<int, int> params[] = {{4, 3}, {8, 4}, {11, 4}, {13, 6}};
    for(const char* input : inputs) {
        const std::string expected = file_bytes(kVectors / input);
        for(const auto& [window, lookahead] : params) {
            const std::string name = std::string(input) + ".w" + std::to_string(window) + "l" + std::to_string(lookahead) + ".hs";
            Source source{file_bytes(kVectors / name)};
            const CompressConfigHeatshrink config = {static_cast<uint16_t>(window), static_cast<uint16_t>(lookahead), 512};
            CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &source);
            ASSERT_NE(decoder, nullptr) << name;
            // The first pass reads straight through; the second uses the same decoder after a
            // rewind and mixes in seeks, so state left over from the first pass would show up as
            // wrong bytes.
            for(int pass = 0; pass < 2; pass++) {
                std::string decoded;
                size_t want = 1;
                // For the empty input this loop does not run, and the pass goes straight to the
                // checks at the end of the stream.
                while(decoded.size() < expected.size()) {
                    const size_t n = std::min(want, expected.size() - decoded.size());
                    std::string chunk(n, '\0');
                    ASSERT_TRUE(compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(chunk.data()), n))
                        << name << " at " << decoded.size();
                    decoded += chunk;
                    // The request sizes run 1, 6, 31, 156, 781, 3906, 3159 and so on. They are
                    // never zero, so the loop always advances.
                    want = want * 5 % 4093 + 1;
                    // Seeks stop halfway, so the second half is decoded by consecutive reads that
                    // depend on the window the skipped data left behind.
                    if(pass == 1 && decoded.size() < expected.size() / 2) {
                        // Skip ahead: the skipped bytes count as delivered.
                        const size_t target = std::min(expected.size(), decoded.size() + 777);
                        ASSERT_TRUE(compress_stream_decoder_seek(decoder, target)) << name;
                        // Filling the gap from the reference keeps decoded.size() equal to the
                        // decoder's position. The skipped bytes are not checked themselves, but a
                        // seek to the wrong place would make the next chunk differ.
                        decoded += expected.substr(decoded.size(), target - decoded.size());
                    }
                }
                EXPECT_TRUE(decoded == expected) << name << " pass " << pass;
                // The position counts decoded bytes, whether they were read or skipped by a seek.
                EXPECT_EQ(compress_stream_decoder_tell(decoder), expected.size());
                uint8_t extra = 0;
                EXPECT_FALSE(compress_stream_decoder_read(decoder, &extra, 1)) << name;
                // The rewind follows a failed read, so it also has to bring the decoder back from
                // the end of its stream.
                EXPECT_TRUE(compress_stream_decoder_rewind(decoder));
                // The decoder has only a read callback and cannot move the source back, so the
                // test must do it before the next read. `piece` keeps its value, so the second
                // pass continues the sequence of sizes instead of starting it again.
                source.offset = 0;
            }
            compress_stream_decoder_free(decoder);
        }
    }
}

TEST(CompressStreamDecoder, InvalidParametersGiveNoDecoderAndBackwardSeekIsFatal) {
    Source source{"abc"};
    // Heatshrink needs a window exponent of at least 4 and a lookahead smaller than the window;
    // this pair breaks both rules.
    const CompressConfigHeatshrink bad = {3, 3, 512};
    EXPECT_EQ(compress_stream_decoder_alloc(CompressTypeHeatshrink, &bad, source_read, &source), nullptr);
    // Both exponents are in range here, so only their equality is wrong.
    const CompressConfigHeatshrink same = {8, 8, 512};
    EXPECT_EQ(compress_stream_decoder_alloc(CompressTypeHeatshrink, &same, source_read, &source), nullptr);

    Source zeros{file_bytes(kVectors / "zeros_100k.bin.w8l4.hs")};
    // The backward seek is expected to crash, so it runs inside the simulated system, which turns
    // the crash into a result the test can inspect.
    const auto result = test::run_in_system([&] {
        sys([&] {
            const CompressConfigHeatshrink config = {8, 4, 512};
            CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, source_read, &zeros);
            compress_stream_decoder_seek(decoder, 100);
            // Position 50 lies behind the 100 already reached. The decoder moves only forward, and
            // going back takes a rewind, so this call must trip the check and the return below is
            // not reached.
            compress_stream_decoder_seek(decoder, 50);
            return 0;
        });
    });
    EXPECT_TRUE(test::crashed_with(result, "kova_check failed")) << result.outcome.message;
}

}  // namespace
