/*
 * Checks the MD5 class against fixed digests and against the system's md5sum command. Random data
 * of chosen lengths is hashed once in a single call and once in pieces, and both results must
 * equal the command's. The tests therefore need a POSIX host with md5sum and a writable /tmp.
 */
#include <gtest/gtest.h>
#include <md5.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using resource_pack::Md5;

namespace {

std::string md5_hex(const std::string& text) {
    return Md5::hex(Md5::of(text.data(), text.size()));
}

// The digest that md5sum gives for `data`.
std::string md5sum_of(const std::vector<uint8_t>& data) {
    // mkstemp replaces the X characters in place, so this must be a writable array.
    char name[] = "/tmp/md5_test_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    FILE* file = fdopen(fd, "wb");
    fwrite(data.data(), 1, data.size(), file);
    // Closing flushes the data before md5sum opens the file by name.
    fclose(file);
    std::string command = std::string("md5sum ") + name;
    FILE* pipe = popen(command.c_str(), "r");
    char line[128] = {};
    const bool read = fgets(line, sizeof(line), pipe) != nullptr;
    pclose(pipe);
    std::remove(name);
    EXPECT_TRUE(read);
    // The line starts with 32 hex digits, followed by the file name, which is cut off.
    return std::string(line).substr(0, 32);
}

}  // namespace

TEST(Md5, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for(const auto& c : cases) EXPECT_EQ(md5_hex(c.input), c.digest) << '"' << c.input << '"';
}

// Lengths around the padding boundaries (55/56/64 bytes), fed whole and in uneven pieces.
TEST(Md5, MatchesMd5sumAcrossBlockBoundariesAndPieces) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for(size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u, 70000u}) {
        std::vector<uint8_t> data(length);
        for(auto& byte : data) byte = static_cast<uint8_t>(random());
        const std::string expected = md5sum_of(data);
        EXPECT_EQ(Md5::hex(Md5::of(data.data(), data.size())), expected) << length;

        Md5 pieces;
        size_t offset = 0;
        // Steps run 1, 4, 13, 40, 24, 73 and so on, staying within 1 to 97. Pieces thus end inside
        // blocks, and some are longer than a block.
        for(size_t step = 1; offset < data.size(); step = step * 3 % 97 + 1) {
            const size_t take = std::min(step, data.size() - offset);
            pieces.update(data.data() + offset, take);
            offset += take;
        }
        EXPECT_EQ(Md5::hex(pieces.finish()), expected) << length << " in pieces";
    }
}
