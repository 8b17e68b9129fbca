// Record serializer: one flow-sized record per iteration, written into a
// serializer that is reset (not reallocated) between records.

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

namespace {

void write_flow(quon_serializer *s, uint32_t n) {
    quon_serializer_put_str(s, "src_ip", "192.168.10.20");
    quon_serializer_put_str(s, "dest_ip", "10.0.0.1");
    quon_serializer_put_u32(s, "src_port", 40000 + (n & 1023));
    quon_serializer_put_u32(s, "dst_port", 443);
    quon_serializer_put_u32(s, "ip", 4);
    quon_serializer_put_str(s, "proto", "TCP");
    quon_serializer_open_block(s, "quon");
    quon_serializer_put_str(s, "proto", "TLS.Example");
    quon_serializer_put_str(s, "category", "Web");
    quon_serializer_put_u32(s, "proto_id", 91);
    quon_serializer_open_list(s, "risks");
    quon_serializer_put_num_u32(s, 0, 12);
    quon_serializer_put_num_u32(s, 0, 27);
    quon_serializer_close_list(s);
    quon_serializer_close_block(s);
    quon_serializer_open_block(s, "tls");
    quon_serializer_put_str(s, "version", "TLSv1.3");
    quon_serializer_put_str(s, "sni", "www.example.com");
    quon_serializer_put_str(s, "ja4", "t13d1516h2_8daaf6152771_02713d6af862");
    quon_serializer_put_u64(s, "bytes", 1234567890123ull + n);
    quon_serializer_put_float(s, "ratio", 0.75f, "%.3f");
    quon_serializer_close_block(s);
    quon_serializer_end_record(s);
}

void bench_record(benchmark::State &state, quon_serializer_format format) {
    quon_serializer s;
    quon_serializer_init(&s, format);
    uint32_t n = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        quon_serializer_reset(&s);
        write_flow(&s, n++);
        bytes += quon_serializer_used(&s);
        benchmark::DoNotOptimize(s.output);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    quon_serializer_destroy(&s);
}

void BM_SerializerJsonRecord(benchmark::State &state) { bench_record(state, QUON_FORMAT_JSON); }
void BM_SerializerTlvRecord(benchmark::State &state) { bench_record(state, QUON_FORMAT_TLV); }

void BM_JsonEscape(benchmark::State &state) {
    const char text[] = "GET /index.html?q=\"caf\xC3\xA9\"&x=\x01 HTTP/1.1\r\nHost: example.com\r\n";
    char out[512];
    for (auto _ : state)
        benchmark::DoNotOptimize(quon_json_escape(text, sizeof text - 1, out, sizeof out));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sizeof text - 1));
}

} // namespace

BENCHMARK(BM_SerializerJsonRecord);
BENCHMARK(BM_SerializerTlvRecord);
BENCHMARK(BM_JsonEscape);
