// Archives made by GNU tar, bsdtar and resource_pack, extracted through the device code on a
// simulated card: the card tree must equal the source tree byte for byte.
#include <resource_pack.h>

#include <random>

#include "../tar_test_util.h"

namespace {

using namespace tar_test;

// Runs a shell command and returns what it printed. Stderr is merged into stdout, so the failure
// message shows the tool's own diagnostics. A non-zero exit is recorded as a test failure but does
// not stop the caller.
std::string run(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t count;
    while((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, count);
    EXPECT_EQ(pclose(pipe), 0) << command << "\n" << output;
    return output;
}

// Single quotes make the shell take the path literally, which matters because archive names such
// as "gnu tar ustar.tar" contain spaces. The path itself must not contain a single quote.
std::string quoted(const fs::path& path) {
    std::string text = "'";  // appended: "'" + ... makes GCC 12 at -O3 warn falsely
    text += path.string();
    text += '\'';
    return text;
}

void write_host(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the data is on disk before
    // the next step reads it.
    std::ofstream(path, std::ios::binary) << data;
}

// What every format can hold: nested folders, a name with spaces, empty files and folders, binary
// data, a 130-character path (split into prefix and name in ustar).
void make_base_tree(const fs::path& root) {
    // The fixed seed gives the same bytes in every run. 70000 is 136 records of 512 plus 368
    // bytes, so this file also needs padding in its last record.
    std::mt19937 random(9);
    std::string binary(70000, '\0');
    for(auto& byte : binary) byte = static_cast<char>(random());
    write_host(root / "apps_assets/updater/anim/frame_0.bin", binary);
    write_host(root / "apps_assets/updater/text.txt", "line one\r\nline two\n");
    write_host(root / "apps_assets/empty.bin", "");
    write_host(root / "a folder with spaces/file with spaces.txt", "spaces");
    // Folders without files can come back only through their own directory entries, since no file
    // path would create them.
    fs::create_directories(root / "apps_assets/empty folder");
    fs::create_directories(root / "empty_top");
    // The length is 60 + 1 + 50 + 1 + 18 = 130, over the 100 bytes of the ustar name field. The
    // content is one byte longer than a record, so 511 bytes of padding follow.
    write_host(root / (std::string(60, 'a') + "/" + std::string(50, 'b') + "/long_name_file.dat"), std::string(513, '\x7f'));
    // A full record of zeros needs no padding and looks like an end-of-archive block, so a reader
    // that loses its position here would stop early.
    write_host(root / "exactly_one_record.bin", std::string(512, '\0'));
}

// Beyond ustar: a path of more than 300 characters and a 150-character file name.
void make_long_tree(const fs::path& root) {
    make_base_tree(root);
    std::string deep = "deep";
    // Ten levels add 24 characters and the last two add 25: 4 + 240 + 50 = 294, and "/leaf.bin"
    // makes 303.
    for(int i = 0; i < 12; i++) deep += "/level_" + std::to_string(i) + std::string(16, 'x');
    // The explicit length is needed because the literal begins with a NUL byte.
    write_host(root / deep / "leaf.bin", std::string("\0\xff\x80", 3));
    // With no slash inside it, a 150-character name cannot be split between the ustar prefix and
    // name fields.
    write_host(root / "names" / (std::string(146, 'n') + ".txt"), "long name");
}

class TarInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tar_interop_XXXXXX";
        host_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(host_); }

    // Extracts `archive` (a host file) through the device code and compares with `tree`.
    void expect_extracts_to(const fs::path& archive, const fs::path& tree, TarOpenMode mode = TarOpenModeRead) {
        // A new card for each call keeps files of an earlier extraction out of the comparison.
        TempCard card;
        card.write("ext/archive.tar", file_bytes(archive));
        UnpackOptions options;
        options.mode = mode;
        const Unpack out = unpack(card, "/ext/archive.tar", "/ext/out", options);
        // A failed unpack does not end the check: the trees are still compared, which shows how
        // far the extraction got.
        EXPECT_TRUE(out.opened && out.result) << archive << "\n" << out.console;
        const Tree expected = scan(tree), actual = scan(card.host_path("ext/out"));
        EXPECT_TRUE(actual == expected) << archive << "\nexpected:" << expected << "\nactual:" << actual;
    }

    fs::path host_;
};

TEST_F(TarInterop, GnuTarAndBsdtarArchivesExtractByteIdentically) {
    const fs::path base = host_ / "base", full = host_ / "full";
    make_base_tree(base);
    make_long_tree(full);
    struct Case {
        const char* name;
        const char* command;  // archive, then tree
        const fs::path* tree;
    };
    // The ustar cases use the base tree because the format cannot hold the long names; the others
    // get the full tree. "-C tree ." stores names relative to the tree's root, so the entries land
    // directly in the output folder.
    const Case cases[] = {
        {"gnu tar ustar", "tar --format=ustar -cf %s -C %s .", &base},
        {"gnu tar gnu", "tar --format=gnu -cf %s -C %s .", &full},
        {"gnu tar pax", "tar --format=pax -cf %s -C %s .", &full},
        {"bsdtar default", "bsdtar -cf %s -C %s .", &full},
        {"bsdtar ustar", "bsdtar --format=ustar -cf %s -C %s .", &base},
        {"bsdtar gnutar", "bsdtar --format=gnutar -cf %s -C %s .", &full},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = host_ / (std::string(c.name) + ".tar");
        char command[1024];
        // The quoted strings are temporaries that live until the end of this statement, long
        // enough for snprintf to read them.
        std::snprintf(command, sizeof(command), c.command, quoted(archive).c_str(), quoted(*c.tree).c_str());
        run(command);
        expect_extracts_to(archive, *c.tree);
    }
}

TEST_F(TarInterop, CompressedArchivesOfGnuTarOutputExtract) {
    const fs::path full = host_ / "full";
    make_long_tree(full);
    const fs::path archive = host_ / "pax.tar";
    run("tar --format=pax -cf " + quoted(archive) + " -C " + quoted(full) + " .");
    const std::string tar = file_bytes(archive);
    // The same tar is packed with three window and lookahead pairs. The reader is told only the
    // mode, so it has to take both exponents from the file's header.
    for(const auto& [window, lookahead] : {std::pair<uint8_t, uint8_t>{8, 4}, {11, 4}, {13, 6}}) {
        std::vector<uint8_t> compressed;
        std::string error;
        ASSERT_TRUE(resource_pack::compress_archive(std::vector<uint8_t>(tar.begin(), tar.end()), window, lookahead,
                                                    &compressed, &error))
            << error;
        const fs::path compressed_path = host_ / ("pax.w" + std::to_string(window) + ".tar.hs");
        std::ofstream(compressed_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(compressed.data()), static_cast<std::streamsize>(compressed.size()));
        expect_extracts_to(compressed_path, full, TarOpenModeReadHeatshrink);
    }
}

// resource_pack output on the device: the tree plus its Manifest, plain and compressed.
TEST_F(TarInterop, ResourcePackArchivesExtractWithTheirManifest) {
    const fs::path full = host_ / "full";
    make_long_tree(full);
    resource_pack::Options options;
    // The same options serve make_manifest and write_archive, so the expected Manifest is built
    // from the settings used for the archive.
    options.timestamp = 1700000000;
    std::string manifest, error;
    ASSERT_TRUE(resource_pack::make_manifest(full, options, &manifest, &error)) << error;
    const fs::path expected = host_ / "expected";
    fs::copy(full, expected, fs::copy_options::recursive);
    // The archive holds a Manifest that the source folder lacks, so it is added to a copy and
    // `full` stays as it was for write_archive.
    write_host(expected / "Manifest", manifest);

    for(bool compress : {false, true}) {
        options.compress = compress;
        const fs::path archive = host_ / (compress ? "res.tar.hs" : "res.tar");
        ASSERT_TRUE(resource_pack::write_archive(full, archive, options, &error)) << error;
        expect_extracts_to(archive, expected, compress ? TarOpenModeReadHeatshrink : TarOpenModeRead);
    }
}

}  // namespace
