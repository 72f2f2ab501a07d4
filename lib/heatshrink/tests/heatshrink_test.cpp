/*
 * Tests the heatshrink encoder and decoder against stored reference streams, by round trips and by
 * direct calls that probe their state. The `decode` and `encode` helpers drive the usual cycle:
 * sink some input, poll until nothing is pending, repeat, then alternate finish and poll until
 * finish stops reporting MORE. Running them with different piece sizes shows that results do not
 * depend on where input or output is cut. Later tests call the library directly to check full
 * buffers, early finish, truncation, reset and null handles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

// Declared by hand because the C source has no header. C linkage keeps the name unmangled so that
// the linker finds it; the result is nonzero on success.
extern "C" int heatshrink_c_round_trip(void);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kVectors = fs::path(VECTORS_DIR) / "heatshrink";

// A file that cannot be opened records a failure but does not stop the test: the caller gets an
// empty vector. Binary mode prevents newline translation on platforms that do it.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How a stream is fed: input piece size, output buffer size, decoder input buffer size.
struct Feed {
    size_t in_chunk;
    size_t out_chunk;
    size_t buffer;
};

// Even here a long stream needs several sinks, because the decoder's own 16384-byte buffer limits
// what one sink accepts.
constexpr Feed kWhole{1 << 20, 1 << 20, 16384};
constexpr Feed kByteWise{1, 1, 1};
// The sizes deliberately disagree: 7 bytes are offered to a 5-byte buffer, so sinks are partial,
// and 3-byte output pieces cut back-references in the middle.
constexpr Feed kOdd{7, 3, 5};

std::string describe(const Feed& f) {
    return "in " + std::to_string(f.in_chunk) + ", out " + std::to_string(f.out_chunk) + ", buffer " +
           std::to_string(f.buffer);
}

// Runs the decoder to completion; fails the test if it stops making progress.
Bytes decode(const Bytes& packed, uint8_t w, uint8_t l, const Feed& feed) {
    heatshrink_decoder* d = heatshrink_decoder_alloc(feed.buffer, w, l);
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return {};
    Bytes out;
    Bytes chunk(feed.out_chunk);
    // Upper limit on polls for the whole stream. A back-reference takes at least 8 bits and yields
    // at most 1 << l bytes, which byte-wise output fetches one per poll. For 100 packed bytes and
    // l = 4 the limit is 4 * 101 * 17 + 64 = 6932, well above what a working decoder needs.
    const size_t budget = 4 * (packed.size() + 1) * (1 + (1 << l)) + 64;
    size_t calls = 0;
    // Polls until `more` rejects the result, an error occurs or the budget is spent. `calls` lives
    // outside the lambda, so all drains share one budget.
    auto drain = [&](auto more) {
        for (;;) {
            size_t got = 0;
            const HSD_poll_res res = heatshrink_decoder_poll(d, chunk.data(), chunk.size(), &got);
            EXPECT_GE(res, 0);
            EXPECT_LE(got, chunk.size());
            // Appended before the result is examined, since the poll that reports EMPTY can also
            // deliver bytes.
            out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
            if (res < 0 || ++calls > budget || !more(res)) break;
        }
    };
    size_t pos = 0;
    while (pos < packed.size() && calls <= budget) {
        size_t taken = 0;
        const size_t n = std::min(feed.in_chunk, packed.size() - pos);
        EXPECT_GE(heatshrink_decoder_sink(d, packed.data() + pos, n, &taken), 0);
        // Advance by what was accepted, not by what was offered; the remainder is offered again
        // after the drain has made room.
        pos += taken;
        drain([](HSD_poll_res r) { return r == HSDR_POLL_MORE; });
    }
    // Finish does not produce output itself. MORE means bytes are still pending, so it alternates
    // with draining until the decoder has nothing left to give.
    while (calls <= budget && heatshrink_decoder_finish(d) == HSDR_FINISH_MORE) {
        drain([](HSD_poll_res r) { return r == HSDR_POLL_MORE; });
    }
    EXPECT_LE(calls, budget) << "decoder made no progress";
    heatshrink_decoder_free(d);
    return out;
}

// Returns the complete packed stream. The piece sizes change only how the encoder is driven;
// RoundTrip relies on the output being identical for every choice.
Bytes encode(const Bytes& plain, uint8_t w, uint8_t l, size_t in_chunk = 1 << 20,
             size_t out_chunk = 1 << 20) {
    heatshrink_encoder* e = heatshrink_encoder_alloc(w, l);
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return {};
    Bytes out;
    Bytes chunk(out_chunk);
    auto drain = [&] {
        HSE_poll_res res;
        // At least one poll must run, and its bytes are kept whatever the result, because the last
        // piece arrives together with a result other than MORE.
        do {
            size_t got = 0;
            res = heatshrink_encoder_poll(e, chunk.data(), chunk.size(), &got);
            EXPECT_GE(res, 0);
            out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        } while (res == HSER_POLL_MORE);
    };
    for (size_t pos = 0; pos < plain.size();) {
        size_t taken = 0;
        EXPECT_EQ(
            heatshrink_encoder_sink(e, plain.data() + pos, std::min(in_chunk, plain.size() - pos), &taken),
            HSER_SINK_OK);
        pos += taken;
        // The encoder is emptied before the next sink, which is expected to return HSER_SINK_OK
        // each time.
        drain();
    }
    while (heatshrink_encoder_finish(e) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(e);
    return out;
}

// ---- Reference vectors
// -------------------------------------------------------------------------------------

struct Vector {
    std::string file;   // NAME.wWlL.hs
    std::string plain;  // NAME
    uint8_t w;
    uint8_t l;
};

// Takes the parameters from the file names: text_200k.txt.w11l4.hs gives plain file text_200k.txt,
// w = 11 and l = 4. The pattern wants .hs directly after the digits, so tree_ustar.w11l4.tar.hs,
// which carries a header, is left out and has its own test.
std::vector<Vector> list_vectors() {
    std::vector<Vector> list;
    const std::regex pattern(R"((.+)\.w(\d+)l(\d+)\.hs)");
    for (const auto& entry : fs::directory_iterator(kVectors)) {
        std::smatch m;
        // A named string is required: the matches in `m` are iterators into it and are read below.
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, m, pattern)) {
            list.push_back({name, m[1].str(), static_cast<uint8_t>(std::stoi(m[2].str())),
                            static_cast<uint8_t>(std::stoi(m[3].str()))});
        }
    }
    // Directory order is unspecified; sorting makes the order of the generated tests repeatable.
    std::sort(list.begin(), list.end(), [](const Vector& a, const Vector& b) { return a.file < b.file; });
    return list;
}

class ReferenceVector : public testing::TestWithParam<Vector> {};

TEST(ReferenceVectors, AreFound) {
    // The parameterised suite below silently has no cases when the folder is missing.
    EXPECT_GE(list_vectors().size(), 24u) << kVectors;
}

TEST_P(ReferenceVector, DecodesWholeByteWiseAndInOddPieces) {
    const Vector& v = GetParam();
    const Bytes packed = read_file(kVectors / v.file);
    const Bytes expected = read_file(kVectors / v.plain);
    for (const Feed& feed : {kWhole, kByteWise, kOdd}) {
        const Bytes got = decode(packed, v.w, v.l, feed);
        // The size check stops the test first, so a length mismatch shows both numbers. The
        // contents are compared inside EXPECT_TRUE to keep the buffers out of the failure message.
        ASSERT_EQ(got.size(), expected.size()) << describe(feed);
        EXPECT_TRUE(got == expected) << describe(feed);
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, ReferenceVector, testing::ValuesIn(list_vectors()),
                         [](const testing::TestParamInfo<Vector>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so text_200k.txt.w11l4.hs becomes text_200k_txt_w11l4_hs.
                             std::string name = info.param.file;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });
// An empty list would generate no cases, which GoogleTest reports as an error of its own; this
// leaves the report to the AreFound test.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReferenceVector);

TEST(CompressedArchive, HeaderAndStreamGiveTheTar) {
    const Bytes file = read_file(kVectors / "tree_ustar.w11l4.tar.hs");
    // Must be an ASSERT: the lines below index the seven header bytes directly.
    ASSERT_GE(file.size(), 7u);
    // Assembled byte by byte as little-endian, so the host's byte order does not matter. Widening
    // to uint32_t before the shift keeps the top byte out of the sign bit of an int.
    const uint32_t magic =
        uint32_t{file[0]} | uint32_t{file[1]} << 8 | uint32_t{file[2]} << 16 | uint32_t{file[3]} << 24;
    EXPECT_EQ(magic, 0x53445348u);
    EXPECT_EQ(file[5], 11);
    EXPECT_EQ(file[6], 4);
    // The stream starts right after the seven header bytes and is decoded with the window and
    // lookahead read from the header, not with constants.
    const Bytes packed(file.begin() + 7, file.end());
    const Bytes expected = read_file(kVectors / "tree_ustar.tar");
    for (const Feed& feed : {kWhole, kByteWise}) {
        EXPECT_TRUE(decode(packed, file[5], file[6], feed) == expected) << describe(feed);
    }
}

// ---- Round trips
// ---------------------------------------------------------------------------------------------

struct Corpus {
    std::string name;
    Bytes data;
};

// The seed is fixed and the mt19937 sequence is defined by the standard, so the data is the same
// on every run. A kind that matches no branch gives all zeros.
Bytes generated(const std::string& kind, size_t size) {
    Bytes out(size);
    std::mt19937 rng(1234);
    if (kind == "random") {
        for (auto& b : out) b = static_cast<uint8_t>(rng());
    } else if (kind == "period3") {
        for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>("abc"[i % 3]);
    } else if (kind == "drift") {
        // Runs and repeats at distances that cross every window size.
        for (size_t i = 0; i < size; ++i) {
            // Each block of 5000 starts with 300 zeros. Elsewhere the pattern has a period of 251
            // but shifts by one every 512 bytes: i = 300 gives 92, while i = 551, one period
            // later, gives 93.
            out[i] = (i % 5000 < 300) ? 0 : static_cast<uint8_t>((i * 7 + (i >> 9)) % 251);
        }
    }
    return out;
}

const std::vector<Corpus>& corpora() {
    // Built on first use and then shared by all parameter sets, so the files are read once. A read
    // failure is therefore reported only in the test that runs first.
    static const std::vector<Corpus> list = [] {
        std::vector<Corpus> c;
        c.push_back({"empty", {}});
        c.push_back({"one", {0x41}});
        c.push_back({"period3", generated("period3", 1000)});
        c.push_back({"drift", generated("drift", 120000)});
        for (const char* name : {"zeros_100k.bin", "random_64k.bin", "text_200k.txt", "records.bin"}) {
            c.push_back({name, read_file(kVectors / name)});
        }
        return c;
    }();
    return list;
}

struct Params {
    uint8_t w;
    uint8_t l;
};

class RoundTrip : public testing::TestWithParam<Params> {};

TEST_P(RoundTrip, EveryCorpusComesBackExactly) {
    const auto [w, l] = GetParam();
    for (const Corpus& corpus : corpora()) {
        // Encoder fed and drained in uneven pieces; decoder checked whole and in odd pieces.
        const Bytes packed = encode(corpus.data, w, l, 1000, 333);
        // Chunked and whole encoding must agree byte for byte; a round trip alone would not notice
        // a difference, since both streams could decode correctly.
        EXPECT_TRUE(packed == encode(corpus.data, w, l)) << corpus.name << ": output depends on chunking";
        for (const Feed& feed : {kWhole, kOdd}) {
            const Bytes got = decode(packed, w, l, feed);
            ASSERT_EQ(got.size(), corpus.data.size()) << corpus.name << ", " << describe(feed);
            EXPECT_TRUE(got == corpus.data) << corpus.name << ", " << describe(feed);
        }
    }
}

// The pairs 4/3, 5/4, 8/7 and 15/14 have the largest lookahead their window allows; 15/3 joins the
// widest window with the smallest lookahead.
INSTANTIATE_TEST_SUITE_P(WindowLookahead, RoundTrip,
                         testing::Values(Params{4, 3}, Params{5, 4}, Params{8, 4}, Params{8, 7},
                                         Params{10, 5}, Params{11, 4}, Params{13, 6}, Params{15, 3},
                                         Params{15, 14}),
                         [](const testing::TestParamInfo<Params>& info) {
                             // Appended, not "w" + ...: GCC 12 at -O3 warns falsely about the
                             // insertion at the front that operator+ does.
                             std::string name = "w";
                             name += std::to_string(info.param.w);
                             name += 'l';
                             name += std::to_string(info.param.l);
                             return name;
                         });

TEST(RoundTripAllParams, EveryWindowAndLookaheadTheFormatAllows) {
    // Text exercises ordinary matches, the noise added below forces literals, and the run of zeros
    // gives references of maximum length.
    Bytes mixed = read_file(kVectors / "text_200k.txt");
    mixed.resize(12000);
    const Bytes noise = generated("random", 3000);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 5000, 0);
    mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 4000);
    for (uint8_t w = HEATSHRINK_MIN_WINDOW_BITS; w <= HEATSHRINK_MAX_WINDOW_BITS; ++w) {
        // The lookahead must stay below the window. With windows of 4 to 15 bits and lookaheads
        // from 3 bits this makes 78 pairs.
        for (uint8_t l = HEATSHRINK_MIN_LOOKAHEAD_BITS; l < w; ++l) {
            const Bytes packed = encode(mixed, w, l);
            // int{} is needed because a uint8_t would be streamed as a character, not as a number.
            EXPECT_LT(packed.size(), mixed.size()) << "w" << int{w} << "l" << int{l};
            EXPECT_TRUE(decode(packed, w, l, kByteWise) == mixed) << "w" << int{w} << "l" << int{l};
        }
    }
}

TEST(Encoder, CompressesAboutAsWellAsTheReference) {
    // A round trip passes even for an encoder that only emits literals; the reference sizes keep it honest.
    for (const Vector& v : list_vectors()) {
        const Bytes plain = read_file(kVectors / v.plain);
        const size_t ours = encode(plain, v.w, v.l).size();
        const size_t reference = fs::file_size(kVectors / v.file);
        // Allows 2 percent plus one byte. The division rounds down, so the extra byte matters for
        // small files: a reference of 40 bytes allows 41, one of 10000 allows 10201.
        EXPECT_LE(ours, reference + reference / 50 + 1) << v.file;
    }
}

TEST(CApi, HeadersCompileAsCAndWork) {
    EXPECT_TRUE(heatshrink_c_round_trip());
}

// ---- Decoder and encoder state handling
// --------------------------------------------------------------------

TEST(Allocation, RejectsSizesOutsideTheFormat) {
    // The rows cover a window too small and too large, a lookahead equal to the window, above it
    // and below the minimum, and finally an empty input buffer with valid 8/4 parameters.
    const struct {
        size_t buffer;
        uint8_t w;
        uint8_t l;
    } bad[] = {{16, 3, 2}, {16, 16, 4}, {16, 8, 8}, {16, 8, 9}, {16, 8, 2}, {0, 8, 4}};
    for (const auto& c : bad) {
        EXPECT_EQ(heatshrink_decoder_alloc(c.buffer, c.w, c.l), nullptr) << int{c.w} << "/" << int{c.l};
        // The encoder takes no buffer size, so the last row's 8/4 is valid for it and must not be
        // expected to fail.
        if (c.buffer > 0) {
            EXPECT_EQ(heatshrink_encoder_alloc(c.w, c.l), nullptr) << int{c.w} << "/" << int{c.l};
        }
    }
}

TEST(Decoder, FullInputBufferIsReportedAndNothingIsLost) {
    const Bytes packed = read_file(kVectors / "text_200k.txt.w11l4.hs");
    const Bytes expected = read_file(kVectors / "text_200k.txt");
    heatshrink_decoder* d = heatshrink_decoder_alloc(8, 11, 4);
    ASSERT_NE(d, nullptr);
    size_t taken = 0;
    ASSERT_EQ(heatshrink_decoder_sink(d, packed.data(), packed.size(), &taken), HSDR_SINK_OK);
    EXPECT_EQ(taken, 8u);
    // Starts at a value other than zero, so the check below proves that the refused sink wrote the
    // count.
    size_t again = 99;
    EXPECT_EQ(heatshrink_decoder_sink(d, packed.data() + taken, 1, &again), HSDR_SINK_FULL);
    EXPECT_EQ(again, 0u);

    // Continue normally: the refused byte must be offered again and the output stays exact.
    Bytes out(expected.size() + 16);
    size_t produced = 0;
    size_t pos = taken;
    // The guard bounds the loop, so a decoder that stalls ends in failed checks below, not in a
    // hang.
    for (size_t guard = 0; guard < 10 * packed.size(); ++guard) {
        size_t got = 0;
        const HSD_poll_res res = heatshrink_decoder_poll(d, out.data() + produced, 100, &got);
        ASSERT_GE(res, 0);
        produced += got;
        // Pending output is fetched before more input is offered. The loop therefore ends only
        // when the decoder is empty and all input has been accepted.
        if (res == HSDR_POLL_MORE) continue;
        if (pos == packed.size()) break;
        ASSERT_EQ(heatshrink_decoder_sink(d, packed.data() + pos, packed.size() - pos, &taken), HSDR_SINK_OK);
        pos += taken;
    }
    EXPECT_EQ(heatshrink_decoder_finish(d), HSDR_FINISH_DONE);
    out.resize(produced);
    EXPECT_TRUE(out == expected);
    heatshrink_decoder_free(d);
}

TEST(Decoder, FinishReportsPendingOutputUntilItIsPolled) {
    // zeros w11l4: every token is a 16-byte back-reference, so one poll of 1 byte leaves output pending.
    const Bytes packed = read_file(kVectors / "zeros_100k.bin.w11l4.hs");
    heatshrink_decoder* d = heatshrink_decoder_alloc(4, 11, 4);
    ASSERT_NE(d, nullptr);
    size_t taken = 0;
    // A w11l4 reference takes 1 + 11 + 4 = 16 bits, so these 4 bytes hold exactly two tokens, or
    // 32 bytes of output. One is polled below and 31 remain.
    ASSERT_EQ(heatshrink_decoder_sink(d, packed.data(), 4, &taken), HSDR_SINK_OK);
    // Preset to a nonzero value, so that reading 0 afterwards proves the poll stored a byte.
    uint8_t byte = 0xFF;
    size_t got = 0;
    EXPECT_EQ(heatshrink_decoder_poll(d, &byte, 1, &got), HSDR_POLL_MORE);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(heatshrink_decoder_finish(d), HSDR_FINISH_MORE);
    // Larger than the 31 bytes still due, so the poll ends because the input is used up and
    // reports EMPTY, not because the output is full.
    uint8_t rest[64];
    EXPECT_EQ(heatshrink_decoder_poll(d, rest, sizeof rest, &got), HSDR_POLL_EMPTY);
    EXPECT_EQ(got, 31u);  // two 16-byte references in 4 bytes of input
    EXPECT_EQ(heatshrink_decoder_finish(d), HSDR_FINISH_DONE);
    heatshrink_decoder_free(d);
}

TEST(Decoder, TruncatedStreamEndsWithTheDecodablePrefix) {
    const Bytes packed = read_file(kVectors / "text_200k.txt.w13l6.hs");
    const Bytes expected = read_file(kVectors / "text_200k.txt");
    // A literal takes 9 bits and a w13l6 reference 20. One byte therefore completes no token and
    // two bytes at most one literal; the last cut removes just the final byte.
    for (size_t cut : {size_t{1}, size_t{2}, size_t{1001}, packed.size() / 2, packed.size() - 1}) {
        const Bytes part(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
        const Bytes got = decode(part, 13, 6, kOdd);
        EXPECT_LT(got.size(), expected.size()) << cut;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << cut;
    }
}

TEST(Decoder, ArbitraryInputStaysInBoundsAndTerminates) {
    // Any bit string is a valid stream; references before the start read zeros.
    for (const Params p : {Params{4, 3}, Params{9, 8}, Params{15, 6}}) {
        for (unsigned seed = 0; seed < 8; ++seed) {
            const Bytes noise = [&] {
                std::mt19937 rng(seed);
                Bytes b(1000);
                for (auto& x : b)
                    x = static_cast<uint8_t>(rng() & (seed % 2 ? 0x7F : 0xFF));  // odd: back-references
                return b;
            }();
            const Bytes once = decode(noise, p.w, p.l, kWhole);
            // There is no expected output for noise, so two ways of feeding are compared with each
            // other; termination is checked by the budget in `decode`.
            EXPECT_TRUE(decode(noise, p.w, p.l, kOdd) == once)
                << int{p.w} << "/" << int{p.l} << " seed " << seed;
        }
    }
}

TEST(Decoder, ResetClearsWindowAndInput) {
    // The zeros stream refers to history before its start, which must read as zeros after a reset.
    const Bytes random = read_file(kVectors / "random_64k.bin.w11l4.hs");
    const Bytes zeros = read_file(kVectors / "zeros_100k.bin.w11l4.hs");
    heatshrink_decoder* d = heatshrink_decoder_alloc(256, 11, 4);
    ASSERT_NE(d, nullptr);
    Bytes out(4096);
    size_t n = 0;
    ASSERT_EQ(heatshrink_decoder_sink(d, random.data(), 256, &n), HSDR_SINK_OK);
    // Stops after 100 bytes with MORE, so the reset happens while input, output and a window of
    // random data are all still in use.
    ASSERT_EQ(heatshrink_decoder_poll(d, out.data(), 100, &n), HSDR_POLL_MORE);
    heatshrink_decoder_reset(d);
    ASSERT_EQ(heatshrink_decoder_sink(d, zeros.data(), 256, &n), HSDR_SINK_OK);
    // Full acceptance shows that the reset discarded the old input. The 256 bytes hold 128 tokens
    // of 16 bits, each giving 16 bytes, hence the 2048 expected below.
    EXPECT_EQ(n, 256u);
    ASSERT_EQ(heatshrink_decoder_poll(d, out.data(), out.size(), &n), HSDR_POLL_EMPTY);
    EXPECT_EQ(n, 2048u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 2048, [](uint8_t b) { return b == 0; }));
    heatshrink_decoder_free(d);
}

TEST(Encoder, ResetStartsAFreshStreamAndSinkAfterFinishIsMisuse) {
    const Bytes text = read_file(kVectors / "text_200k.txt");
    const Bytes part(text.begin(), text.begin() + 30000);
    heatshrink_encoder* e = heatshrink_encoder_alloc(11, 4);
    ASSERT_NE(e, nullptr);
    Bytes out(64 * 1024);
    size_t n = 0;
    ASSERT_EQ(heatshrink_encoder_sink(e, part.data(), 1000, &n), HSER_SINK_OK);
    ASSERT_EQ(heatshrink_encoder_poll(e, out.data(), out.size(), &n), HSER_POLL_EMPTY);
    // Finish switches the encoder to ending its stream even though data is pending; from here on a
    // sink is refused until the reset.
    ASSERT_EQ(heatshrink_encoder_finish(e), HSER_FINISH_MORE);
    EXPECT_EQ(heatshrink_encoder_sink(e, part.data(), 1, &n), HSER_SINK_ERROR_MISUSE);

    heatshrink_encoder_reset(e);
    Bytes again;
    for (size_t pos = 0; pos < part.size();) {
        ASSERT_EQ(heatshrink_encoder_sink(e, part.data() + pos, part.size() - pos, &n), HSER_SINK_OK);
        pos += n;
        size_t got = 0;
        while (heatshrink_encoder_poll(e, out.data(), 10, &got) == HSER_POLL_MORE) {
            again.insert(again.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
        }
        // Keeps the bytes of the poll that ended the loop, which the loop body never sees.
        again.insert(again.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // Unlike `encode`, this polls once, for at most 10 bytes, between finish calls, so finish must
    // keep answering MORE until the last byte is fetched.
    while (heatshrink_encoder_finish(e) == HSER_FINISH_MORE) {
        size_t got = 0;
        heatshrink_encoder_poll(e, out.data(), 10, &got);
        again.insert(again.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // Any state surviving the reset, such as the 1000 bytes sunk earlier, would make this differ
    // from the output of a newly allocated encoder.
    EXPECT_TRUE(again == encode(part, 11, 4));
    heatshrink_encoder_free(e);
}

// The other arguments are valid, so the null handle alone must cause each error. The two frees
// return nothing to check; they pass by returning normally.
TEST(NullArguments, AreRejected) {
    uint8_t buf[4] = {};
    size_t n = 0;
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, buf, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(nullptr, buf, 1, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HSDR_FINISH_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_sink(nullptr, buf, 1, &n), HSER_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_poll(nullptr, buf, 1, &n), HSER_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_encoder_finish(nullptr), HSER_FINISH_ERROR_NULL);
    heatshrink_decoder_free(nullptr);
    heatshrink_encoder_free(nullptr);
}

}  // namespace
