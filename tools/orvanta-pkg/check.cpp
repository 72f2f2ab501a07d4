/*
 * Checks an update package by letting the device's own update code install it in the simulator on
 * a throwaway card, then prints a verdict and returns the exit code. check_package stages the
 * package and starts check_body as the simulated task, which runs the update stages in order and
 * stops at the first refusal. Results come back through the Verdict behind g_verdict and through
 * the console text. The host side then adds findings of its own, which can still turn a valid
 * verdict into an invalid one.
 */
#include "check.h"

#include "device_run.h"

#include "package.h"

#include <core/kova.h>
#include <hal_host/board.h>
#include <kernel/sim.h>
#include <dfu_file.h>
#include <storage/storage.h>
#include <update_task_i.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace pkg {
namespace {

// What the device concluded, filled in by the check task (host allocations only).
struct Verdict {
    // Set by check_body, and cleared again by check_package when the resource archive turns out to
    // hold no Manifest.
    bool valid = false;
    std::string status;  // the status text of the device's failure screen
    // Bit mask of UpdateExecutorTaskStageGroup values, telling which parts the package installs.
    uint8_t groups = 0;
    uint8_t target = 0;
    std::string name;
    std::string note;  // the tool's own explanation where the device's text is ambiguous
    std::string reason;  // what the tool refuses beyond the device's own checks
    // True only if the resource stage itself ran and failed; it limits the search for a compressed
    // archive to that case.
    bool resources_failed = false;
    std::string console;
};

// Placed as /ext/Manifest before the run: the resource clean-up passes over it (an unknown line),
// and an archive with a Manifest at its root replaces it.
constexpr char kPlaceholderManifest[] = "#orvanta-pkg check: no Manifest extracted\n";

// Points at a local of check_package during run_device and is null otherwise, since check_body
// ignores its argument.
Verdict* g_verdict = nullptr;

// An empty wireless-module image named by the manifest, as the reason to refuse it; "" otherwise.
std::string empty_image(UpdateExecutorTask* task, const UpdateManifest* manifest) {
    static const struct {
        uint8_t group;
        UpdateManifestPath path;
        const char* what;
    } kImages[] = {
        {UpdateExecutorTaskStageGroup917Radio, UpdateManifestPath917Radio, "radio stack"},
        {UpdateExecutorTaskStageGroup917, UpdateManifestPath917, "wireless firmware"},
    };
    for(const auto& image : kImages) {
        // Images outside the package's groups are skipped, so a firmware-only package is not asked
        // for wireless files.
        if(!(task->state.groups & image.group)) continue;
        const char* path = kova_string_get_cstr(updater_manifest_get_path(manifest, image.path));
        FileInfo info = {};
        // Only a file that exists with size 0 is reported; when the stat fails, this function
        // stays silent.
        if(storage_common_stat(task->storage, path, &info) == FSE_OK && info.size == 0) {
            sim::HostScope host;
            return std::string("the ") + image.what + " image '" + path + "' is empty";
        }
    }
    return "";
}

// The update worker's stages that need no wireless module: the manifest stage, the DFU check with
// its flash write and compare (on the simulated flash) and the resource stages (on the throwaway
// card). The wireless-module images are only required to be non-empty.
int32_t check_body(void*) {
    start_storage();
    UpdateExecutorTask* task = update_executor_task_alloc();
    // Parsing comes first because the groups tested below are read from the task afterwards. Each
    // later stage runs only while valid holds, so the state and status left behind belong to the
    // first failure.
    bool valid = update_executor_task_parse_manifest(task);
    if(valid && (task->state.groups & UpdateExecutorTaskStageGroupFirmware)) valid = update_task_write_dfu(task);
    std::string reason;
    if(valid) {
        reason = empty_image(task, update_config_get_manifest(task->config));
        valid = reason.empty();
    }
    bool resources_failed = false;
    if(valid && (task->state.groups & UpdateExecutorTaskStageGroupResources)) {
        valid = update_task_handle_resources(task);
        resources_failed = !valid;
    }
    // The device reports a refused prefix or suffix with the text of the CRC check; tell them apart.
    const char* note = "";
    // Needs the stage at which the failure happened and the DFU file still open, so it must run
    // before the task is set to the Error stage and freed. The CRC is computed once more: if it is
    // right, the refusal came from the prefix or suffix.
    if(!valid && task->state.stage == UpdateExecutorTaskStageValidateDFUImage && storage_file_is_open(task->file)) {
        note = dfu_file_validate_crc(task->file, nullptr, nullptr)
                   ? "the DFU file's CRC is right; its prefix or suffix is refused (DfuSe 0x011A, device "
                     "0483:DF11:FFFF, prefix image size = file size - 16)"
                   : "the DFU file's CRC is wrong";
    }
    if(!valid) update_executor_task_set_progress(task, UpdateExecutorTaskStageError, 0);

    const UpdateManifest* manifest = update_config_get_manifest(task->config);
    {
        // check_package reads these values after the simulation has ended, so they are copied in
        // host scope. This has to happen before the task is freed, because status belongs to the
        // task and the manifest is reached through its config.
        sim::HostScope host;
        Verdict& verdict = *g_verdict;
        verdict.valid = valid;
        verdict.status = kova_string_get_cstr(task->state.status);
        verdict.groups = task->state.groups;
        verdict.target = updater_manifest_get_target(manifest);
        verdict.name = kova_string_get_cstr(manifest->update_name);
        verdict.note = note;
        verdict.reason = reason;
        verdict.resources_failed = resources_failed;
    }
    update_executor_task_free(task);
    sim::end_run(sim::OutcomeKind::Finished);
}

// Names the parts in table order, whatever the bits' values: firmware and resources together give
// "firmware, resources", and 0 gives "nothing to install".
std::string parts_text(uint8_t groups) {
    static const std::pair<uint8_t, const char*> kParts[] = {
        {UpdateExecutorTaskStageGroupFirmware, "firmware"},
        {UpdateExecutorTaskStageGroup917Radio, "radio stack"},
        {UpdateExecutorTaskStageGroup917, "wireless firmware"},
        {UpdateExecutorTaskStageGroupResources, "resources"},
    };
    std::string text;
    for(const auto& [bit, name] : kParts) {
        if(!(groups & bit)) continue;
        text += text.empty() ? "" : ", ";
        text += name;
    }
    return text.empty() ? "nothing to install" : text;
}

// Finds out from the device's log whether any page was programmed. The search depends on the exact
// wording of that message; if the text changes, every firmware package draws the warning in
// check_package.
bool writes_flash(const std::vector<std::string>& lines) {
    for(const std::string& line : lines) {
        if(line.find("] Programming flash page ") != std::string::npos) return true;
    }
    return false;
}

// Whether the package's resource archive starts with the heatshrink header's magic.
bool resource_archive_compressed(const fs::path& package) {
    std::vector<uint8_t> text = read_file(package / kManifestName);
    // If the text does not parse, manifest is null. The cJSON calls below accept null, and the
    // answer is then false.
    cJSON* manifest = cJSON_ParseWithLength(reinterpret_cast<const char*>(text.data()), text.size());
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(manifest, "updater_resources");
    bool compressed = false;
    if(cJSON_IsString(name)) compressed = heatshrink_compressed(package / name->valuestring);
    cJSON_Delete(manifest);
    return compressed;
}

// A host folder with the two storages bkp and ext, used as the simulated card and deleted with
// everything the run wrote to it.
class TempCard {
public:
    TempCard() {
        std::string pattern = (fs::temp_directory_path() / "orvanta-pkg-check-XXXXXX").string();
        if(mkdtemp(pattern.data()) == nullptr) fail(kExitCantCreate, "cannot create a temporary card folder");
        path_ = pattern;
        std::error_code error;
        fs::create_directories(path_ / "bkp", error);
        fs::create_directories(path_ / "ext", error);
        if(error) fail(kExitCantCreate, "cannot create a temporary card folder: " + error.message());
    }
    ~TempCard() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

// Returns 0 for a valid package and kExitInvalid for a refused one. Trouble with the tool itself
// goes through fail instead, so that it is not mistaken for a verdict.
int check_package(const CheckOptions& options) {
    TempCard card;
    StageOptions stage;
    stage.sd = card.path();
    stage.package = options.package;
    stage_package(stage);

    // Written after staging and before the run. The - 1 leaves out the terminating zero, so that
    // the file compares equal to the constant later if nothing replaced it.
    write_bytes(card.path() / "ext" / "Manifest", kPlaceholderManifest, sizeof(kPlaceholderManifest) - 1);

    board::Config config;
    config.sd_dir = card.path().string();
    board::configure(config);

    Verdict verdict;
    // Set before the run starts and cleared right after it, as check_body writes through it
    // without a null test.
    g_verdict = &verdict;
    DeviceRun run{"PkgCheck", check_body};
    run.debug_log = true;
    sim::Outcome outcome = run_device(run, verdict.console);
    g_verdict = nullptr;

    std::vector<std::string> lines = console_lines(verdict.console);
    if(options.log) {
        // The log goes to stderr, which keeps stdout for the report alone.
        for(const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::string package = options.package.string();
    // A halt counts as a result about the package. check_body may not have filled the verdict by
    // then, so the function returns before reading any of it except the console.
    if(outcome.kind == sim::OutcomeKind::Crash) {
        std::printf("%s: invalid: the device halts: %s\n", package.c_str(), outcome.message.c_str());
        return kExitInvalid;
    }
    if(outcome.kind != sim::OutcomeKind::Finished) {
        fail(70, "check: the simulated device did not finish (" +
                     std::string(outcome.kind == sim::OutcomeKind::TimeLimit ? "time limit" : "blocked") + ")");
    }
    const bool with_resources = verdict.groups & UpdateExecutorTaskStageGroupResources;
    if(verdict.valid && with_resources) {
        std::vector<uint8_t> manifest = read_file(card.path() / "ext" / "Manifest");
        // Unchanged text means the archive brought no Manifest of its own. This is tested only
        // after a successful resource stage, since otherwise the placeholder says nothing about
        // the archive.
        if(std::string(manifest.begin(), manifest.end()) == kPlaceholderManifest) {
            verdict.valid = false;
            verdict.reason = "the resource archive holds no Manifest at its root";
        }
    }
    // Looks at the package folder on the host, not at the card, and replaces any note from the
    // device run with the more exact cause.
    if(verdict.resources_failed && resource_archive_compressed(options.package)) {
        verdict.note = "the resource archive is heatshrink-compressed; the device installs plain tar archives only";
    }
    // The tool's own reason goes first: where it is set, the device's checks up to that point had
    // passed, and its status text would not explain the refusal.
    if(!verdict.reason.empty()) {
        std::printf("%s: invalid: %s\n", package.c_str(), verdict.reason.c_str());
    } else if(verdict.valid) {
        std::string name = verdict.name.empty() ? "" : "\"" + verdict.name + "\" ";
        std::printf("%s: valid: %sfor hardware target %u: %s\n", package.c_str(), name.c_str(), verdict.target,
                    parts_text(verdict.groups).c_str());
    } else {
        std::string status = verdict.status;
        // The status is laid out for a screen; "A\nB" is printed as "A B" to keep the verdict on
        // one line.
        for(char& c : status) {
            if(c == '\n') c = ' ';
        }
        std::printf("%s: invalid: %s\n", package.c_str(), status.c_str());
    }
    // The device's own reasons, each once (the DFU walks run twice).
    std::set<std::string> shown;
    for(const std::string& line : lines) {
        char level = line_level(line);
        if(level != 'E' && level != 'W') continue;
        // What stands before the bracket is cut off first, so two lines that differ only there
        // count as one. They are printed in order of first appearance, not in the set's order.
        std::string reason = line.substr(line.find(" [") + 1);
        if(shown.insert(reason).second) std::printf("  %s\n", reason.c_str());
    }
    if(!verdict.note.empty()) std::printf("  note: %s\n", verdict.note.c_str());
    const bool with_firmware = verdict.groups & UpdateExecutorTaskStageGroupFirmware;
    // Just a warning: the package stays valid and the exit code stays 0.
    if(verdict.valid && with_firmware && !writes_flash(lines)) {
        std::printf("  warning: the DFU file writes nothing to the flash\n");
    }
    std::fflush(stdout);
    return verdict.valid ? 0 : kExitInvalid;
}

}  // namespace pkg
