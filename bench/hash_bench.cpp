// Throughput of the hashes, checksums and digests on packet-sized buffers.

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> payload(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    return data;
}

void BM_Murmur3(benchmark::State &state) {
    const auto data = payload(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(quon_murmur3_32(data.data(), static_cast<int32_t>(data.size()), 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32(benchmark::State &state) {
    const auto data = payload(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(quon_crc32_continue(data.data(), data.size(), 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_InetChecksum(benchmark::State &state) {
    const auto data = payload(static_cast<size_t>(state.range(0)));
    const void *words = data.data();
    for (auto _ : state)
        benchmark::DoNotOptimize(quon_inet_checksum(static_cast<const uint16_t *>(words), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Md5(benchmark::State &state) {
    const auto data = payload(static_cast<size_t>(state.range(0)));
    uint8_t digest[QUON_MD5_DIGEST_SIZE];
    for (auto _ : state) {
        quon_md5_context context;
        quon_md5_init(&context);
        quon_md5_update(&context, data.data(), static_cast<uint32_t>(data.size()));
        quon_md5_final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha1(benchmark::State &state) {
    const auto data = payload(static_cast<size_t>(state.range(0)));
    uint8_t digest[QUON_SHA1_DIGEST_SIZE];
    for (auto _ : state) {
        quon_sha1_context context;
        quon_sha1_init(&context);
        quon_sha1_update(&context, data.data(), static_cast<uint32_t>(data.size()));
        quon_sha1_final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256(benchmark::State &state) {
    const auto data = payload(static_cast<size_t>(state.range(0)));
    uint8_t digest[QUON_SHA256_DIGEST_SIZE];
    for (auto _ : state) {
        quon_sha256_context context;
        quon_sha256_init(&context);
        quon_sha256_update(&context, data.data(), data.size());
        quon_sha256_final(&context, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Murmur3)->Arg(16)->Arg(1500);
BENCHMARK(BM_Crc32)->Arg(1500);
BENCHMARK(BM_InetChecksum)->Arg(20)->Arg(1500);
BENCHMARK(BM_Md5)->Arg(1500);
BENCHMARK(BM_Sha1)->Arg(1500);
BENCHMARK(BM_Sha256)->Arg(1500);

} // namespace
