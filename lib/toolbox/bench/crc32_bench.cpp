// CRC-32 throughput of the nibble-table implementation, with zlib's crc32 beside it for reference.
#include <benchmark/benchmark.h>
#include <toolbox/crc32.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The fixed seed gives both benchmarks and repeated runs the same bytes, so their figures stay
// comparable.
std::vector<uint8_t> random_buffer(size_t size) {
    std::mt19937 rng(42);
    std::vector<uint8_t> bytes(size);
    for(auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

void BM_Crc32NibbleTable(benchmark::State& state) {
    const auto bytes = random_buffer(static_cast<size_t>(state.range(0)));
    // The buffer is filled before this loop, which keeps its generation out of the measured time.
    for(auto _ : state) {
        // Without this use of the result the compiler could drop the whole calculation.
        benchmark::DoNotOptimize(crc32_calc_buffer(0, bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32Zlib(benchmark::State& state) {
    const auto bytes = random_buffer(static_cast<size_t>(state.range(0)));
    for(auto _ : state) {
        // Both start from 0 over equal input, and the sizes registered below fit zlib's `uInt`
        // length.
        benchmark::DoNotOptimize(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// 512 bytes is the chunk size of file checksums.
BENCHMARK(BM_Crc32NibbleTable)->Arg(512)->Arg(64 * 1024);
BENCHMARK(BM_Crc32Zlib)->Arg(512)->Arg(64 * 1024);
