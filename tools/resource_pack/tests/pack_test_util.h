/*
 * Gives the packing tests a temporary folder, a fixed sample tree, and the means to read a tree
 * back into memory for comparison. make_tree fills a folder, run executes a shell command on it or
 * its archive, and scan turns the outcome into plain containers that can be compared. The helpers
 * are inline so that several test sources can include them.
 */
#pragma once
// Temporary folders, a sample resource tree and tree comparison for the resource_pack tests.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace pack_test {

inline std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& data) {
    // Creates missing parent folders, so callers can name a deep path directly.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::string run(const std::string& command) {
    // Error output joins the normal output, so a failing command explains itself in the assertion
    // message.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t count;
    while((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, count);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/resource_pack_XXXXXX";
        // mkdtemp creates the folder and writes its unique name into pattern. The string is copied
        // into path_ before the local array goes away.
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Files of the tree below `root` (relative path → contents) and its folders.
struct Tree {
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> folders;
};

inline Tree scan(const fs::path& root) {
    Tree tree;
    for(const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if(entry.is_directory()) {
            tree.folders.push_back(relative);
        } else {
            tree.files[relative] = read_bytes(entry.path());
        }
    }
    // Iteration order is unspecified; sorting lets two scans be compared directly. The file map is
    // ordered by its keys already.
    std::sort(tree.folders.begin(), tree.folders.end());
    return tree;
}

// Nested folders, a 120-character and a 300-character path, an empty file and folder, binary data.
inline void make_tree(const fs::path& root) {
    // The fixed seed makes each call produce the same tree.
    std::mt19937 random(3);
    std::vector<uint8_t> binary(70000);
    for(auto& byte : binary) byte = static_cast<uint8_t>(random());
    write_bytes(root / "apps_assets/updater/anim/frame.bin", binary);
    write_bytes(root / "apps_assets/updater/text.txt", {'h', 'i', '\n'});
    write_bytes(root / "apps_assets/empty.bin", {});
    fs::create_directories(root / "apps_assets/empty folder");
    // The folder part alone has 60 + 1 + 50 = 111 characters, more than the 100 bytes of a ustar
    // name field.
    const std::string long_folder = std::string(60, 'a') + "/" + std::string(50, 'b');
    write_bytes(root / long_folder / "long_name_file.dat", {1, 2, 3});
    std::string deep = "deep";
    // The twelve levels and the file name add up to 291 characters, beyond the 256 that ustar's
    // prefix and name fields can express together.
    for(int i = 0; i < 12; i++) deep += "/level_" + std::to_string(i) + std::string(15, 'x');
    write_bytes(root / deep / "leaf.bin", {0, 0xFF, 0x80});
}

}  // namespace pack_test

