// CRC-32 kernel: crc32_update against ISA-L's crc32_gzip_refl called directly
// (the goal: at least 0.8x its speed on 64 KiB blocks) and against the
// byte-table definition.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "formats/crc32.h"

namespace {

// Seeds the generator with a fixed 42, so every call for a given size returns the same bytes and
// all three benchmarks CRC identical input.
std::vector<char> random_bytes(size_t size) {
  std::vector<char> bytes(size);
  std::mt19937 random(42);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The reference: a table built once on first call, the reflected polynomial 0xEDB88320, a register
// started at all ones, one lookup per byte, and the result inverted at the end.
uint32_t table_crc32(const char* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Each entry is its index shifted right eight times, with the polynomial XORed in whenever
      // the bit shifted out is 1; index 0 stays 0.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i)
    crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFF;
}

void BM_Crc32Update(benchmark::State& state) {
  const std::vector<char> bytes = random_bytes(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(qat::crc32_update(0, bytes.data(), bytes.size()));
  // Counting iterations times the block size makes the report show throughput, so runs at
  // different sizes compare directly.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Runs at 8 KiB, 64 KiB and 256 KiB; ISA-L runs only at 64 KiB, so that is the only size where the
// two compare side by side.
BENCHMARK(BM_Crc32Update)->Arg(8192)->Arg(64 << 10)->Arg(256 << 10);

void BM_IsalDirect(benchmark::State& state) {
  const std::vector<char> bytes = random_bytes(state.range(0));
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (auto _ : state) benchmark::DoNotOptimize(crc32_gzip_refl(0, data, bytes.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IsalDirect)->Arg(64 << 10);

void BM_Crc32ByteTable(benchmark::State& state) {
  const std::vector<char> bytes = random_bytes(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(table_crc32(bytes.data(), bytes.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32ByteTable)->Arg(8192)->Arg(256 << 10);

}  // namespace
