// DFU files made by dfu-util's dfuse-pack, with the suffix rewritten by dfu-suffix.
#include "dfu_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

using namespace dfu_test;

class DfuUtilFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            std::filesystem::path(::testing::TempDir()) /
            ("dfu_interop_" + std::to_string(::getpid()) + "_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const Bytes& bytes) const {
        const std::string path = (dir_ / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    Bytes read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Runs a dfu-util program; fails the test when it is missing or fails.
    void run(const std::string& command) const {
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        ASSERT_NE(WEXITSTATUS(status), 127) << "not installed (Debian package dfu-util): " << command;
        ASSERT_EQ(status, 0) << command;
    }

    // dfuse-pack with one element per input, as it writes it (device 0x0000).
    std::string pack(const std::vector<Element>& elements) const {
        std::string command = "dfuse-pack";
        for (size_t i = 0; i < elements.size(); i++) {
            char address[16];
            std::snprintf(address, sizeof(address), "0x%08X", elements[i].address);
            command += std::string(" -b ") + address + ":" +
                       write("in" + std::to_string(i) + ".bin", elements[i].data);
        }
        const std::string out = (dir_ / "fw.dfu").string();
        run(command + " " + out);
        return out;
    }
    // The suffix replaced by dfu-suffix, naming `device`. dfuse-pack counts the suffix in the
    // prefix's image size, the updater takes the size without it: the field is set to the size of
    // the file while dfu-suffix has taken the suffix off (dfu-suffix then writes the CRC).
    void resuffix(const std::string& path, const char* device) const {
        run("dfu-suffix -D " + path);
        if (HasFatalFailure()) return;
        Bytes bytes = read(path);
        set32(bytes, 6, uint32_t(bytes.size()));
        write(std::filesystem::path(path).filename().string(), bytes);
        run(std::string("dfu-suffix -v 0x0483 -p 0xdf11 -d ") + device + " -S 0x011a -a " + path);
    }

    std::filesystem::path dir_;
};

TEST_F(DfuUtilFiles, ResuffixedFileIsAcceptedAndWalked) {
    const std::vector<Element> elements = {
        {kBase + 3 * kPage, pattern(20000, 1)},
        {kBase + 100 * kPage, pattern(kPage, 2)},
        {kBase + 255 * kPage, pattern(77, 3)},
    };
    const std::string path = pack(elements);
    resuffix(path, "0xffff");
    if (HasFatalFailure()) return;

    Outcome out = check_and_walk(read(path));
    EXPECT_TRUE(out.crc);
    EXPECT_EQ(out.targets, 1);
    EXPECT_TRUE(out.walked);
    std::vector<Block> expected;
    for (const Element& e : elements) {
        auto blocks = expected_blocks(e);
        expected.insert(expected.end(), blocks.begin(), blocks.end());
    }
    EXPECT_EQ(out.recorded.blocks, expected);
}

TEST_F(DfuUtilFiles, SuffixMustNameTheDevice) {
    const std::string path = pack({{kBase, pattern(5000, 4)}});
    resuffix(path, "0x0000");  // the device dfuse-pack writes
    if (HasFatalFailure()) return;

    Outcome out = check_and_walk(read(path));
    EXPECT_TRUE(out.crc);
    EXPECT_EQ(out.targets, 0);
    EXPECT_TRUE(out.recorded.blocks.empty());

    const DfuValidationParams device_0 = {.vendor = 0x0483, .product = 0xDF11, .device = 0x0000};
    EXPECT_EQ(check_and_walk(read(path), {}, true, device_0).targets, 1);
}

TEST_F(DfuUtilFiles, PackedFileAsWrittenIsRefused) {
    const std::string path = pack({{kBase, pattern(5000, 5)}});
    if (HasFatalFailure()) return;
    const Bytes file = read(path);
    ASSERT_GE(file.size(), 27u);
    EXPECT_EQ(file[6] | file[7] << 8 | file[8] << 16 | uint32_t(file[9]) << 24, file.size());

    const DfuValidationParams device_0 = {.vendor = 0x0483, .product = 0xDF11, .device = 0x0000};
    Outcome out = check_and_walk(file, {}, true, device_0);
    EXPECT_TRUE(out.crc);
    EXPECT_EQ(out.targets, 0);
}

}  // namespace
