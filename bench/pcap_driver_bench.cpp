// The pcap driver against a bare libpcap read loop, over three kinds of
// capture:
// - a mix of short flows, more than a million packets: the committed HTTP,
//   guessing and risk captures, repeated with other addresses (each
//   repetition its own flows) and later times;
// - a mix of long flows: the committed flows of more than 100 packets,
//   repeated the same way;
// - generated UDP flows that all stay live, a thousand or a million of
//   them, two million packets either way.
// Three loops over each file:
//   BareLoop         pcap_next_ex to the end and nothing else;
//   DriverOnly       the probe's own work: framing, flow key, flow table;
//   DriverAndLibrary the same with quon_classify_packet on every packet,
//                    whose items/s is the library's own packet rate.
// The driver's counters: the flows it saw and the bytes per flow (record,
// table slot share and what the library allocated for it).

#include "quon/core/quon.h"
#include "quon/mem/mem.h"
#include "tests/tools/flow_store.h"
#include "tests/tools/pcap_flows.h"

#include <benchmark/benchmark.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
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

void rewrite_ipv4_addresses(std::vector<uint8_t> &bytes, uint32_t round);

// Writes the frames again and again into a capture at `path` until it holds
// wanted_packets. IPv4 over plain Ethernet: both addresses move to another
// /16 per round, so every round brings new flows. Returns the packets
// written.
size_t write_rounds(const std::string &path, const std::vector<const Frame *> &frames) {
    size_t packets = 0;
    pcap_t *dead = pcap_open_dead(DLT_EN10MB, 262144);
    pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
    for (uint32_t round = 0; dumper && packets < wanted_packets; round++) {
        for (const Frame *original : frames) {
            Frame frame = *original;
            rewrite_ipv4_addresses(frame.bytes, round);
            frame.header.ts.tv_sec += static_cast<time_t>(round) * 1000;
            pcap_dump(reinterpret_cast<u_char *>(dumper), &frame.header, frame.bytes.data());
            packets++;
        }
    }
    if (dumper)
        pcap_dump_close(dumper);
    pcap_close(dead);
    return packets;
}

// The mixed capture, written once per run and removed at exit.
struct MixedCapture {
    std::string path = "/tmp/zolt_pcap_driver_bench_" + std::to_string(getpid()) + ".pcap";
    size_t packets = 0;

    MixedCapture() {
        const std::vector<Frame> frames = committed_frames();
        if (frames.empty())
            return;
        std::vector<const Frame *> all;
        for (const Frame &frame : frames)
            all.push_back(&frame);
        packets = write_rounds(path, all);
    }
    ~MixedCapture() { std::remove(path.c_str()); }
};

const MixedCapture &mixed_capture() {
    static const MixedCapture capture;
    return capture;
}

void rewrite_ipv4_addresses(std::vector<uint8_t> &bytes, uint32_t round) {
    if (bytes.size() >= 34 && bytes[12] == 0x08 && bytes[13] == 0)
        for (size_t at : {size_t{14 + 12}, size_t{14 + 16}}) {
            bytes[at + 1] = static_cast<uint8_t>(round >> 8);
            bytes[at + 2] = static_cast<uint8_t>(round);
        }
}

// Ethernet frames of every committed capture under the tree's test folders.
std::vector<Frame> all_committed_frames() {
    std::vector<Frame> frames;
    const std::filesystem::path root = std::filesystem::path(ZOLT_SOURCE_DIR) / "tests";
    if (!std::filesystem::is_directory(root))
        return frames;
    std::vector<std::filesystem::path> files;
    for (const auto &file : std::filesystem::recursive_directory_iterator(root))
        if (file.path().extension() == ".pcap")
            files.push_back(file.path());
    std::sort(files.begin(), files.end());
    for (const auto &path : files) {
        char error[PCAP_ERRBUF_SIZE];
        pcap_t *pcap = pcap_open_offline(path.c_str(), error);
        if (!pcap)
            continue;
        pcap_pkthdr *header = nullptr;
        const uint8_t *bytes = nullptr;
        if (pcap_datalink(pcap) == DLT_EN10MB)
            while (pcap_next_ex(pcap, &header, &bytes) == 1)
                frames.push_back({*header, {bytes, bytes + header->caplen}});
        pcap_close(pcap);
    }
    return frames;
}

// Long flows: the frames of committed flows of more than 100 packets,
// repeated with other addresses and later times until about a million
// packets.
struct LongFlowCapture {
    std::string path = "/tmp/zolt_pcap_driver_bench_long_" + std::to_string(getpid()) + ".pcap";
    size_t packets = 0;

    LongFlowCapture() {
        const std::vector<Frame> frames = all_committed_frames();
        std::unordered_map<FlowKey, uint32_t, FlowKeyHash> counts;
        std::vector<FlowKey> keys(frames.size());
        std::vector<bool> usable(frames.size(), false);
        for (size_t i = 0; i < frames.size(); i++) {
            const uint8_t *ip = nullptr;
            uint32_t ip_length = 0;
            uint16_t vlan = 0;
            Endpoint source, destination;
            uint8_t flags = 0;
            if (!ip_of_frame(link_ethernet, frames[i].bytes.data(), frames[i].header.caplen, &ip,
                             &ip_length, &vlan) ||
                (ip[0] >> 4) != 4 ||
                !key_of(ip, static_cast<uint16_t>(ip_length > 65535 ? 65535 : ip_length), vlan,
                        &keys[i], &source, &destination, &flags))
                continue;
            usable[i] = true;
            counts[keys[i]]++;
        }
        std::vector<const Frame *> long_frames;
        for (size_t i = 0; i < frames.size(); i++)
            if (usable[i] && counts[keys[i]] > 100)
                long_frames.push_back(&frames[i]);
        if (long_frames.empty())
            return;
        packets = write_rounds(path, long_frames);
    }
    ~LongFlowCapture() { std::remove(path.c_str()); }
};

const LongFlowCapture &long_flow_capture() {
    static const LongFlowCapture capture;
    return capture;
}

// `flows` concurrent UDP flows, two million packets in all: every flow
// sends one packet per round, so that all of them stay live to the end.
struct ConcurrentCapture {
    std::string path;
    size_t packets = 0;

    explicit ConcurrentCapture(uint32_t flows)
        : path("/tmp/zolt_pcap_driver_bench_" + std::to_string(flows) + "_" +
               std::to_string(getpid()) + ".pcap") {
        constexpr size_t total = 2'000'000;
        pcap_t *dead = pcap_open_dead(DLT_EN10MB, 262144);
        pcap_dumper_t *dumper = pcap_dump_open(dead, path.c_str());
        uint8_t frame[14 + 20 + 8 + 24] = {};
        frame[12] = 0x08;
        const uint8_t ip_header[20] = {0x45, 0, 0,  52, 0, 0, 0x40, 0,  64, 17,
                                       0,    0, 10, 0,  0, 0, 172,  16, 0,  1};
        std::memcpy(frame + 14, ip_header, sizeof ip_header);
        uint8_t *udp = frame + 34;
        udp[4] = 0;
        udp[5] = 32;
        for (size_t i = 0; i < 24; i++)
            frame[42 + i] = static_cast<uint8_t>(0x41 + (i * 7) % 26);
        pcap_pkthdr header{};
        header.caplen = header.len = sizeof frame;
        for (size_t packet = 0; dumper && packet < total; packet++) {
            const auto flow = static_cast<uint32_t>(packet % flows);
            // Client 10.x.y.z:port to 172.16.0.1:4000 + a few.
            frame[14 + 13] = static_cast<uint8_t>(flow >> 16);
            frame[14 + 14] = static_cast<uint8_t>(flow >> 8);
            frame[14 + 15] = static_cast<uint8_t>(flow);
            udp[0] = 0xC0;
            udp[1] = static_cast<uint8_t>(flow & 0x3F);
            udp[2] = 0x0F;
            udp[3] = static_cast<uint8_t>(0xA0 + (flow & 7));
            header.ts.tv_sec = static_cast<time_t>(1'700'000'000 + packet / 100'000);
            header.ts.tv_usec = static_cast<suseconds_t>(packet % 100'000 * 10);
            pcap_dump(reinterpret_cast<u_char *>(dumper), &header, frame);
            packets++;
        }
        if (dumper)
            pcap_dump_close(dumper);
        pcap_close(dead);
    }
    ~ConcurrentCapture() { std::remove(path.c_str()); }
};

const ConcurrentCapture &concurrent_capture(uint32_t flows) {
    static std::unordered_map<uint32_t, std::unique_ptr<ConcurrentCapture>> captures;
    auto &capture = captures[flows];
    if (!capture)
        capture = std::make_unique<ConcurrentCapture>(flows);
    return *capture;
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

void bare_loop(benchmark::State &state, const std::string &path) {
    size_t packets = 0;
    for (auto _ : state) {
        pcap_t *pcap = open_buffered(path);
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

// What one pass of the driver leaves behind: its packets, its flows and the
// bytes per flow (record, the table's share, what the library allocated).
struct PassResult {
    size_t packets = 0;
    size_t flows = 0;
    double bytes_per_flow = 0;
    bool ok = false;
};

// The probe's loop over the capture: framing, flow key, flow table and,
// with a module, quon_classify_packet on every packet. At the end every
// flow is released and its record goes back to `records`, so that the next
// pass reuses records and table as a long-running driver does. Without a
// module no record reaches the library: they come back zero and holding
// nothing, so the driver alone neither releases nor clears them.
PassResult driver_pass(const std::string &path, quon_module *module, FlowRecords &records,
                       FlowTable<quon_flow *> &flows, std::vector<quon_flow *> &released) {
    PassResult result;
    pcap_t *pcap = open_buffered(path);
    if (!pcap)
        return result;
    const uint64_t library_bytes = quon_get_allocated_bytes();
    const int link = pcap_datalink(pcap);
    pcap_pkthdr *header = nullptr;
    const uint8_t *frame = nullptr;
    auto take = [&records] { return records.take(); };
    // A few packets are read ahead of the one handled, their keys hashed and
    // their table slots asked for at once, so that with many live flows the
    // lookup does not wait for memory. The library needs the packet's bytes
    // after libpcap has read the next one: they are copied aside.
    constexpr size_t ahead = 8;
    struct Pending {
        FlowKey key;
        uint64_t hash = 0;
        uint64_t time_ms = 0;
        uint16_t length = 0;
        std::vector<uint8_t> bytes;
    };
    std::array<Pending, ahead> ring;
    size_t head = 0;
    size_t count = 0;
    bool failed = false;
    auto handle = [&](Pending &pending) {
        bool inserted = false;
        quon_flow **flow = flows.find_or_insert(pending.key, pending.hash, &inserted, take);
        if (!flow || !*flow) {
            failed = true;
            return;
        }
        if (module)
            benchmark::DoNotOptimize(quon_classify_packet(
                module, *flow, pending.bytes.data(), pending.length, pending.time_ms, nullptr));
    };
    while (!failed && pcap_next_ex(pcap, &header, &frame) == 1) {
        result.packets++;
        const uint8_t *ip = nullptr;
        uint32_t ip_length = 0;
        uint16_t vlan = 0;
        if (!ip_of_frame(link, frame, header->caplen, &ip, &ip_length, &vlan) ||
            later_ipv4_fragment(ip, ip_length))
            continue;
        const auto length = static_cast<uint16_t>(ip_length > 65535 ? 65535 : ip_length);
        Pending &pending = ring[(head + count) % ahead];
        pending.key = FlowKey{};
        Endpoint source, destination;
        uint8_t flags = 0;
        if (!key_of(ip, length, vlan, &pending.key, &source, &destination, &flags))
            continue;
        pending.hash = flow_key_hash(pending.key);
        flows.prefetch(pending.hash);
        pending.length = length;
        if (module) {
            pending.time_ms = static_cast<uint64_t>(header->ts.tv_sec) * 1000 +
                              static_cast<uint64_t>(header->ts.tv_usec) / 1000;
            pending.bytes.assign(ip, ip + length);
        }
        if (++count == ahead) {
            handle(ring[head]);
            head = (head + 1) % ahead;
            count--;
        }
    }
    for (; !failed && count > 0; count--, head = (head + 1) % ahead)
        handle(ring[head]);
    if (failed) {
        pcap_close(pcap);
        return result;
    }
    pcap_close(pcap);
    result.flows = flows.size();
    if (result.flows > 0)
        result.bytes_per_flow =
            (static_cast<double>(result.flows) * static_cast<double>(records.record_size()) +
             static_cast<double>(flows.bytes()) +
             static_cast<double>(quon_get_allocated_bytes() - library_bytes)) /
            static_cast<double>(result.flows);
    released.clear();
    flows.drain([&released](const FlowKey &, quon_flow *flow) { released.push_back(flow); });
    if (module)
        records.give_back_all(released);
    else
        for (quon_flow *flow : released)
            records.give_back_unused(flow);
    result.ok = true;
    return result;
}

// The driver alone, or with the library (`classify`). The module is made
// once, as a driver makes it, and a first pass outside the timing grows the
// flow table and faults the records in; the timed passes then run as a
// long-running driver does, on warm records and a table of the right size.
void run_driver(benchmark::State &state, const std::string &path, bool classify) {
    quon_module *module = nullptr;
    if (classify) {
        module = quon_create_module(nullptr);
        if (!module || quon_finalize_initialization(module) != 0) {
            state.SkipWithError("no module");
            quon_destroy_module(module);
            return;
        }
    }
    FlowRecords records;
    FlowTable<quon_flow *> flows(1024);
    std::vector<quon_flow *> released;
    PassResult result = driver_pass(path, module, records, flows, released);
    size_t packets = 0;
    for (auto _ : state) {
        result = driver_pass(path, module, records, flows, released);
        if (!result.ok)
            break;
        packets += result.packets;
    }
    if (!result.ok)
        state.SkipWithError("no capture or out of memory");
    quon_destroy_module(module);
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.counters["flows"] = static_cast<double>(result.flows);
    state.counters["bytes_per_flow"] = result.bytes_per_flow;
}

void BM_BareLibpcapLoop(benchmark::State &state) { bare_loop(state, mixed_capture().path); }
void BM_DriverOnly(benchmark::State &state) { run_driver(state, mixed_capture().path, false); }
void BM_DriverAndLibrary(benchmark::State &state) { run_driver(state, mixed_capture().path, true); }
void BM_LongFlowsBareLoop(benchmark::State &state) { bare_loop(state, long_flow_capture().path); }
void BM_LongFlowsDriverOnly(benchmark::State &state) {
    run_driver(state, long_flow_capture().path, false);
}
void BM_LongFlowsDriverAndLibrary(benchmark::State &state) {
    run_driver(state, long_flow_capture().path, true);
}
// Argument: the number of concurrent flows.
void BM_ConcurrentBareLoop(benchmark::State &state) {
    bare_loop(state, concurrent_capture(static_cast<uint32_t>(state.range(0))).path);
}
void BM_ConcurrentDriverOnly(benchmark::State &state) {
    run_driver(state, concurrent_capture(static_cast<uint32_t>(state.range(0))).path, false);
}
void BM_ConcurrentDriverAndLibrary(benchmark::State &state) {
    run_driver(state, concurrent_capture(static_cast<uint32_t>(state.range(0))).path, true);
}

BENCHMARK(BM_BareLibpcapLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DriverOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DriverAndLibrary)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LongFlowsBareLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LongFlowsDriverOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LongFlowsDriverAndLibrary)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ConcurrentBareLoop)
    ->Arg(1000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_ConcurrentDriverOnly)
    ->Arg(1000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_ConcurrentDriverAndLibrary)
    ->Arg(1000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace
