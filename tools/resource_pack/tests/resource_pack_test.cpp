/*
 * Checks the manifest text line by line against the files on disk, then checks that unsuitable
 * input is refused. The manifest test walks the lines in order, remembering folders as they
 * appear, so it verifies ordering as well as content. The rejection test reuses one temporary
 * folder, changing its contents between calls.
 */
#include <gtest/gtest.h>
#include <md5.h>
#include <resource_pack.h>

#include <sstream>

#include "pack_test_util.h"

namespace fs = std::filesystem;
using namespace pack_test;

TEST(ResourcePack, ManifestListsFoldersBeforeTheirContentsWithDigests) {
    TempDir dir;
    make_tree(dir.path());
    resource_pack::Options options;
    options.version = "7";
    options.timestamp = 1700000000;
    std::string manifest, error;
    ASSERT_TRUE(resource_pack::make_manifest(dir.path(), options, &manifest, &error)) << error;

    std::istringstream lines(manifest);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "V:7");
    std::getline(lines, line);
    EXPECT_EQ(line, "T:1700000000");
    std::vector<std::string> seen_folders;
    size_t files = 0;
    while(std::getline(lines, line)) {
        ASSERT_GE(line.size(), 2u);
        const std::string payload = line.substr(2);
        std::string path = payload;
        if(line[0] == 'D') {
            seen_folders.push_back(payload);
        } else {
            ASSERT_EQ(line[0], 'F') << line;
            ASSERT_EQ(payload.find(':'), 32u) << line;
            // After the 32-digit digest and its colon, the size starts at 33. For a size of 12,
            // size_end is 35 and the path starts at 36.
            const size_t size_end = payload.find(':', 33);
            path = payload.substr(size_end + 1);
            const auto data = read_bytes(dir.path() / path);
            EXPECT_EQ(payload.substr(0, 32), resource_pack::Md5::hex(resource_pack::Md5::of(data.data(), data.size())));
            EXPECT_EQ(payload.substr(33, size_end - 33), std::to_string(data.size()));
            files++;
        }
        // For "a/b.txt" the folder "a" must already have been seen; top-level entries have no
        // slash and skip the check.
        const size_t slash = path.rfind('/');
        if(slash != std::string::npos) {
            EXPECT_NE(std::find(seen_folders.begin(), seen_folders.end(), path.substr(0, slash)), seen_folders.end())
                << path << " listed before its folder";
        }
    }
    const Tree tree = scan(dir.path());
    EXPECT_EQ(files, tree.files.size());
    // Sorted because manifest order may differ from the scan's; a repeated folder would still fail
    // the comparison.
    std::sort(seen_folders.begin(), seen_folders.end());
    EXPECT_EQ(seen_folders, tree.folders);
}

TEST(ResourcePack, RejectsWhatItCannotPack) {
    TempDir dir;
    std::string error;
    std::vector<uint8_t> tar;
    EXPECT_FALSE(resource_pack::make_tar(dir.path() / "missing", {}, &tar, &error));
    write_bytes(dir.path() / "Manifest", {'x'});
    EXPECT_FALSE(resource_pack::make_tar(dir.path(), {}, &tar, &error));
    EXPECT_NE(error.find("Manifest"), std::string::npos);
    // Removed so that the next failure can only come from the symlink.
    fs::remove(dir.path() / "Manifest");
    fs::create_symlink("/etc/passwd", dir.path() / "link");
    EXPECT_FALSE(resource_pack::make_tar(dir.path(), {}, &tar, &error));
    std::vector<uint8_t> compressed;
    // heatshrink needs a lookahead smaller than its window, so 4 with 4 must be refused.
    EXPECT_FALSE(resource_pack::compress_archive({1, 2, 3}, 4, 4, &compressed, &error));
}

