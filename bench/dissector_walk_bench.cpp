// The worst first packet for dispatch: 1,400 random bytes (a fixed seed) on
// a TCP or UDP flow between two ports that no protocol claims, so that no
// port guess puts a dissector first and every entry of the transport's list
// is called before the flow gives up. The module has every built-in
// dissector registered.
// - Walk: quon_run_dissectors over the whole list, each time on the flow
//   as it stood right after parsing the packet (the dispatch alone, as a
//   first packet meets it; restoring the flow, RestoreOnly, is included);
// - FirstPacket: quon_classify_packet on a fresh flow (the whole road of a
//   flow's first packet: parse, guesses, the walk, the payload checks);
// - Walk and FirstPacket with NoGates: the same with the dissectors' gates
//   turned off, every entry called;
// - CostTable: each entry of the list met alone on a fresh copy of the
//   parsed flow, as the walk meets it (through its gate), each time timed
//   on its own; prints the entries sorted by their cost, with those whose
//   gate stopped the packet marked. A text dissector called alone splits
//   the payload into lines itself, which in a walk only the first one
//   does; the table marks them.
// The TCP segment comes without a handshake: the first segment of a flow
// is dispatched all the same. Every run checks that the walk really reaches
// every entry that the packet's mask reaches (all but those for IPv6
// alone): with gates off each is called, with gates on each is called or
// stopped by its gate, and the flow's exclusions are the same both ways. It
// stops with an error otherwise (a dissector that takes random bytes, or a
// port that has become some protocol's default).

#include "quon/core/dissector.h"
#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t payload_length = 1400;
constexpr uint32_t payload_seed = 20240601;

struct Setup {
    quon_module *module = nullptr;
    uint16_t client_port = 0;
    uint16_t server_port = 0;
};

bool port_claimed(quon_module *module, uint16_t port) {
    const quon_protocol_entry *table = quon_protocol_table(module);
    for (uint32_t id = 0; id < module->protocol_count; id++)
        for (int i = 0; i < QUON_PORT_SPANS; i++)
            for (const quon_port_span *span : {&table[id].tcp_ports[i], &table[id].udp_ports[i]})
                if (span->first != 0 && port >= span->first && port <= span->last)
                    return true;
    return false;
}

// The module, and two ports above 49151 that no protocol claims.
const Setup &setup() {
    static const Setup shared = [] {
        Setup made;
        made.module = quon_create_module(nullptr);
        if (!made.module || quon_finalize_initialization(made.module) != 0)
            std::abort();
        std::vector<uint16_t> free_ports;
        for (uint32_t port = 61000; port < 65535 && free_ports.size() < 2; port += 17)
            if (!port_claimed(made.module, static_cast<uint16_t>(port)))
                free_ports.push_back(static_cast<uint16_t>(port));
        if (free_ports.size() < 2)
            std::abort();
        made.client_port = free_ports[0];
        made.server_port = free_ports[1];
        return made;
    }();
    return shared;
}

// IPv4 from 10.0.0.1 to 10.0.0.2, TCP PSH+ACK or UDP, with the payload.
std::vector<uint8_t> random_packet(bool udp) {
    const Setup &s = setup();
    const size_t header = udp ? 8 : 20;
    std::vector<uint8_t> packet(20 + header + payload_length);
    std::mt19937 random(payload_seed);
    for (size_t i = 20 + header; i < packet.size(); i++)
        packet[i] = static_cast<uint8_t>(random());
    const uint16_t total = static_cast<uint16_t>(packet.size());
    const uint8_t ip[20] = {0x45, 0,  static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total),
                            0,    1,  0x40, 0, 64, static_cast<uint8_t>(udp ? 17 : 6),
                            0,    0,  10, 0, 0,  1, 10, 0, 0, 2};
    std::memcpy(packet.data(), ip, sizeof ip);
    uint8_t *l4 = packet.data() + 20;
    l4[0] = static_cast<uint8_t>(s.client_port >> 8);
    l4[1] = static_cast<uint8_t>(s.client_port);
    l4[2] = static_cast<uint8_t>(s.server_port >> 8);
    l4[3] = static_cast<uint8_t>(s.server_port);
    if (udp) {
        l4[4] = static_cast<uint8_t>((8 + payload_length) >> 8);
        l4[5] = static_cast<uint8_t>(8 + payload_length);
    } else {
        l4[7] = 1;       // sequence number
        l4[11] = 1;      // acknowledgement number
        l4[12] = 5 << 4; // no options
        l4[13] = 0x18;   // PSH ACK
        l4[14] = l4[15] = 0xFF;
    }
    return packet;
}

const quon_dissector_entry *list_of(bool udp) {
    const quon_module *m = setup().module;
    return udp ? m->udp_dissectors : m->tcp_payload_dissectors;
}
uint32_t count_of(bool udp) {
    const quon_module *m = setup().module;
    return udp ? m->udp_dissector_count : m->tcp_payload_dissector_count;
}

struct FlowDeleter {
    void operator()(quon_flow *flow) const { quon_dispose_flow(flow); }
};
using flow_ptr = std::unique_ptr<quon_flow, FlowDeleter>;

flow_ptr fresh_flow() {
    return flow_ptr(static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size())));
}

void reset(quon_flow *flow) {
    quon_release_flow_data(flow);
    std::memset(flow, 0, quon_flow_size());
}

// Entries of the list whose masks the packet fits: all but those that want
// the other IP version.
uint32_t entries_fitting(bool udp, quon_selection_mask mask) {
    uint32_t fitting = 0;
    for (uint32_t i = 0; i < count_of(udp); i++)
        fitting += (list_of(udp)[i].mask & ~mask) == 0;
    return fitting;
}

// Gates on or off while it lives.
class GatesSetting {
public:
    explicit GatesSetting(bool on) { quon_set_dissector_gates(setup().module, on); }
    ~GatesSetting() { quon_set_dissector_gates(setup().module, true); }
    GatesSetting(const GatesSetting &) = delete;
    GatesSetting &operator=(const GatesSetting &) = delete;
};

// The first packet on a fresh flow must reach every entry that its mask
// lets it reach: with gates off it calls each, with gates on each is called
// or stopped by its gate, leaving the flow's exclusions as they are without
// gates. An empty string when it does, else what went wrong; `called` gets
// the calls made with gates on.
std::string check_whole_walk(bool udp, uint32_t *called = nullptr) {
    quon_module *module = setup().module;
    const std::vector<uint8_t> packet = random_packet(udp);
    flow_ptr plain = fresh_flow();
    flow_ptr gated = fresh_flow();
    {
        GatesSetting off(false);
        quon_classify_packet(module, plain.get(), packet.data(),
                             static_cast<uint16_t>(packet.size()), 1000, nullptr);
    }
    quon_classify_packet(module, gated.get(), packet.data(), static_cast<uint16_t>(packet.size()),
                         1000, nullptr);
    if (called)
        *called = gated->dissector_calls;
    const uint32_t fitting = entries_fitting(udp, quon_packet_selection_mask(&module->packet));
    char text[200] = "";
    if (plain->guessed_protocol != 0 || plain->app_protocol != 0 ||
        plain->dissector_calls != fitting)
        std::snprintf(text, sizeof text,
                      "the walk called %u of %u entries (guess %u, classified as %u.%u)",
                      plain->dissector_calls, fitting, plain->guessed_protocol,
                      plain->master_protocol, plain->app_protocol);
    else if (gated->app_protocol != 0 || gated->dissector_calls > fitting ||
             std::memcmp(gated->excluded_dissectors, plain->excluded_dissectors,
                         sizeof plain->excluded_dissectors) != 0)
        std::snprintf(text, sizeof text,
                      "with gates the walk ends otherwise (%u calls of %u entries, classified "
                      "as %u.%u, or other exclusions)",
                      gated->dissector_calls, fitting, gated->master_protocol, gated->app_protocol);
    return text;
}

void first_packet(benchmark::State &state, bool udp, bool gates) {
    uint32_t gated_calls = 0;
    if (const std::string fault = check_whole_walk(udp, &gated_calls); !fault.empty()) {
        state.SkipWithError(fault.c_str());
        return;
    }
    const GatesSetting setting(gates);
    quon_module *module = setup().module;
    const std::vector<uint8_t> packet = random_packet(udp);
    flow_ptr flow = fresh_flow();
    uint64_t time_ms = 1000;
    for (auto _ : state) {
        reset(flow.get());
        benchmark::DoNotOptimize(quon_classify_packet(module, flow.get(), packet.data(),
                                                      static_cast<uint16_t>(packet.size()),
                                                      time_ms++, nullptr));
    }
    state.counters["entries"] = count_of(udp);
    state.counters["called"] = flow->dissector_calls;
}

// A flow that has parsed the packet as its first one, before any dissector
// ran: what dispatch starts from.
struct ParsedFlow {
    flow_ptr flow = fresh_flow();
    std::vector<uint8_t> snapshot;
    quon_packet_view view{};
    quon_selection_mask mask = 0;

    explicit ParsedFlow(const std::vector<uint8_t> &packet) {
        quon_module *module = setup().module;
        quon_parse_packet(module, flow.get(), &flow->l4, 1000, packet.data(),
                          static_cast<uint16_t>(packet.size()), nullptr);
        quon_track_connection(module, flow.get(), &flow->l4);
        flow->guess_done = 1;
        view = module->packet;
        mask = quon_packet_selection_mask(&view);
        const auto *bytes = reinterpret_cast<const uint8_t *>(flow.get());
        snapshot.assign(bytes, bytes + quon_flow_size());
    }

    // Back to the state right after the parse (the view too, since a text
    // dissector leaves the payload's lines in it).
    void restore() {
        quon_release_flow_data(flow.get());
        std::memcpy(flow.get(), snapshot.data(), snapshot.size());
        setup().module->packet = view;
    }
};

void walk(benchmark::State &state, bool udp, bool gates) {
    uint32_t gated_calls = 0;
    if (const std::string fault = check_whole_walk(udp, &gated_calls); !fault.empty()) {
        state.SkipWithError(fault.c_str());
        return;
    }
    const GatesSetting setting(gates);
    quon_module *module = setup().module;
    const std::vector<uint8_t> packet = random_packet(udp);
    ParsedFlow parsed(packet);
    const quon_dissector_entry *list = list_of(udp);
    const uint32_t count = count_of(udp);
    uint32_t calls = 0;
    for (auto _ : state) {
        parsed.restore();
        calls = quon_run_dissectors(module, parsed.flow.get(), parsed.mask, list, count);
        benchmark::DoNotOptimize(calls);
    }
    const uint32_t fitting = entries_fitting(udp, parsed.mask);
    if (calls != (gates ? gated_calls : fitting))
        state.SkipWithError("the walk stopped before the end of the list");
    state.counters["entries"] = count;
    state.counters["called"] = calls;
}

// Restoring the parsed flow alone, which Walk includes.
void restore_only(benchmark::State &state, bool udp) {
    ParsedFlow parsed(random_packet(udp));
    for (auto _ : state) {
        parsed.restore();
        benchmark::DoNotOptimize(parsed.flow.get());
    }
}

// A fine clock for timing single calls: the time-stamp counter where there
// is one (fenced, so that the call cannot run outside its two readings),
// otherwise the steady clock.
#if defined(__x86_64__)
uint64_t ticks() {
    _mm_lfence();
    const uint64_t now = __rdtsc();
    _mm_lfence();
    return now;
}
double ns_per_tick() {
    static const double measured = [] {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t first = ticks();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50)) {
        }
        const uint64_t last = ticks();
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        return took.count() / static_cast<double>(last - first);
    }();
    return measured;
}
#else
uint64_t ticks() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
double ns_per_tick() { return 1.0; }
#endif

// Nanoseconds that one call of `body` takes after `prepare`: each call is
// timed on its own, and the mean of the fastest nine tenths taken, which
// leaves out what other work on the machine adds (interrupts, a neighbour's
// build) while averaging over the clock's coarse steps; less the same
// figure for timing nothing.
template <typename Prepare, typename Body> double typical_ns(Prepare prepare, Body body) {
    constexpr size_t samples = 2000;
    constexpr size_t kept = samples * 9 / 10;
    std::vector<uint64_t> taken(samples);
    for (uint64_t &sample : taken) {
        prepare();
        const uint64_t start = ticks();
        body();
        sample = ticks() - start;
    }
    std::nth_element(taken.begin(), taken.begin() + kept, taken.end());
    double sum = 0;
    for (size_t i = 0; i < kept; i++)
        sum += static_cast<double>(taken[i]);
    return sum / kept * ns_per_tick();
}

double clock_overhead_ns() {
    static const double overhead = typical_ns([] {}, [] {});
    return overhead;
}

template <typename Prepare, typename Body> double cost_ns(Prepare prepare, Body body) {
    return std::max(0.0, typical_ns(prepare, body) - clock_overhead_ns());
}

struct Cost {
    std::string name;
    uint16_t index;
    double ns;
    bool classifies;
    bool splits_lines;
    const char *gate; // what the entry's gate did with the packet, or NULL
};

constexpr double entry_limit_ns = 150;

void cost_table(benchmark::State &state, bool udp) {
    quon_module *module = setup().module;
    const std::vector<uint8_t> packet = random_packet(udp);
    ParsedFlow parsed(packet);
    // What splitting the payload into lines costs: in a walk only the first
    // dissector that wants the lines pays it, but one called alone does.
    const double line_split = cost_ns([&] { parsed.restore(); },
                                      [&] { quon_parse_packet_lines(module, parsed.flow.get()); });

    const quon_dissector_entry *list = list_of(udp);
    const uint32_t count = count_of(udp);
    std::vector<Cost> costs;
    std::string unreached;
    for (auto _ : state) {
        costs.clear();
        unreached.clear();
        for (uint32_t i = 0; i < count; i++) {
            const quon_dissector_entry &entry = list[i];
            if ((entry.mask & ~parsed.mask) != 0) {
                unreached += std::string(" ") + entry.name;
                continue; // an IPv6-only entry: dispatch never calls it here
            }
            // The entry as the walk meets it: a walk over a list of this
            // entry alone, through its gate.
            const double ns = cost_ns(
                [&] { parsed.restore(); },
                [&] { quon_run_dissectors(module, parsed.flow.get(), parsed.mask, &entry, 1); });
            parsed.restore();
            const uint32_t called =
                quon_run_dissectors(module, parsed.flow.get(), parsed.mask, &entry, 1);
            const char *gate = nullptr;
            if (called == 0)
                gate = quon_dissector_excluded(parsed.flow.get(), entry.index)
                           ? "  (gate: excluded)"
                           : "  (gate: waits)";
            costs.push_back({entry.name, entry.index, ns, parsed.flow->app_protocol != 0,
                             module->packet.lines_parsed != 0, gate});
        }
    }
    parsed.restore();
    std::sort(costs.begin(), costs.end(),
              [](const Cost &a, const Cost &b) { return a.ns > b.ns; });
    double total = 0;
    int above = 0;
    int gated = 0;
    for (const Cost &cost : costs) {
        total += cost.ns;
        above += cost.ns > entry_limit_ns;
        gated += cost.gate != nullptr;
    }
    std::printf("\n%s: %zu of %u entries, each met alone on the random first packet as the "
                "walk meets it (ns per entry, most expensive first)\n",
                udp ? "UDP list" : "TCP list (with payload)", costs.size(), count);
    std::printf("  %-4s %-16s %6s %9s\n", "rank", "dissector", "entry", "ns");
    for (size_t i = 0; i < costs.size(); i++)
        std::printf("  %-4zu %-16s %6u %9.1f%s%s%s%s\n", i + 1, costs[i].name.c_str(),
                    costs[i].index, costs[i].ns,
                    costs[i].ns > entry_limit_ns ? "  above 150 ns" : "",
                    costs[i].gate ? costs[i].gate : "",
                    costs[i].splits_lines ? "  (splits the payload into lines)" : "",
                    costs[i].classifies ? "  (classifies the packet)" : "");
    std::printf("  splitting the payload into lines: %.1f ns\n", line_split);
    if (!unreached.empty())
        std::printf("  not reached by this IPv4 packet:%s\n", unreached.c_str());
    std::printf("  sum of the entries: %.1f ns; stopped by their gate: %d; above 150 ns: %d\n\n",
                total, gated, above);
    state.counters["above_150ns"] = above;
    state.counters["gated"] = gated;
    state.counters["sum_ns"] = total;
}

void BM_Walk_Tcp(benchmark::State &state) { walk(state, false, true); }
void BM_Walk_Udp(benchmark::State &state) { walk(state, true, true); }
void BM_Walk_Tcp_NoGates(benchmark::State &state) { walk(state, false, false); }
void BM_Walk_Udp_NoGates(benchmark::State &state) { walk(state, true, false); }
void BM_RestoreOnly_Tcp(benchmark::State &state) { restore_only(state, false); }
void BM_RestoreOnly_Udp(benchmark::State &state) { restore_only(state, true); }
void BM_FirstPacket_Tcp(benchmark::State &state) { first_packet(state, false, true); }
void BM_FirstPacket_Udp(benchmark::State &state) { first_packet(state, true, true); }
void BM_FirstPacket_Tcp_NoGates(benchmark::State &state) { first_packet(state, false, false); }
void BM_FirstPacket_Udp_NoGates(benchmark::State &state) { first_packet(state, true, false); }
void BM_CostTable_Tcp(benchmark::State &state) { cost_table(state, false); }
void BM_CostTable_Udp(benchmark::State &state) { cost_table(state, true); }

BENCHMARK(BM_Walk_Tcp);
BENCHMARK(BM_Walk_Udp);
BENCHMARK(BM_Walk_Tcp_NoGates);
BENCHMARK(BM_Walk_Udp_NoGates);
BENCHMARK(BM_RestoreOnly_Tcp);
BENCHMARK(BM_RestoreOnly_Udp);
BENCHMARK(BM_FirstPacket_Tcp);
BENCHMARK(BM_FirstPacket_Udp);
BENCHMARK(BM_FirstPacket_Tcp_NoGates);
BENCHMARK(BM_FirstPacket_Udp_NoGates);
BENCHMARK(BM_CostTable_Tcp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CostTable_Udp)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
