// Throughput of the database cipher over a buffer the size of a large
// detection database, in both directions, keyed as the program keys it.

#include "crypto/orvSapphire2.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t BufferSize = 4 << 20;

std::vector<uint8_t> SampleText() {
  std::vector<uint8_t> text(BufferSize);
  uint32_t x = 12345;
  for (auto& byte : text) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(x >> 16);
  }
  return text;
}

void Code(benchmark::State& state, bool Encrypt) {
  std::vector<uint8_t> buffer = SampleText();
  vexlor::TSapphire cipher("benchmark key text", "SAPPHIRE320");
  for (auto _ : state) {
    cipher.ResetState();
    if (Encrypt)
      cipher.EncryptBuffer(buffer.data(), buffer.data(), BufferSize);
    else
      cipher.DecryptBuffer(buffer.data(), buffer.data(), BufferSize);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{BufferSize});
}

void BM_SapphireDecrypt(benchmark::State& state) { Code(state, false); }
void BM_SapphireEncrypt(benchmark::State& state) { Code(state, true); }

} // namespace

BENCHMARK(BM_SapphireDecrypt)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_SapphireEncrypt)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
