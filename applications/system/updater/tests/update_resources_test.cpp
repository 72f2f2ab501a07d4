// The resource stages on a temporary card: clean-up of the old manifest's files and folders, then
// extraction of the archive, with the stage reports they make.
#include <update_resources.h>

#include <core/kova.h>
#include <gtest/gtest.h>
#include <kernel/sim.h>
#include <microtar.h>
#include <storage_fixture.h>
#include <system_run.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using storage_test::TempCard;

// The scope object lives until f has returned, so the whole call runs inside it and it closes
// before the result is used.
template <typename F>
auto sys(F&& f) {
    sim::SystemScope system;
    return f();
}

// One progress callback, reduced to the stage and its own percentage. The callback's percentage
// argument is not kept, so these tests say nothing about overall progress.
struct Report {
    UpdateExecutorTaskStage stage;
    uint8_t stage_progress;
};

// What a run leaves behind for the host side to check. The result starts as false, so a run that
// dies before the install returns reads as a failure.
struct Outcome {
    bool result = false;
    std::vector<Report> reports;
    std::string console;
};

// A resource run's task on the card: only storage and progress state.
Outcome install(const TempCard& card, const char* archive) {
    Outcome out;
    test::RunConfig config;
    // The tests search the console for log lines, so debug logging is switched on for the run.
    config.debug_log = true;
    const auto result = test::run_in_system(
        [&] {
            Storage* storage = storage_test::start_storage(card.path());
            UpdateExecutorTask task{};
            sys([&] {
                task.storage = storage;
                // The status string has to exist before the install runs and is freed once it has
                // returned.
                task.state.status = kova_string_alloc();
                task.state.groups = UpdateExecutorTaskStageGroupResources;
                task.state.total_progress_points = 25;
                task.status_change_callback = [](const char*, UpdateExecutorTaskStage, uint8_t, void* context) {
                    auto* self = static_cast<std::pair<UpdateExecutorTask*, Outcome*>*>(context);
                    // The callback is called from inside the simulated system, while the vector it
                    // grows belongs to the host and outlives the run. The host scope covers the
                    // push.
                    sim::HostScope host;
                    self->second->reports.push_back({self->first->state.stage, self->first->state.stage_progress});
                };
                return 0;
            });
            // The callback gets one pointer but needs both the task, for its current stage, and
            // the outcome. The pair is a local of this lambda, which is enough because the install
            // call returns before it goes out of scope.
            std::pair<UpdateExecutorTask*, Outcome*> context{&task, &out};
            task.status_change_callback_context = &context;
            const bool result = sys([&] { return update_task_install_resources(&task, archive); });
            out.result = result;
            sys([&] { return (kova_string_free(task.state.status), 0); });
        },
        config);
    out.console = result.console;
    // A crash is recorded as a test failure with its console output, and the outcome is still
    // returned, so the caller's own checks run too.
    EXPECT_EQ(result.outcome.kind, sim::OutcomeKind::Finished) << result.outcome.message << "\n" << result.console;
    return out;
}

// Builds a tar archive in memory from name and content pairs, in the given order. A name ending in
// a slash becomes a folder entry and its content is ignored. Names must not be empty, because the
// last character is read.
std::string tar_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string bytes;
    mtar_t tar;
    std::memset(&tar, 0, sizeof(tar));
    // Writing an archive front to back needs just the write callback, which appends to the string
    // passed as the stream and returns 0 for success.
    static const mtar_ops_t ops = {nullptr,
                                   [](void* stream, const void* data, unsigned size) {
                                       static_cast<std::string*>(stream)->append(static_cast<const char*>(data), size);
                                       return 0;
                                   },
                                   nullptr, nullptr};
    mtar_init(&tar, MTAR_WRITE, &ops, &bytes);
    for(const auto& [name, data] : entries) {
        if(name.back() == '/') {
            mtar_write_dir_header(&tar, name.c_str());
        } else {
            mtar_write_file_header(&tar, name.c_str(), static_cast<unsigned>(data.size()));
            if(!data.empty()) mtar_write_data(&tar, data.data(), static_cast<unsigned>(data.size()));
        }
    }
    // Adds the closing zero records, two blocks of 512 bytes, which count towards the archive size
    // behind the percentages expected below.
    mtar_finalize(&tar);
    mtar_close(&tar);
    return bytes;
}

// Keeps the order of the reports and their repeats, so a stage reported twice at 0 gives two
// zeros.
std::vector<uint8_t> progress_of(const Outcome& out, UpdateExecutorTaskStage stage) {
    std::vector<uint8_t> values;
    for(const auto& report : out.reports) {
        if(report.stage == stage) values.push_back(report.stage_progress);
    }
    return values;
}

// Shared by every file entry. The files a.bin and b.bin differ in content yet both are expected to
// go, so the clean-up cannot depend on a matching hash.
const std::string kHash = "00112233445566778899aabbccddeeff";

TEST(UpdateResources, OldResourcesGoBeforeTheArchiveIsExtracted) {
    TempCard card;
    // The old manifest covers three situations: files and folders that can go, a file that is
    // listed but not on the card, and folders that still hold files the manifest does not know.
    card.write("ext/Manifest", "V:1\nT:1700000000\nD:res\nD:res/inner\n"
                               "F:" + kHash + ":1:res/a.bin\n"
                               "F:" + kHash + ":1:res/inner/b.bin\n"
                               "F:" + kHash + ":1:res/missing.bin\n"
                               "D:kept\nD:kept/sub\n");
    card.write("ext/res/a.bin", "a");
    card.write("ext/res/inner/b.bin", "b");
    card.write("ext/kept/sub/.keep", "");  // not in the manifest
    card.write("ext/kept/user.txt", "added by the user");
    // The archive brings its own manifest, which replaces the old one during extraction, after the
    // old one has served the clean-up.
    card.write("ext/update/resources.tar", tar_of({{"new/", ""}, {"new/c.txt", "c"}, {"Manifest", "V:2\nD:new\n"}}));

    const Outcome out = install(card, "/ext/update/resources.tar");
    EXPECT_TRUE(out.result) << out.console;

    // Three files: the counter is 4. Four folders: 5.
    EXPECT_EQ(progress_of(out, UpdateExecutorTaskStageResourcesFileCleanup), (std::vector<uint8_t>{0, 0, 25, 50}));
    // With a counter of 5 each folder is worth 20 points, so the last report is 60 and not 100.
    EXPECT_EQ(progress_of(out, UpdateExecutorTaskStageResourcesDirCleanup), (std::vector<uint8_t>{0, 0, 20, 40, 60}));
    EXPECT_FALSE(card.exists("ext/res"));
    EXPECT_TRUE(card.exists("ext/kept/user.txt"));
    EXPECT_TRUE(card.exists("ext/kept/sub/.keep"));
    // Inner folders first; the folders that still hold files are logged and passed over.
    const size_t inner = out.console.find("Removing folder /ext/res/inner");
    // The line ending is part of the search text. Without it the line for /ext/res/inner would
    // match as well and the order check would prove nothing.
    const size_t outer = out.console.find("Removing folder /ext/res\r\n");
    // Both positions are tested first because npos is the largest value: a missing outer line
    // would otherwise pass as coming later.
    EXPECT_TRUE(inner != std::string::npos && outer != std::string::npos && inner < outer) << out.console;
    EXPECT_NE(out.console.find("/ext/kept/sub remove failed, cause "), std::string::npos) << out.console;
    EXPECT_NE(out.console.find("/ext/kept remove failed, cause "), std::string::npos) << out.console;
    // A listed file that is already gone is not logged as a failed removal.
    EXPECT_EQ(out.console.find("missing.bin remove failed"), std::string::npos) << out.console;

    EXPECT_EQ(card.read("ext/new/c.txt"), "c");
    EXPECT_EQ(card.read("ext/Manifest"), "V:2\nD:new\n");
    const auto unpack = progress_of(out, UpdateExecutorTaskStageResourcesFileUnpack);
    // Stops the test here when there are no reports, since back() below needs at least one.
    ASSERT_FALSE(unpack.empty());
    for(size_t i = 1; i < unpack.size(); i++) EXPECT_LE(unpack[i - 1], unpack[i]);
    EXPECT_LE(unpack.back(), 100);
}

TEST(UpdateResources, WithoutAManifestOnlyTheExtractionRuns) {
    TempCard card;
    // Large entries so that the percentage moves: the callback runs before each entry.
    card.write("ext/r.tar", tar_of({{"x.bin", std::string(300000, 'x')}, {"y.bin", std::string(300000, 'y')}, {"z", ""}}));
    const Outcome out = install(card, "/ext/r.tar");
    EXPECT_TRUE(out.result);
    EXPECT_NE(out.console.find("[UpdExecTask] \x1b[0mNo existing manifest"), std::string::npos) << out.console;
    EXPECT_TRUE(progress_of(out, UpdateExecutorTaskStageResourcesFileCleanup).empty());
    EXPECT_TRUE(progress_of(out, UpdateExecutorTaskStageResourcesDirCleanup).empty());
    // Each large entry takes a 512-byte header plus 300000 bytes padded to 300032, so 300544. With
    // the header of z and the 1024 closing bytes the archive is 602624 bytes. The second entry
    // starts at 300544, which is 49 percent rounded down, and the third at 601088, which is 99.
    EXPECT_EQ(progress_of(out, UpdateExecutorTaskStageResourcesFileUnpack), (std::vector<uint8_t>{0, 0, 49, 99}));
    EXPECT_EQ(card.read("ext/y.bin").size(), 300000u);
}

TEST(UpdateResources, FailuresOfTheArchive) {
    TempCard card;
    card.write("ext/Manifest", "F:" + kHash + ":1:old.bin\n");
    card.write("ext/old.bin", "o");
    // No archive: nothing is reported and nothing removed.
    Outcome out = install(card, "/ext/missing.tar");
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.reports.empty());
    // The missing archive is noticed before the clean-up starts, so the old resources survive.
    EXPECT_TRUE(card.exists("ext/old.bin"));

    // An entry that cannot be written ends the run in the extraction stage.
    card.write("ext/blocked", "a file where a folder is needed");
    card.write("ext/r.tar", tar_of({{"blocked/file.txt", "x"}}));
    // Same card as before: the first run removed nothing, so the manifest and old.bin are still
    // there for this one.
    out = install(card, "/ext/r.tar");
    EXPECT_FALSE(out.result);
    ASSERT_FALSE(out.reports.empty());
    EXPECT_EQ(out.reports.back().stage, UpdateExecutorTaskStageResourcesFileUnpack);
    // The clean-up had already run when the extraction failed, and its removals are not undone.
    EXPECT_FALSE(card.exists("ext/old.bin"));
}

// After extraction every file the new manifest lists must be there with its size: an archive cut
// after a member (and padded with zero records) reads as a valid shorter one.
TEST(UpdateResources, AnInstallThatMissesListedFilesFails) {
    const std::string manifest = "V:1\nD:res\nF:" + kHash + ":3:res/a.bin\nF:" + kHash + ":5:res/b.bin\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        bool result;
        std::string logged;  // an error line the check leaves, or empty
    } cases[] = {
        {"complete",
         {{"Manifest", manifest}, {"res/", ""}, {"res/a.bin", "aaa"}, {"res/b.bin", "bbbbb"}},
         true,
         ""},
        {"cut after a member",
         {{"Manifest", manifest}, {"res/", ""}, {"res/a.bin", "aaa"}},
         false,
         "/ext/res/b.bin not installed, cause "},
        {"another size",
         {{"Manifest", manifest}, {"res/", ""}, {"res/a.bin", "aaa"}, {"res/b.bin", "bbbb"}},
         false,
         "/ext/res/b.bin not installed: 4 bytes, 5 listed"},
        {"a folder where a file is listed",
         {{"Manifest", manifest}, {"res/", ""}, {"res/a.bin/", ""}, {"res/b.bin", "bbbbb"}},
         false,
         "/ext/res/a.bin not installed: 0 bytes, 3 listed"},
        {"a manifest that cannot be read",
         {{"Manifest/", ""}},
         false,
         "/ext/Manifest cannot be read, cause not a file"},
        {"a name outside /ext",
         {{"Manifest", "F:" + kHash + ":1:../x\n"}},
         false,
         "Manifest lists '../x': outside /ext"},
    };
    for (const Case& c : cases) {
        TempCard card;
        card.write("ext/r.tar", tar_of(c.entries));
        const Outcome out = install(card, "/ext/r.tar");
        EXPECT_EQ(out.result, c.result) << c.name << "\n" << out.console;
        ASSERT_FALSE(out.reports.empty()) << c.name;
        // The failure belongs to the extraction stage, where it gets its error text.
        EXPECT_EQ(out.reports.back().stage, UpdateExecutorTaskStageResourcesFileUnpack) << c.name;
        if (!c.logged.empty()) {
            EXPECT_NE(out.console.find(c.logged), std::string::npos) << c.name << "\n" << out.console;
        }
        EXPECT_EQ(out.console.find("[E][UpdExecTask]") == std::string::npos, c.result) << c.name << "\n"
                                                                                       << out.console;
    }
}

}  // namespace
