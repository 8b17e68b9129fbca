// The SIP dissector's cost: the classifying packet of a call (the INVITE as
// sipp's built-in client sends it, From and To extraction included, with
// the release of the two texts and a fresh flow each round), and the later
// packets of the classified flow (sipp's "180 Ringing"), to be set against
// classify_bench's done-flow figure.

#include "quon/core/flow.h"
#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view invite =
    "INVITE sip:service@10.78.0.2:5060 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.78.0.1:5061;branch=z9hG4bK-31114-1-0\r\n"
    "From: sipp <sip:sipp@10.78.0.1:5061>;tag=31114SIPpTag001\r\n"
    "To: service <sip:service@10.78.0.2:5060>\r\n"
    "Call-ID: 1-31114@10.78.0.1\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: sip:sipp@10.78.0.1:5061\r\n"
    "Max-Forwards: 70\r\n"
    "Subject: Performance Test\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length:   129\r\n"
    "\r\n"
    "v=0\r\n"
    "o=user1 53655765 2353687637 IN IP4 10.78.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 10.78.0.1\r\n"
    "t=0 0\r\n"
    "m=audio 6000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

constexpr std::string_view ringing =
    "SIP/2.0 180 Ringing\r\n"
    "Via: SIP/2.0/UDP 10.78.0.1:5061;branch=z9hG4bK-31114-1-0\r\n"
    "From: sipp <sip:sipp@10.78.0.1:5061>;tag=31114SIPpTag001\r\n"
    "To: service <sip:service@10.78.0.2:5060>;tag=31110SIPpTag011\r\n"
    "Call-ID: 1-31114@10.78.0.1\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:10.78.0.2:5060;transport=UDP>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// An IPv4 UDP datagram between 10.78.0.1:5061 and 10.78.0.2:5060.
std::vector<uint8_t> datagram(std::string_view payload, bool from_server) {
    const size_t total = 20 + 8 + payload.size();
    std::vector<uint8_t> packet(total);
    const uint8_t header[20] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total),
                                0, 1, 0, 0, 64, 17, 0, 0, 10, 78, 0, 1, 10, 78, 0, 2};
    std::memcpy(packet.data(), header, sizeof(header));
    if (from_server) {
        std::swap_ranges(packet.begin() + 12, packet.begin() + 16, packet.begin() + 16);
    }
    const uint16_t source = from_server ? 5060 : 5061;
    const uint16_t destination = from_server ? 5061 : 5060;
    const size_t udp_length = 8 + payload.size();
    const uint8_t udp[8] = {static_cast<uint8_t>(source >> 8), static_cast<uint8_t>(source),
                            static_cast<uint8_t>(destination >> 8), static_cast<uint8_t>(destination),
                            static_cast<uint8_t>(udp_length >> 8), static_cast<uint8_t>(udp_length),
                            0, 0};
    std::memcpy(packet.data() + 20, udp, sizeof(udp));
    std::memcpy(packet.data() + 28, payload.data(), payload.size());
    return packet;
}

struct Setup {
    quon_module *module = nullptr;
    quon_flow *flow = nullptr;
    explicit Setup(bool extraction = true) {
        module = quon_create_module(nullptr);
        quon_set_config(module, nullptr, "packets_limit_per_flow", "0");
        if (!extraction)
            for (const char *knob : {"metadata.attribute.from", "metadata.attribute.from_imsi",
                                     "metadata.attribute.to", "metadata.attribute.to_imsi"})
                quon_set_config(module, "sip", knob, "disable");
        quon_finalize_initialization(module);
        flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    }
    ~Setup() {
        quon_dispose_flow(flow);
        quon_destroy_module(module);
    }
};

void run_invite(benchmark::State &state, bool extraction) {
    Setup setup(extraction);
    const std::vector<uint8_t> packet = datagram(invite, false);
    uint64_t time_ms = 1000;
    for (auto _ : state) {
        quon_release_flow_data(setup.flow);
        std::memset(setup.flow, 0, quon_flow_size());
        benchmark::DoNotOptimize(quon_classify_packet(setup.module, setup.flow, packet.data(),
                                                      static_cast<uint16_t>(packet.size()),
                                                      time_ms++, nullptr));
    }
    if (setup.flow->app_protocol != QUON_PROTO_SIP ||
        (setup.flow->protocol_data.sip.from != nullptr) != extraction)
        state.SkipWithError("the INVITE was not classified as expected");
    state.SetItemsProcessed(state.iterations());
}

void BM_SipInvite(benchmark::State &state) { run_invite(state, true); }
// The same without the From and To extraction (all four sip knobs off):
// the difference is the extraction's share.
void BM_SipInviteWithoutExtraction(benchmark::State &state) { run_invite(state, false); }

void BM_SipLaterPackets(benchmark::State &state) {
    Setup setup;
    const std::vector<uint8_t> first = datagram(invite, false);
    const std::vector<uint8_t> later = datagram(ringing, true);
    uint64_t time_ms = 1000;
    quon_classify_packet(setup.module, setup.flow, first.data(),
                         static_cast<uint16_t>(first.size()), time_ms++, nullptr);
    if (setup.flow->app_protocol != QUON_PROTO_SIP)
        state.SkipWithError("the INVITE was not classified");
    for (auto _ : state)
        benchmark::DoNotOptimize(quon_classify_packet(setup.module, setup.flow, later.data(),
                                                      static_cast<uint16_t>(later.size()),
                                                      time_ms++, nullptr));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_SipInvite);
BENCHMARK(BM_SipInviteWithoutExtraction);
BENCHMARK(BM_SipLaterPackets);
