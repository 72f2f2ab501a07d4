/*
 * Builds an update package folder from its part files and stages a finished package on a card
 * folder. Both jobs run in the same order: check the input, print the JSON text in memory, then
 * write through one Transaction. Refused input therefore stops before anything is written. The
 * results are filled under temporary paths, installed at their final places and then committed, so
 * a new output file has to join that sequence before the commit.
 */
#include "package.h"

#include <cjson/cJSON.h>
#include <toolbox/crc32.h>

#include <fstream>
#include <memory>
#include <set>

namespace pkg {
namespace {

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// cJSON_Print hands over a buffer that the caller must release with cJSON_free, hence the second
// smart pointer. The text is copied into the string before that buffer goes away.
std::string print_json(const Json& json) {
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(json.get()), &cJSON_free);
    if(!text) fail(kExitCantCreate, "out of memory printing JSON");
    return std::string(text.get()) + "\n";
}

uint32_t crc32_of_file(const fs::path& path) {
    require_readable_file(path, "updater image");
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(64 * 1024);
    // The checksum is carried from chunk to chunk, starting at 0. The last read usually comes up
    // short and ends the loop, but gcount still gives its bytes: a 100000-byte file is hashed as
    // 65536 and then 34464 bytes.
    uint32_t crc = 0;
    while(in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        crc = crc32_calc_buffer(crc, chunk.data(), static_cast<size_t>(in.gcount()));
    }
    // The loop stops on any stream failure, so only the end-of-file state proves that the whole
    // file went into the checksum. A file that failed to open ends up here too.
    if(in.bad() || !in.eof()) fail(kExitNoInput, "cannot read '" + path.string() + "'");
    return crc;
}

void copy_into(const fs::path& source, const fs::path& target) {
    std::error_code error;
    fs::copy(source, target, fs::copy_options::recursive, error);
    if(error) {
        fail(kExitCantCreate, "cannot copy '" + source.string() + "' to '" + target.string() + "': " + error.message());
    }
}

// A folder that `build` may replace: missing, empty, or an earlier package.
bool replaceable_package_folder(const fs::path& dir) {
    std::error_code error;
    // symlink_status does not follow links, so a link to a folder counts as a link and is refused.
    // A status error gives neither of the two accepted types and is refused as well.
    auto status = fs::symlink_status(dir, error);
    if(status.type() == fs::file_type::not_found) return true;
    if(status.type() != fs::file_type::directory) return false;
    // Both calls return false on an error, so a folder that cannot be examined is not treated as
    // replaceable.
    return fs::is_empty(dir, error) || fs::is_regular_file(dir / kManifestName, error);
}

// The device extracts the resource archive as a plain tar; a heatshrink-compressed archive (its
// file starts with "HSDS") is refused.
void require_plain_resource_archive(const fs::path& path) {
    if(heatshrink_compressed(path)) {
        usage_error("resource archive '" + path.string() +
                    "' is heatshrink-compressed; the device installs plain tar archives only");
    }
}

}  // namespace

void build_package(const BuildOptions& options) {
    struct Entry {
        const char* key;
        const char* what;
        const std::optional<fs::path>& path;
    };
    // Entry refers to an optional, while the stage path is mandatory and plain. This local wraps
    // it and must live as long as the table.
    const std::optional<fs::path> stage = options.stage;
    const Entry entries[] = {
        {"updater_stage", "updater image", stage},
        {"updater_dfu", "DFU file", options.dfu},
        {"updater_sil_radio_fw", "radio stack", options.radio_stack},
        {"updater_sil_fw", "wireless firmware", options.wireless_firmware},
        {"updater_resources", "resource archive", options.resources},
    };
    // The package is flat, so parts are told apart by file name alone: a/fw.bin and b/fw.bin
    // clash. Seeding the set with the manifest's name keeps a part from taking that place.
    std::set<std::string> names{kManifestName};
    for(const Entry& entry : entries) {
        if(!entry.path) continue;
        require_readable_file(*entry.path, entry.what);
        std::string name = entry.path->filename().string();
        if(!names.insert(name).second) {
            usage_error(std::string(entry.what) + " '" + entry.path->string() + "': the package already holds a file named '" +
                        name + "'");
        }
    }
    if(options.resources) require_plain_resource_archive(*options.resources);
    // A path with a trailing slash, such as "out/", has an empty file name and is refused here.
    if(options.out.filename().empty()) usage_error("--out '" + options.out.string() + "' names no folder");
    if(!replaceable_package_folder(options.out)) {
        fail(kExitCantCreate, "'" + options.out.string() + "' exists and is not a package folder");
    }

    Json manifest(cJSON_CreateObject());
    cJSON_AddNumberToObject(manifest.get(), "version", 1);
    cJSON_AddNumberToObject(manifest.get(), "target", options.target);
    cJSON_AddNumberToObject(manifest.get(), "updater_stage_crc32", crc32_of_file(options.stage));
    // Parts that were not given get no key at all. The others are recorded by bare file name,
    // which matches where the copy loop below puts them.
    for(const Entry& entry : entries) {
        if(entry.path) cJSON_AddStringToObject(manifest.get(), entry.key, entry.path->filename().c_str());
    }
    if(options.name) cJSON_AddStringToObject(manifest.get(), "update_name", options.name->c_str());
    std::string manifest_text = print_json(manifest);

    Transaction transaction;
    fs::path parent = options.out.parent_path();
    if(!parent.empty()) transaction.make_dirs(parent);
    fs::path folder = transaction.temp_dir(options.out);
    for(const Entry& entry : entries) {
        if(entry.path) copy_into(*entry.path, folder / entry.path->filename());
    }
    write_bytes(folder / kManifestName, manifest_text.data(), manifest_text.size());
    transaction.install(folder, options.out);
    transaction.commit();
}

std::string stage_package(const StageOptions& options) {
    std::error_code error;
    if(!fs::is_directory(options.package, error)) {
        fail(kExitNoInput, "package '" + options.package.string() + "' is not a folder");
    }
    require_readable_file(options.package / kManifestName, "package manifest");
    // The canonical path has links, dots and trailing slashes resolved, so "pkgs/v1/." still
    // yields the folder name "v1" used on the card.
    fs::path package = fs::canonical(options.package, error);
    if(error) fail(kExitNoInput, "package '" + options.package.string() + "': " + error.message());
    std::string name = package.filename().string();
    std::string card_path = std::string(kCardUpdateFolder) + "/" + name + "/" + kManifestName;
    // The fixed parts of the path take 26 bytes, which leaves 229 for the package name.
    if(card_path.size() > kPointerMaxLength) {
        usage_error("package name '" + name + "' makes the manifest path longer than 255 bytes");
    }

    fs::path ext = options.sd / "ext";
    fs::path target = ext / "update" / name;
    // The comparison is by file identity, so it also catches a package reached through another
    // spelling or a link. Missing targets skip it.
    if(fs::exists(target, error) && fs::equivalent(target, package, error)) {
        usage_error("package '" + options.package.string() + "' is the staged copy itself");
    }
    auto target_type = fs::symlink_status(target, error).type();
    if(target_type != fs::file_type::not_found && target_type != fs::file_type::directory) {
        fail(kExitCantCreate, "'" + target.string() + "' exists and is not a folder");
    }

    Json session(cJSON_CreateObject());
    cJSON_AddBoolToObject(session.get(), "do_update_u5_firmware", options.flags.firmware);
    cJSON_AddBoolToObject(session.get(), "do_update_917_firmware", options.flags.wireless_firmware);
    cJSON_AddBoolToObject(session.get(), "do_update_917_radio_stack", options.flags.radio_stack);
    cJSON_AddBoolToObject(session.get(), "do_update_resources", options.flags.resources);
    std::string session_text = print_json(session);

    Transaction transaction;
    // Creating ext/update also creates ext, where the session and pointer files go.
    transaction.make_dirs(target.parent_path());
    fs::path folder = transaction.temp_dir(target);
    copy_into(package, folder);
    fs::path session_file = transaction.temp_file(ext / kSessionName);
    write_bytes(session_file, session_text.data(), session_text.size());
    fs::path pointer_file = transaction.temp_file(ext / kPointerName);
    write_bytes(pointer_file, card_path.data(), card_path.size());

    // The pointer goes last, after the folder whose manifest it names and after the session file.
    transaction.install(folder, target);
    transaction.install(session_file, ext / kSessionName);
    transaction.install(pointer_file, ext / kPointerName);
    transaction.commit();
    return card_path;
}

}  // namespace pkg
