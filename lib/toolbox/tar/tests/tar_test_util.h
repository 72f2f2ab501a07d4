/*
 * Builds tar archives in a host string, extracts archives from a test card inside a simulated run,
 * and reads host folders into values that can be compared. ArchiveBuilder turns chained calls into
 * the bytes of an archive. unpack takes a card path, so the archive must already be on the card
 * when it is called; it runs the extraction under a system scope and carries the results back to
 * the host. scan then turns a folder into a Tree, which can be compared with an expected one and
 * printed on a mismatch.
 */
#pragma once
// Shared by the archive tests: extraction inside a run with the storage service, archives built in
// memory, and host trees read back from the card.
#include <gtest/gtest.h>
#include <kernel/sim.h>
#include <microtar.h>
#include <storage_fixture.h>
#include <system_run.h>
#include <tar/tar_archive.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace tar_test {

namespace fs = std::filesystem;
using storage_test::TempCard;

// The scope object lives until `f` has returned, so everything `f` calls runs under it.
template <typename F>
auto sys(F&& f) {
    sim::SystemScope system;
    return f();
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The defaults describe a failure, so a run that stops before the results are copied leaves
// `opened` and `result` false.
struct Unpack {
    bool opened = false;
    bool result = false;
    std::string console;
    sim::OutcomeKind outcome = sim::OutcomeKind::Crash;
};

// `context` is used only when `callback` is set.
struct UnpackOptions {
    TarOpenMode mode = TarOpenModeRead;
    tar_unpack_file_cb callback = nullptr;
    void* context = nullptr;
    bool debug_log = false;
};

// Opens `archive` (a card path) and extracts it to `destination` inside a run.
inline Unpack unpack(const TempCard& card, const char* archive, const char* destination,
                     const UnpackOptions& options = {}) {
    Unpack out;
    test::RunConfig config;
    config.debug_log = options.debug_log;
    const auto result = test::run_in_system(
        [&] {
            Storage* storage = storage_test::start_storage(card.path());
            sys([&] {
                TarArchive* tar = tar_archive_alloc(storage);
                const bool opened = tar_archive_open(tar, archive, options.mode);
                bool result = false;
                // A failed open skips the callback and the extraction, so `result` stays false.
                // The archive is freed on both paths.
                if(opened) {
                    if(options.callback) tar_archive_set_file_callback(tar, options.callback, options.context);
                    result = tar_archive_unpack_to(tar, destination, nullptr);
                }
                tar_archive_free(tar);
                // `out` belongs to the host, so the locals are copied to it under a host scope
                // after the archive has been freed.
                sim::HostScope host;
                out.opened = opened;
                out.result = result;
                return 0;
            });
        },
        config);
    out.console = result.console;
    out.outcome = result.outcome.kind;
    // ASSERT_EQ cannot be used in a function that returns a value, so a crash is recorded as a
    // test failure and `out` is still returned.
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message << "\n" << result.console;
    return out;
}

// The search resumes one character after the start of each match, so overlapping matches count:
// "aa" occurs 3 times in "aaaa".
inline size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for(size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// A tar archive written with our own writer: entries of any type and name.
class ArchiveBuilder {
public:
    // The tar state is given the addresses of `ops_` and `bytes_`, so the builder must stay in
    // place while entries are added.
    ArchiveBuilder() {
        std::memset(&tar_, 0, sizeof(tar_));
        mtar_init(&tar_, MTAR_WRITE, &ops_, &bytes_);
    }
    ArchiveBuilder& file(const std::string& name, const std::string& data) {
        add(name, MTAR_TREG, data);
        return *this;
    }
    ArchiveBuilder& dir(const std::string& name) {
        add(name, MTAR_TDIR, "");
        return *this;
    }
    ArchiveBuilder& symlink(const std::string& name, const std::string& target) {
        // The target travels in the header's link name, so the size is 0 and no data follows.
        mtar_header_t header = make_header(name, MTAR_TSYM, 0);
        std::snprintf(header.linkname, sizeof(header.linkname), "%s", target.c_str());
        EXPECT_EQ(mtar_write_header(&tar_, &header), MTAR_ESUCCESS);
        return *this;
    }
    // Call it once, after the last entry: finalizing appends the end of the archive through
    // `write`, so it has to come before `bytes_` is returned.
    std::string finish() {
        EXPECT_EQ(mtar_finalize(&tar_), MTAR_ESUCCESS);
        mtar_close(&tar_);
        return bytes_;
    }

private:
    // `stream` is the `bytes_` pointer given to mtar_init.
    static int write(void* stream, const void* data, unsigned size) {
        static_cast<std::string*>(stream)->append(static_cast<const char*>(data), size);
        return MTAR_ESUCCESS;
    }
    // Zeroing first leaves the fields not set here at 0. A name longer than the header field is
    // cut to fit.
    static mtar_header_t make_header(const std::string& name, unsigned type, unsigned size) {
        mtar_header_t header;
        std::memset(&header, 0, sizeof(header));
        header.mode = type == MTAR_TDIR ? 0755 : 0644;
        header.type = type;
        header.size = size;
        std::snprintf(header.name, sizeof(header.name), "%s", name.c_str());
        return header;
    }
    void add(const std::string& name, unsigned type, const std::string& data) {
        const mtar_header_t header = make_header(name, type, static_cast<unsigned>(data.size()));
        EXPECT_EQ(mtar_write_header(&tar_, &header), MTAR_ESUCCESS);
        // Folders and empty files consist of the header alone. Otherwise the length written equals
        // the size announced in the header.
        if(!data.empty()) {
            EXPECT_EQ(mtar_write_data(&tar_, data.data(), static_cast<unsigned>(data.size())), MTAR_ESUCCESS);
        }
    }

    std::string bytes_;
    mtar_t tar_;
    const mtar_ops_t ops_ = {nullptr, write, nullptr, nullptr};
};

// Files (relative path → contents) and folders of a host tree.
struct Tree {
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
    bool operator==(const Tree& other) const { return files == other.files && folders == other.folders; }
};

// Paths are relative to `root` with forward slashes: a file root/a/b.txt gives the folder "a" and
// the file "a/b.txt".
inline Tree scan(const fs::path& root) {
    Tree tree;
    for(const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if(entry.is_directory()) {
            tree.folders.push_back(relative);
        } else {
            tree.files[relative] = file_bytes(entry.path());
        }
    }
    // Directory iteration has no fixed order, and the vectors are compared element by element. The
    // map keeps the files sorted by itself.
    std::sort(tree.folders.begin(), tree.folders.end());
    return tree;
}

inline std::ostream& operator<<(std::ostream& out, const Tree& tree) {
    for(const auto& folder : tree.folders) out << "\n  D " << folder;
    for(const auto& [name, data] : tree.files) out << "\n  F " << name << " (" << data.size() << " bytes)";
    return out;
}

}  // namespace tar_test
