/*
 * Packs a generated tree and checks the result with independent readers. The plain tar is listed
 * and unpacked by the system tar command, then compared with the source tree. The same tree is
 * packed again compressed, decoded with the heatshrink library and compared with the first
 * archive, so the plain archive must be written first.
 */
#include <gtest/gtest.h>
#include <heatshrink_decoder.h>
#include <resource_pack.h>


#include "pack_test_util.h"

namespace fs = std::filesystem;
using namespace pack_test;

// GNU tar lists and extracts the archive; the compressed layout decodes to the same tar bytes.
TEST(ResourcePackInterop, GnuTarExtractsTheArchiveByteIdentically) {
    TempDir dir;
    const fs::path source = dir.path() / "source";
    make_tree(source);
    resource_pack::Options options;
    options.timestamp = 1700000000;
    std::string error;
    const fs::path archive = dir.path() / "resources.tar";
    ASSERT_TRUE(resource_pack::write_archive(source, archive, options, &error)) << error;

    const std::string listing = run("tar -tf " + archive.string());
    // Nine characters cover "Manifest" plus its newline, so the manifest must be the first entry.
    EXPECT_EQ(listing.substr(0, 9), "Manifest\n");

    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    run("tar -xf " + archive.string() + " -C " + out.string());
    std::string manifest;
    // Reuses the options given to write_archive, since the timestamp is part of the manifest text.
    ASSERT_TRUE(resource_pack::make_manifest(source, options, &manifest, &error));
    const auto extracted_manifest = read_bytes(out / "Manifest");
    EXPECT_EQ(std::string(extracted_manifest.begin(), extracted_manifest.end()), manifest);
    // The source tree has no Manifest, so the extracted one must go before the trees are compared.
    fs::remove(out / "Manifest");
    const Tree expected = scan(source), actual = scan(out);
    EXPECT_EQ(actual.folders, expected.folders);
    EXPECT_TRUE(actual.files == expected.files);

    options.compress = true;
    options.window_sz2 = 8;
    options.lookahead_sz2 = 4;
    const fs::path compressed_path = dir.path() / "resources.tar.hs";
    ASSERT_TRUE(resource_pack::write_archive(source, compressed_path, options, &error)) << error;
    const auto compressed = read_bytes(compressed_path);
    ASSERT_GT(compressed.size(), 7u);
    // The last two header bytes repeat window_sz2 and lookahead_sz2; the decoder below needs the
    // same 8 and 4.
    EXPECT_EQ(std::vector<uint8_t>(compressed.begin(), compressed.begin() + 7),
              (std::vector<uint8_t>{'H', 'S', 'D', 'S', 1, 8, 4}));
    heatshrink_decoder* decoder = heatshrink_decoder_alloc(4096, 8, 4);
    std::vector<uint8_t> decoded;
    uint8_t chunk[4096];
    size_t offset = 7;
    auto drain = [&] {
        size_t produced = 0;
        HSD_poll_res poll;
        do {
            poll = heatshrink_decoder_poll(decoder, chunk, sizeof(chunk), &produced);
            decoded.insert(decoded.end(), chunk, chunk + produced);
        } while(poll == HSDR_POLL_MORE);
    };
    while(offset < compressed.size()) {
        size_t taken = 0;
        // The decoder may take fewer bytes than offered, so offset advances by taken and draining
        // makes room for the next call.
        heatshrink_decoder_sink(decoder, compressed.data() + offset, compressed.size() - offset, &taken);
        offset += taken;
        drain();
    }
    while(heatshrink_decoder_finish(decoder) == HSDR_FINISH_MORE) drain();
    heatshrink_decoder_free(decoder);
    EXPECT_TRUE(decoded == read_bytes(archive));
}
