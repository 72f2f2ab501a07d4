// Decode throughput ("MB" counter, 10^6 bytes per second) and compression ratio of the text corpus,
// with gzip -9 beside it for reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Corpus shared by both benchmarks and the gzip reference, so their figures describe the same
// input.
const std::string kText = std::string(VECTORS_DIR) + "/heatshrink/text_200k.txt";

// An unreadable file gives an empty vector, not an error.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a whole stream through a new encoder; w and l must be a valid pair.
Bytes compress(const Bytes& plain, uint8_t w, uint8_t l) {
    heatshrink_encoder* e = heatshrink_encoder_alloc(w, l);
    Bytes out;
    Bytes chunk(16384);
    size_t pos = 0;
    // Polls until the encoder has nothing more to write, which lets the next sink reclaim buffer
    // space.
    auto drain = [&] {
        size_t got = 0;
        HSE_poll_res res;
        do {
            res = heatshrink_encoder_poll(e, chunk.data(), chunk.size(), &got);
            out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        } while (res == HSER_POLL_MORE);
    };
    while (pos < plain.size()) {
        size_t taken = 0;
        // The encoder may take less than offered: with w = 11 its buffer holds 6144 bytes, so a
        // longer text needs several rounds.
        heatshrink_encoder_sink(e, plain.data() + pos, plain.size() - pos, &taken);
        pos += taken;
        drain();
    }
    while (heatshrink_encoder_finish(e) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(e);
    return out;
}

// Decodes as the archive reader does: 16384-byte input buffer, 512-byte reads.
size_t decompress(heatshrink_decoder* d, const Bytes& packed) {
    // One decoder serves all iterations, so stale state has to go first.
    heatshrink_decoder_reset(d);
    uint8_t out[512];
    size_t total = 0;
    size_t pos = 0;
    for (;;) {
        size_t got = 0;
        const HSD_poll_res res = heatshrink_decoder_poll(d, out, sizeof out, &got);
        // Counted before res is examined, because an empty result can still come with bytes.
        total += got;
        if (res == HSDR_POLL_MORE) continue;
        if (pos == packed.size()) {
            // Finish is asked only once the packed data is fully sunk; any other answer than done
            // leads to another poll.
            if (heatshrink_decoder_finish(d) == HSDR_FINISH_DONE) break;
            continue;
        }
        size_t taken = 0;
        heatshrink_decoder_sink(d, packed.data() + pos, packed.size() - pos, &taken);
        pos += taken;
    }
    return total;
}

// The path goes through the shell in single quotes, so it must not contain one. Returns 0 when the
// pipe can't be opened or no number is read, and the caller then omits the gzip ratio.
size_t gzip9_size(const std::string& path) {
    const std::string cmd = "gzip -9 -c '" + path + "' | wc -c";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return 0;
    unsigned long size = 0;
    if (std::fscanf(p, "%lu", &size) != 1) size = 0;
    pclose(p);
    return size;
}

// Reading, compression and allocation stay outside the timed loop.
void BM_DecodeText(benchmark::State& state) {
    const auto w = static_cast<uint8_t>(state.range(0));
    const auto l = static_cast<uint8_t>(state.range(1));
    const Bytes plain = read_file(kText);
    const Bytes packed = compress(plain, w, l);
    heatshrink_decoder* d = heatshrink_decoder_alloc(16384, w, l);
    for (auto _ : state) benchmark::DoNotOptimize(decompress(d, packed));
    heatshrink_decoder_free(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
    // The library multiplies this by the iterations and divides by the time: 200000 bytes decoded
    // 50 times in one second gives 10.
    state.counters["MB"] = benchmark::Counter(static_cast<double>(plain.size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio"] = static_cast<double>(plain.size()) / static_cast<double>(packed.size());
    // Static, so gzip runs once per process although the function is entered for several argument
    // pairs.
    static const size_t gzip = gzip9_size(kText);
    if (gzip > 0)
        state.counters["gzip9_ratio"] = static_cast<double>(plain.size()) / static_cast<double>(gzip);
}
BENCHMARK(BM_DecodeText)
    ->Args({8, 4})
    ->Args({11, 4})
    ->Args({13, 6})
    ->Args({15, 8})
    ->Unit(benchmark::kMillisecond);

void BM_EncodeText(benchmark::State& state) {
    const auto w = static_cast<uint8_t>(state.range(0));
    const auto l = static_cast<uint8_t>(state.range(1));
    const Bytes plain = read_file(kText);
    // Unlike decoding, the timing includes allocating and freeing the encoder.
    for (auto _ : state) benchmark::DoNotOptimize(compress(plain, w, l).size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_EncodeText)->Args({11, 4})->Args({13, 6})->Unit(benchmark::kMillisecond);

}  // namespace
