/*
 * Runs the DfuSe checks and the walk over files built in memory. The DfuFile tests use recording
 * callbacks and compare the blocks, progress values and log text with the expected ones; the
 * DfuFlash tests use callbacks that write to the simulated flash and compare with it. Files
 * altered after being built are resealed where the checksum must still match, so that the fault
 * under test is the one that counts. Element addresses are given as a page number from kBase,
 * which makes the expected page index easy to follow.
 */
#include "dfu_test_support.h"

#include <hal/flash.h>
#include <hal_host/board.h>
#include <hal_host/flash.h>

#include <core/kova.h>

namespace {

using namespace dfu_test;

// The three elements start at pages 3, 40 and 9, out of address order, so the recorded blocks show
// that the walk follows the file and not the addresses.
const Element kFirst = {kBase + 3 * kPage, pattern(20000, 1)};
const Element kSecond = {kBase + 40 * kPage, pattern(100, 2)};
// Exactly one page long, so its single block is a full one, unlike the last blocks of the other
// two.
const Element kThird = {kBase + 9 * kPage, pattern(kPage, 3)};

Recorder address_limit(size_t limit) {
    Recorder recorder;
    recorder.address_limit = limit;
    return recorder;
}

Bytes valid_file() {
    // The second target makes the walk cross another target prefix between kSecond and kThird.
    return build({{{kFirst, kSecond}}, {{kThird}}});
}

// Joins the expected blocks in list order, so a test can compare the whole record, order included,
// in one step.
std::vector<Block> blocks_of(std::initializer_list<Element> elements) {
    std::vector<Block> blocks;
    for (const Element& e : elements) {
        auto more = expected_blocks(e);
        blocks.insert(blocks.end(), more.begin(), more.end());
    }
    return blocks;
}

TEST(DfuFile, ValidFileIsCheckedAndWalkedPageByPage) {
    Outcome out = check_and_walk(valid_file());
    EXPECT_TRUE(out.crc);
    EXPECT_EQ(out.targets, 2);
    EXPECT_TRUE(out.walked);
    EXPECT_EQ(out.recorded.blocks, blocks_of({kFirst, kSecond, kThird}));
    // 20000 bytes: 8192, 8192 and 3616 for pages 3, 4, 5.
    ASSERT_GE(out.recorded.blocks.size(), 3u);
    EXPECT_EQ(out.recorded.blocks[2].data.size(), 3616u);
    // Progress starts again at 0 for each element. In the first, 8192 of 20000 bytes give 40 and
    // 16384 give 81; the other two have one block each and go straight to 100.
    EXPECT_EQ(out.recorded.progress, (std::vector<int>{0, 40, 81, 100, 0, 100, 0, 100}));
}

TEST(DfuFile, ChecksumCoversEveryByteAndReportsPerChunk) {
    const Bytes file = valid_file();
    struct Case {
        const char* what;
        size_t at;
    };
    // Offset 3000 lies in kFirst, whose data starts at 11 + 274 + 8 = 293. Twelve bytes from the
    // end is the low byte of idVendor, and the last byte belongs to the stored checksum itself.
    for (const Case& c : {Case{"first byte", 0}, Case{"element data", 3000},
                          Case{"suffix identity", file.size() - 12}, Case{"last byte", file.size() - 1}}) {
        SCOPED_TRACE(c.what);
        Bytes damaged = file;
        // One flipped bit, and no resealing afterwards, so the stored checksum no longer fits.
        damaged[c.at] ^= 0x20;
        EXPECT_FALSE(check_and_walk(damaged).crc);
    }

    static std::vector<int> progress;
    // A static list keeps its content when the test is repeated in one process, so it is emptied
    // first.
    progress.clear();
    bool valid = false;
    auto run = with_dfu_file(file, [&](File* dfuf) {
        valid = dfu_file_validate_crc(
            dfuf,
            [](uint8_t percent, void* context) {
                sim::HostScope host;
                static_cast<std::vector<int>*>(context)->push_back(percent);
            },
            &progress);
    });
    EXPECT_TRUE(valid);
    EXPECT_EQ(run.outcome.kind, sim::OutcomeKind::Finished) << run.outcome.message;
    // One report per full 512-byte chunk and none for the rest: the file has 28891 bytes, which
    // makes 56 reports, the last at 28672 bytes, or 99 percent.
    ASSERT_EQ(progress.size(), file.size() / 512);
    EXPECT_EQ(progress.back(), int(file.size() / 512 * 512 * 100 / file.size()));
}

TEST(DfuFile, HeaderCheckRefusesEachWrongField) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        // Rows that damage the file keep this default; the identity rows leave the file alone and
        // change what is expected of it.
        DfuValidationParams expected = kIdentity;
    };
    // Counts back from the end, 1 being the last byte: 5 is bLength, just before the four checksum
    // bytes, and 10 and 9 are the low and high byte of bcdDFU.
    auto at_end = [](Bytes& f, size_t from_end, uint8_t v) { f[f.size() - from_end] = v; };
    // Prefix offsets used here: 4 is the last signature character, 5 the version, 6 the image size
    // and 10 the target count. The right image size is the file size minus 16, so minus 17 is one
    // byte short.
    const Case cases[] = {
        {"signature", [](Bytes& f) { f[4] = 'f'; }},
        {"version", [](Bytes& f) { f[5] = 2; }},
        {"image size counts the suffix", [](Bytes& f) { set32(f, 6, uint32_t(f.size())); }},
        {"image size short", [](Bytes& f) { set32(f, 6, uint32_t(f.size() - 17)); }},
        {"no targets", [](Bytes& f) { f[10] = 0; }},
        {"suffix length", [&](Bytes& f) { at_end(f, 5, 15); }},
        {"DFU version 1.0", [&](Bytes& f) { at_end(f, 10, 0x00), at_end(f, 9, 0x01); }},
        {"other vendor", [](Bytes&) {}, {.vendor = 0x1209, .product = 0xDF11, .device = 0xFFFF}},
        {"other product", [](Bytes&) {}, {.vendor = 0x0483, .product = 0xDF12, .device = 0xFFFF}},
        {"other device", [](Bytes&) {}, {.vendor = 0x0483, .product = 0xDF11, .device = 0x0000}},
        {"shorter than a suffix", [](Bytes& f) { f.resize(12); }},
        {"empty", [](Bytes& f) { f.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = valid_file();
        c.damage(file);
        // With the checksum made to match again, the altered field is all that is wrong. Below 16
        // bytes there is no suffix to hold a checksum.
        if (file.size() >= 16) reseal(file);
        Outcome out = check_and_walk(file, {}, true, c.expected);
        EXPECT_EQ(out.targets, 0);
        EXPECT_TRUE(out.recorded.blocks.empty());
    }
    // The prefix and suffix alone with one announced target pass the header check; the walk fails.
    Bytes bare = valid_file();
    // Leaves 27 bytes, prefix and suffix, so the image size becomes 11. The target count is
    // untouched and the header check still returns 2, but the walk finds no room for the 274 bytes
    // of the first target prefix.
    bare.erase(bare.begin() + 11, bare.end() - 16);
    set32(bare, 6, 11);
    reseal(bare);
    Outcome out = check_and_walk(bare);
    EXPECT_EQ(out.targets, 2);
    EXPECT_FALSE(out.walked);

    // The parameters are checked before the file is used, so the null file plays no part in the
    // crash.
    auto run = test::run_in_system([] { dfu_file_validate_headers(nullptr, nullptr); });
    EXPECT_TRUE(test::crashed_with(run, "kova_check failed"));
}

TEST(DfuFile, RefusedElementIsSkippedAndTheWalkGoesOn) {
    // The address callback takes elements below page 20 only: the second one is skipped.
    Outcome out = check_and_walk(valid_file(), address_limit(kBase + 20 * kPage));
    EXPECT_TRUE(out.walked);
    EXPECT_EQ(out.recorded.blocks, blocks_of({kFirst, kThird}));
    // A skipped element reports 0 and then 100, just as a one-block element does, so this list
    // equals that of the undamaged walk.
    EXPECT_EQ(out.recorded.progress, (std::vector<int>{0, 40, 81, 100, 0, 100, 0, 100}));
    EXPECT_NE(
        out.console.find("[W][DfuFile] \x1b[0mUpdate task address callback failed for element at 0x08050000, "
                         "size 100, skipping\r\n"),
        std::string::npos)
        << out.console;
}

TEST(DfuFile, MalformedLayoutFailsBeforeAnyBlockIsHandedOn) {
    struct Case {
        const char* what;
        Bytes file;
        size_t address_limit;
    };
    const Element misaligned = {kBase + 12 * kPage + 0x100, pattern(64, 4)};
    Element into_suffix = kSecond;
    // The header claims 116 bytes where 100 are present. The extra 16 are exactly the suffix, so
    // the data would still lie inside the file but not inside the image.
    into_suffix.declared_size = uint32_t(kSecond.data.size() + 16);
    Element past_the_end = kSecond;
    // So close to the 32-bit limit that adding it to a position in 32 bits would wrap to a small
    // number and seem to fit.
    past_the_end.declared_size = 0xFFFFFFF0;
    // Each row begins with the valid kFirst, so an empty block list proves that the whole layout
    // was examined before anything was handed on.
    const Case cases[] = {
        {"misaligned element the address callback accepts", build({{{kFirst, misaligned}}}), SIZE_MAX},
        {"misaligned element the address callback refuses", build({{{kFirst, misaligned}}}),
         kBase + 5 * kPage},
        {"two targets announced, one present", build({{{kFirst}}}, kIdentity, 2), SIZE_MAX},
        {"element data running into the suffix", build({{{kFirst, into_suffix}}}), SIZE_MAX},
        {"element size beyond the file", build({{{kFirst, past_the_end}}}), SIZE_MAX},
        {"more elements announced than present", build({{{kFirst, kSecond}, 3}}), SIZE_MAX},
        {"huge element count", build({{{kFirst}, 0xFFFFFFFE}}), SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out = check_and_walk(c.file, address_limit(c.address_limit));
        // Checksum and headers are in order for these files, which leaves the layout as the cause
        // of the failure.
        EXPECT_TRUE(out.crc);
        EXPECT_NE(out.targets, 0);
        EXPECT_FALSE(out.walked);
        EXPECT_TRUE(out.recorded.blocks.empty());
    }
}

TEST(DfuFile, ElementsWithoutAnEightBitPageFail) {
    struct Case {
        const char* what;
        Element element;
        // With 0 the walk runs without an address callback, so the page range check alone has to
        // refuse the element.
        size_t address_limit;
    };
    // In the second row just the final byte falls into page 256. 0x07FFE000 lies one page below
    // the start of the flash.
    const Case cases[] = {
        {"first page above 255", {kBase + 256 * kPage, pattern(16, 5)}, SIZE_MAX},
        {"last page above 255", {kBase + 255 * kPage, pattern(kPage + 1, 6)}, SIZE_MAX},
        {"outside the flash, no address check", {kBase + 600 * kPage, pattern(16, 7)}, 0},
        {"below the flash, no address check", {0x07FFE000, pattern(16, 8)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome out = check_and_walk(build({{{kThird, c.element}}}), address_limit(c.address_limit),
                                     c.address_limit != 0);
        EXPECT_FALSE(out.walked);
        // Refused by the layout walk: not even the valid element before it was handed on.
        EXPECT_TRUE(out.recorded.blocks.empty());
        EXPECT_NE(out.console.find("pages beyond the writable range 0-255"), std::string::npos) << out.console;
    }
}

TEST(DfuFile, ImageWalkReadsEveryByteTheCheckRead) {
    // A skipped element and bytes between the last element and the suffix are read too.
    Bytes file = build({{{kFirst, kSecond}}, {{kThird}}});
    // More than one 512-byte chunk, so reading the gap takes a full and a partial read.
    file.insert(file.end() - 16, 700, 0x5A);
    // The image size has to count the inserted bytes, or the header check would return 0 targets.
    set32(file, 6, uint32_t(file.size() - 16));
    reseal(file);
    // Computed straight from the buffer, as a reference independent of both passes over the file.
    const uint32_t image = crc32_calc_buffer(0, file.data(), file.size() - 16);
    uint32_t checked = 0;
    // Starts at another value than checked, so the two cannot agree merely because neither was
    // written.
    uint32_t walked = 1;
    bool valid = false;
    bool done = false;
    Recorder recorder_state = address_limit(kSecond.address);  // refuses kSecond
    // The task and address callbacks receive no context, so they reach their state through this
    // pointer. It is cleared after the run because it points to a local.
    recorder = &recorder_state;
    auto run = with_dfu_file(file, [&](File* dfuf) {
        const DfuUpdateTask task = {
            .task_cb = record_block, .progress_cb = nullptr, .address_cb = below_limit, .context = nullptr};
        valid = dfu_file_validate_crc_image(dfuf, nullptr, nullptr, &checked);
        done = dfu_file_process_targets_image(&task, dfuf, dfu_file_validate_headers(dfuf, &kIdentity), &walked);
    });
    recorder = nullptr;
    EXPECT_EQ(run.outcome.kind, sim::OutcomeKind::Finished) << run.outcome.message;
    EXPECT_TRUE(valid);
    EXPECT_TRUE(done);
    EXPECT_EQ(recorder_state.blocks, blocks_of({kFirst, kThird}));
    EXPECT_EQ(checked, image);
    EXPECT_EQ(walked, image);
}

TEST(DfuFile, RefusedBlockStopsTheWalk) {
    Recorder one_block;
    one_block.accept_blocks = 1;
    Outcome out = check_and_walk(valid_file(), one_block);
    EXPECT_FALSE(out.walked);
    EXPECT_EQ(out.recorded.blocks.size(), 1u);
    // The refused second block does not advance the offset, so 40, reported after the first one,
    // stays the last value.
    EXPECT_EQ(out.recorded.progress, (std::vector<int>{0, 40}));
}

// With the flash: the write pass and the compare pass as the updater makes them.
bool program(uint8_t page, const uint8_t* block, uint16_t length) {
    kova_hal_flash_program_page(page, block, length);
    // Reports success whatever the flash holds afterwards; a difference shows up in the compare
    // pass.
    return true;
}
bool compare(uint8_t page, const uint8_t* block, uint16_t length) {
    // Turns the page index back into an address and compares length bytes, so the rest of a partly
    // filled page is not looked at.
    return memcmp(kova_hal_flash_memory(kova_hal_flash_get_base() +
                                        size_t(page) * kova_hal_flash_get_page_size()),
                  block, length) == 0;
}
bool inside_flash(size_t address) {
    // The upper bound is exclusive and the walk also asks about the address after an element, so
    // an element may not reach right up to the free end.
    return address >= kova_hal_flash_get_base() &&
           address < reinterpret_cast<size_t>(kova_hal_flash_get_free_end_address());
}

struct Passes {
    bool written = false;
    bool compared = false;
};
Passes write_and_compare(const Bytes& file, const std::function<void()>& between = {}) {
    Passes passes;
    auto run = with_dfu_file(file, [&](File* dfuf) {
        // Not const, because the same task serves both passes with just its block callback
        // exchanged.
        DfuUpdateTask task = {
            .task_cb = program, .progress_cb = nullptr, .address_cb = inside_flash, .context = nullptr};
        const uint8_t targets = dfu_file_validate_headers(dfuf, &kIdentity);
        passes.written = dfu_file_process_targets(&task, dfuf, targets);
        // An empty function tests false, so by default nothing happens between the passes.
        if (between) {
            sim::HostScope host;
            between();
        }
        task.task_cb = compare;
        // Needs no rewind here: the walk seeks to its own starting point.
        passes.compared = dfu_file_process_targets(&task, dfuf, targets);
    });
    EXPECT_EQ(run.outcome.kind, sim::OutcomeKind::Finished) << run.outcome.message;
    return passes;
}

Bytes flash_bytes(uint32_t address, size_t size) {
    auto image = board::flash::image();
    // The image starts at the flash base, so an address becomes an index by subtracting kBase.
    return Bytes(image.begin() + (address - kBase), image.begin() + (address - kBase + size));
}

class DfuFlash : public ::testing::Test {
  protected:
    // Reset before and after, so a test neither meets nor leaves behind flash content or a changed
    // size register.
    void SetUp() override { board::configure({}); }
    void TearDown() override { board::configure({}); }
};

TEST_F(DfuFlash, WrittenFlashComparesEqualAndAChangedByteIsFound) {
    const Bytes file = valid_file();
    Passes clean = write_and_compare(file);
    EXPECT_TRUE(clean.written);
    EXPECT_TRUE(clean.compared);
    EXPECT_EQ(flash_bytes(kFirst.address, kFirst.data.size()), kFirst.data);
    // The element fills 100 bytes of its page; the rest must read as erased, 0xFF.
    EXPECT_EQ(flash_bytes(kSecond.address, kPage), [] {
        Bytes page = kSecond.data;
        page.resize(kPage, 0xFF);
        return page;
    }());

    board::configure({});
    // Flips one bit of kThird after it was written, which the compare pass has to notice although
    // the write pass succeeded.
    Passes changed =
        write_and_compare(file, [] { board::flash::image()[kThird.address - kBase + 4000] ^= 1; });
    EXPECT_TRUE(changed.written);
    EXPECT_FALSE(changed.compared);
}

TEST_F(DfuFlash, ElementEndingAtTheFreeEndIsSkipped) {
    // 2 MiB flash: the free end is 0x08200000, page 255 the last page.
    board::flash::set_size_register(2048);
    const Element at_end = {0x081FE000, pattern(kPage, 9)};
    // One byte shorter, the address after it is 0x081FFFFF, still below the free end, so this
    // element is taken.
    const Element one_short = {0x081FE000, pattern(kPage - 1, 10)};

    Passes skipped = write_and_compare(build({{{kThird, at_end}}}));
    // Skipping counts as success in both passes, so the flash content below is what shows that
    // at_end was not written.
    EXPECT_TRUE(skipped.written);
    EXPECT_TRUE(skipped.compared);
    EXPECT_EQ(flash_bytes(at_end.address, kPage), Bytes(kPage, 0xFF));
    EXPECT_EQ(flash_bytes(kThird.address, kPage), kThird.data);

    board::configure({});
    // The reset also undoes the size setting, so it is made again for the second run.
    board::flash::set_size_register(2048);
    Passes written = write_and_compare(build({{{one_short}}}));
    EXPECT_TRUE(written.written);
    EXPECT_TRUE(written.compared);
    EXPECT_EQ(flash_bytes(one_short.address, one_short.data.size()), one_short.data);
}

TEST_F(DfuFlash, ElementAboveTheFirstTwoMegabytesIsRefusedNotWrapped) {
    // 4 MiB flash: the address check takes page 256, whose index has no 8 bits.
    const Element high = {kBase + 256 * kPage, pattern(100, 11)};
    Passes passes = write_and_compare(build({{{high}}}));
    EXPECT_FALSE(passes.written);
    // Cut to 8 bits, page 256 would become page 0, so the first page is checked for being
    // untouched as well.
    EXPECT_EQ(flash_bytes(kBase, kPage), Bytes(kPage, 0xFF));
    EXPECT_EQ(flash_bytes(high.address, kPage), Bytes(kPage, 0xFF));
    // The layout check fails before the first block, so the flash saw no operation at all.
    EXPECT_TRUE(board::flash::operations().empty());
}

}  // namespace
