// The pcap driver against a bare libpcap read loop, over a mixed capture of
// more than a million packets: the committed HTTP, guessing and risk
// captures, repeated with other addresses (each repetition its own flows)
// and later times. Three loops over the same file:
//   BareLibpcapLoop  pcap_next_ex to the end and nothing else;
//   DriverOnly       the probe's own work: framing, flow key, flow table;
//   DriverAndLibrary the same with quon_classify_packet on every packet,
//                    whose items/s is the library's own packet rate.

#include "quon/core/quon.h"
#include "tests/tools/pcap_flows.h"

#include <benchmark/benchmark.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace pcap_flows;

constexpr size_t wanted_packets = 1'000'000;

struct Frame {
    pcap_pkthdr header;
    std::vector<uint8_t> bytes;
};

// Ethernet frames of the committed captures in a few folders.
std::vector<Frame> committed_frames() {
    std::vector<Frame> frames;
    const char *folders[] = {"tests/quon/protocols/http_captures", "tests/quon/core/risk_pcaps",
                             "tests/quon/core/guess_captures", "tests/quon/core/syn_captures"};
    for (const char *folder : folders) {
        const std::filesystem::path path = std::filesystem::path(ZOLT_SOURCE_DIR) / folder;
        if (!std::filesystem::is_directory(path))
            continue;
        for (const auto &file : std::filesystem::directory_iterator(path)) {
            if (file.path().extension() != ".pcap")
                continue;
            char error[PCAP_ERRBUF_SIZE];
            pcap_t *pcap = pcap_open_offline(file.path().c_str(), error);
            if (!pcap)
                continue;
            pcap_pkthdr *header = nullptr;
            const uint8_t *bytes = nullptr;
            if (pcap_datalink(pcap) == DLT_EN10MB)
                while (pcap_next_ex(pcap, &header, &bytes) == 1)
                    frames.push_back({*header, {bytes, bytes + header->caplen}});
            pcap_close(pcap);
        }
    }
    return frames;
}

// The mixed capture, written once per run and removed at exit.
struct MixedCapture {
    std::string path = "/tmp/zolt_pcap_driver_bench_" + std::to_string(getpid()) + ".pcap";
    size_t packets = 0;

    MixedCapture() {
        const std::vector<Frame> frames = committed_frames();
        if (frames.empty())
            return;
        pcap_t *dead = pcap_open_dead(DLT_EN10MB, 262144);
        pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
        for (uint32_t round = 0; dumper && packets < wanted_packets; round++) {
            for (Frame frame : frames) {
                // IPv4 over plain Ethernet: both addresses move to another
                // /16 per round, so every round brings new flows.
                if (frame.bytes.size() >= 34 && frame.bytes[12] == 0x08 && frame.bytes[13] == 0) {
                    for (size_t at : {size_t{14 + 12}, size_t{14 + 16}}) {
                        frame.bytes[at + 1] = static_cast<uint8_t>(round >> 8);
                        frame.bytes[at + 2] = static_cast<uint8_t>(round);
                    }
                }
                frame.header.ts.tv_sec += static_cast<time_t>(round) * 1000;
                pcap_dump(reinterpret_cast<u_char *>(dumper), &frame.header, frame.bytes.data());
                packets++;
            }
        }
        if (dumper)
            pcap_dump_close(dumper);
        pcap_close(dead);
    }
    ~MixedCapture() { std::remove(path.c_str()); }
};

const MixedCapture &mixed_capture() {
    static const MixedCapture capture;
    return capture;
}

pcap_t *open_buffered(const std::string &path) {
    char error[PCAP_ERRBUF_SIZE];
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return nullptr;
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    pcap_t *pcap = pcap_fopen_offline(file, error);
    if (!pcap)
        std::fclose(file);
    return pcap;
}

void BM_BareLibpcapLoop(benchmark::State &state) {
    const MixedCapture &capture = mixed_capture();
    size_t packets = 0;
    for (auto _ : state) {
        char error[PCAP_ERRBUF_SIZE];
        pcap_t *pcap = pcap_open_offline(capture.path.c_str(), error);
        if (!pcap) {
            state.SkipWithError("no capture");
            return;
        }
        pcap_pkthdr *header = nullptr;
        const uint8_t *bytes = nullptr;
        while (pcap_next_ex(pcap, &header, &bytes) == 1) {
            benchmark::DoNotOptimize(bytes);
            packets++;
        }
        pcap_close(pcap);
    }
    state.SetItemsProcessed(static_cast<int64_t>(packets));
}

// The probe's loop: with `classify`, every packet also goes through the
// library on its flow.
void run_driver(benchmark::State &state, bool classify) {
    const MixedCapture &capture = mixed_capture();
    size_t packets = 0;
    size_t flow_count = 0;
    for (auto _ : state) {
        quon_module *module = quon_create_module(nullptr);
        if (!module || quon_finalize_initialization(module) != 0) {
            state.SkipWithError("no module");
            return;
        }
        pcap_t *pcap = open_buffered(capture.path);
        if (!pcap) {
            state.SkipWithError("no capture");
            return;
        }
        std::unordered_map<FlowKey, quon_flow *, FlowKeyHash> flows;
        flows.reserve(1 << 16);
        const int link = pcap_datalink(pcap);
        pcap_pkthdr *header = nullptr;
        const uint8_t *frame = nullptr;
        while (pcap_next_ex(pcap, &header, &frame) == 1) {
            packets++;
            const uint8_t *ip = nullptr;
            uint32_t ip_length = 0;
            uint16_t vlan = 0;
            if (!ip_of_frame(link, frame, header->caplen, &ip, &ip_length, &vlan) ||
                later_ipv4_fragment(ip, ip_length))
                continue;
            const auto length = static_cast<uint16_t>(ip_length > 65535 ? 65535 : ip_length);
            FlowKey key{};
            Endpoint source, destination;
            uint8_t flags = 0;
            if (!key_of(ip, length, vlan, &key, &source, &destination, &flags))
                continue;
            auto [position, inserted] = flows.try_emplace(key, nullptr);
            if (inserted) {
                position->second = static_cast<quon_flow *>(quon_allocate_flow(quon_flow_size()));
                std::memset(position->second, 0, quon_flow_size());
            }
            if (classify) {
                const uint64_t time_ms = static_cast<uint64_t>(header->ts.tv_sec) * 1000 +
                                         static_cast<uint64_t>(header->ts.tv_usec) / 1000;
                benchmark::DoNotOptimize(
                    quon_classify_packet(module, position->second, ip, length, time_ms, nullptr));
            }
        }
        pcap_close(pcap);
        flow_count = flows.size();
        for (auto &[key, flow] : flows)
            quon_release_flow(flow);
        quon_destroy_module(module);
    }
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.counters["flows"] = static_cast<double>(flow_count);
}

void BM_DriverOnly(benchmark::State &state) { run_driver(state, false); }
void BM_DriverAndLibrary(benchmark::State &state) { run_driver(state, true); }

BENCHMARK(BM_BareLibpcapLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DriverOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DriverAndLibrary)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
