/*
 * Turns a folder into a tar archive with a generated manifest, built in memory and optionally
 * compressed. A recursive walk produces a sorted item list; the manifest is made from that list,
 * and the tar entries follow the same order. Files are read once for their digest and again for
 * the archive, so the folder must not change during a run. Failures return false with a message,
 * and the in-memory results are assigned only on success.
 */
#include "resource_pack.h"

#include <heatshrink_encoder.h>
#include <microtar.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "md5.h"

namespace fs = std::filesystem;

namespace resource_pack {
namespace {

constexpr const char* kManifestName = "Manifest";

struct Item {
    std::string path;  // relative, '/'-separated
    fs::path source;
    bool is_directory;
};

// Returns false so that callers can report and leave in one statement. A null error drops the
// message.
bool fail(std::string* error, const std::string& message) {
    if(error) *error = message;
    return false;
}

// Folders and files below `source`, depth first, each folder before its contents, names sorted.
bool collect(const fs::path& source, const std::string& prefix, std::vector<Item>* items, std::string* error) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // The error_code forms do not throw. A failing increment also ends the loop, so ec is examined
    // afterwards to tell a failure from the normal end.
    for(fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if(ec) return fail(error, "cannot list " + source.string() + ": " + ec.message());
    // The file system lists entries in no fixed order; sorting makes equal trees give equal
    // manifests and archives.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for(const auto& entry : entries) {
        const std::string path = prefix + entry.path().filename().string();
        // Must come before the other tests, which follow links and would take a link for its
        // target. A link to a parent folder could then recurse without end.
        if(entry.is_symlink()) return fail(error, "symbolic links are not supported: " + entry.path().string());
        if(entry.is_directory()) {
            items->push_back({path, entry.path(), true});
            // The path becomes the prefix of the next level, so "apps" passes on "apps/" and a
            // file "a.bin" in it is stored as "apps/a.bin".
            if(!collect(entry.path(), path + "/", items, error)) return false;
        } else if(entry.is_regular_file()) {
            // Only the root is checked, because the generated manifest is stored there. A deeper
            // file with this name is packed like any other.
            if(prefix.empty() && path == kManifestName) {
                return fail(error, "the folder already holds a file named Manifest");
            }
            items->push_back({path, entry.path(), false});
        } else {
            return fail(error, "not a file or folder: " + entry.path().string());
        }
    }
    return true;
}

bool read_file(const fs::path& path, std::vector<uint8_t>* data, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if(!in) return fail(error, "cannot read " + path.string());
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal; bad() reports a real read error, which would
    // otherwise pass as a shorter file.
    if(in.bad()) return fail(error, "cannot read " + path.string());
    return true;
}

bool collect_items(const fs::path& source, std::vector<Item>* items, std::string* error) {
    if(!fs::is_directory(source)) return fail(error, source.string() + " is not a folder");
    return collect(source, "", items, error);
}

// Success is reported through ok, as the return value carries the text. A three-byte file "abc" at
// a/b.txt gives the line F:900150983cd24fb0d6963f7d28e17f72:3:a/b.txt.
std::string manifest_of(const std::vector<Item>& items, const Options& options, std::string* error, bool* ok) {
    std::string text = "V:" + options.version + "\n" + "T:" + std::to_string(options.timestamp) + "\n";
    *ok = true;
    for(const auto& item : items) {
        if(item.is_directory) {
            text += "D:" + item.path + "\n";
            continue;
        }
        std::vector<uint8_t> data;
        if(!read_file(item.source, &data, error)) {
            *ok = false;
            return {};
        }
        text += "F:" + Md5::hex(Md5::of(data.data(), data.size())) + ":" + std::to_string(data.size()) + ":" +
                item.path + "\n";
    }
    return text;
}

// microtar output into a byte vector.
int vector_write(void* stream, const void* data, unsigned size) {
    auto* out = static_cast<std::vector<uint8_t>*>(stream);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return MTAR_ESUCCESS;
}

// Only writing is provided. That is enough because entries are appended in order and earlier bytes
// are not revisited.
const mtar_ops_t vector_ops = {nullptr, vector_write, nullptr, nullptr};

bool write_entry(mtar_t* tar, const std::string& name, bool is_directory, const std::vector<uint8_t>& data,
                 uint64_t mtime, std::string* error) {
    // The two extra bytes are the slash added to folder names and the terminating zero, both
    // copied into header.name below.
    if(name.size() + 2 > MTAR_NAME_MAX) return fail(error, "path too long: " + name);
    if(data.size() > UINT32_MAX) return fail(error, "file too large: " + name);
    mtar_header_t header;
    // Fields not set here stay zero, so the archive does not depend on leftover memory.
    std::memset(&header, 0, sizeof(header));
    header.mode = is_directory ? 0755 : 0644;
    header.mtime = static_cast<unsigned>(mtime);
    header.type = is_directory ? MTAR_TDIR : MTAR_TREG;
    header.size = is_directory ? 0 : static_cast<unsigned>(data.size());
    const std::string stored = is_directory ? name + "/" : name;
    std::memcpy(header.name, stored.c_str(), stored.size() + 1);
    int r = mtar_write_header(tar, &header);
    // Folders and empty files consist of a header alone.
    if(r == MTAR_ESUCCESS && !data.empty()) r = mtar_write_data(tar, data.data(), static_cast<unsigned>(data.size()));
    if(r != MTAR_ESUCCESS) return fail(error, "tar: " + name + ": " + mtar_strerror(r));
    return true;
}

}  // namespace

bool make_manifest(const fs::path& source, const Options& options, std::string* manifest, std::string* error) {
    std::vector<Item> items;
    if(!collect_items(source, &items, error)) return false;
    bool ok = false;
    std::string text = manifest_of(items, options, error, &ok);
    if(ok && manifest) *manifest = std::move(text);
    return ok;
}

bool make_tar(const fs::path& source, const Options& options, std::vector<uint8_t>* tar_out, std::string* error) {
    std::vector<Item> items;
    if(!collect_items(source, &items, error)) return false;
    bool ok = false;
    const std::string manifest = manifest_of(items, options, error, &ok);
    if(!ok) return false;

    std::vector<uint8_t> out;
    mtar_t tar;
    std::memset(&tar, 0, sizeof(tar));
    if(mtar_init(&tar, MTAR_WRITE, &vector_ops, &out) != MTAR_ESUCCESS) return fail(error, "tar: cannot start");
    if(!write_entry(&tar, kManifestName, false, std::vector<uint8_t>(manifest.begin(), manifest.end()),
                    options.timestamp, error)) {
        return false;
    }
    for(const auto& item : items) {
        std::vector<uint8_t> data;
        // For a folder data stays empty, which write_entry relies on to skip the contents.
        if(!item.is_directory && !read_file(item.source, &data, error)) return false;
        if(!write_entry(&tar, item.path, item.is_directory, data, options.timestamp, error)) return false;
    }
    // Adds the closing records of the archive, so it has to run before out is handed over.
    const int r = mtar_finalize(&tar);
    mtar_close(&tar);
    if(r != MTAR_ESUCCESS) return fail(error, std::string("tar: ") + mtar_strerror(r));
    *tar_out = std::move(out);
    return true;
}

bool compress_archive(const std::vector<uint8_t>& tar, uint8_t window_sz2, uint8_t lookahead_sz2,
                      std::vector<uint8_t>* archive, std::string* error) {
    // Null is returned for exponents outside heatshrink's limits, and also when memory runs out.
    heatshrink_encoder* encoder = heatshrink_encoder_alloc(window_sz2, lookahead_sz2);
    if(encoder == nullptr) {
        return fail(error, "unsupported window " + std::to_string(window_sz2) + " / lookahead " +
                               std::to_string(lookahead_sz2));
    }
    // A decoder needs both exponents before it can read the stream. With 11 and 4 the header bytes
    // are 48 53 44 53 01 0B 04 in hex.
    std::vector<uint8_t> out = {'H', 'S', 'D', 'S', 1, window_sz2, lookahead_sz2};
    uint8_t chunk[4096];
    // Polls until the encoder has no more output, one chunk at a time. The encoder accepts no new
    // input while output is pending, so this follows each sink.
    auto drain = [&]() {
        HSE_poll_res poll;
        do {
            size_t produced = 0;
            poll = heatshrink_encoder_poll(encoder, chunk, sizeof(chunk), &produced);
            out.insert(out.end(), chunk, chunk + produced);
        } while(poll == HSER_POLL_MORE);
        return poll == HSER_POLL_EMPTY;
    };
    bool ok = true;
    size_t offset = 0;
    while(ok && offset < tar.size()) {
        size_t taken = 0;
        // The encoder takes only what fits its input buffer, so the offset moves by the amount
        // taken, not by the amount offered.
        ok = heatshrink_encoder_sink(encoder, tar.data() + offset, tar.size() - offset, &taken) == HSER_SINK_OK;
        offset += taken;
        ok = ok && drain();
    }
    while(ok) {
        // Signals the end of input and must be repeated until DONE, since the last bits may still
        // need draining. An empty tar comes straight here.
        const HSE_finish_res finish = heatshrink_encoder_finish(encoder);
        if(finish == HSER_FINISH_DONE) break;
        ok = finish == HSER_FINISH_MORE && drain();
    }
    // Released before the result is tested, so both outcomes free it.
    heatshrink_encoder_free(encoder);
    if(!ok) return fail(error, "heatshrink encoder failed");
    *archive = std::move(out);
    return true;
}

bool write_archive(const fs::path& source, const fs::path& archive_path, const Options& options,
                   std::string* error) {
    std::vector<uint8_t> tar;
    if(!make_tar(source, options, &tar, error)) return false;
    std::vector<uint8_t> compressed;
    if(options.compress && !compress_archive(tar, options.window_sz2, options.lookahead_sz2, &compressed, error)) {
        return false;
    }
    const std::vector<uint8_t>& data = options.compress ? compressed : tar;
    std::ofstream out(archive_path, std::ios::binary | std::ios::trunc);
    if(!out) return fail(error, "cannot write " + archive_path.string());
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    // Closing flushes the stream, so a full disk may only show up here.
    if(!out) return fail(error, "cannot write " + archive_path.string());
    return true;
}

}  // namespace resource_pack
