#pragma once
// Resource archives for update packages (host tools): a ustar archive of a folder with a generated
// "Manifest" at its root, plain or in the compressed layout ("HSDS", version, window and lookahead
// exponents, heatshrink stream).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace resource_pack {

struct Options {
    std::string version = "1";  // the "V:" line
    uint64_t timestamp = 0;     // the "T:" line and the entries' modification time
    bool compress = false;
    uint8_t window_sz2 = 11;
    uint8_t lookahead_sz2 = 4;
};

// The manifest of the tree below `source`: "V:", "T:", then in path order a "D:<path>" line for each
// folder (before what it contains) and an "F:<md5>:<size>:<path>" line for each file. Paths are
// relative, with '/'. False (and `error`) for entries that are neither files nor folders.
bool make_manifest(const std::filesystem::path& source, const Options& options, std::string* manifest,
                   std::string* error);

// The tar archive of `source`: "Manifest" first, then the folders and files in manifest order.
bool make_tar(const std::filesystem::path& source, const Options& options, std::vector<uint8_t>* tar,
              std::string* error);

// `tar` in the compressed-archive layout.
bool compress_archive(const std::vector<uint8_t>& tar, uint8_t window_sz2, uint8_t lookahead_sz2,
                      std::vector<uint8_t>* archive, std::string* error);

// make_tar, compressed when the options say so, written to `archive_path`.
bool write_archive(const std::filesystem::path& source, const std::filesystem::path& archive_path,
                   const Options& options, std::string* error);

}  // namespace resource_pack
