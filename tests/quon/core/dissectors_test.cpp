// Dissector registration, the four dispatch lists and the dispatch order,
// with fake dissectors that record their calls.

#include "quon/core/dissector.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// What a fake does when called.
struct Behaviour {
    uint16_t set_app = 0;
    uint16_t set_master = 0;
    bool exclude = false;
    uint16_t hint = 0;
};

struct Call {
    int fake;
    uint16_t current_dissector;
    bool operator==(const Call &) const = default;
};

std::vector<Call> calls;
Behaviour behaviours[8];

template <int N> void fake(quon_module *module, quon_flow *flow) {
    calls.push_back({N, module->current_dissector});
    const Behaviour &b = behaviours[N];
    if (b.set_app) {
        flow->app_protocol = b.set_app;
        flow->master_protocol = b.set_master;
    }
    if (b.hint)
        flow->hinted_protocol = b.hint;
    if (b.exclude)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

std::vector<int> fakes_called() {
    std::vector<int> out;
    for (const Call &c : calls)
        out.push_back(c.fake);
    return out;
}

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};

class Dispatch : public testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        for (Behaviour &b : behaviours)
            b = {};
        module.reset(quon_create_module(nullptr));
        ASSERT_NE(module, nullptr);
        // What finalization does before it calls the registration functions.
        module->dissectors = static_cast<quon_dissector_entry *>(
            quon_allocate_zeroed(quon_max_dissectors, sizeof(quon_dissector_entry)));
        ASSERT_NE(module->dissectors, nullptr);
        flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
        ASSERT_NE(flow, nullptr);
    }
    void TearDown() override { quon_release_memory(flow); }

    // The list-building step of finalization.
    void build_lists() {
        quon_module *m = module.get();
        quon_split_dissector_lists(m, true);
        const uint32_t total = m->tcp_payload_dissector_count +
                               m->tcp_no_payload_dissector_count + m->udp_dissector_count +
                               m->other_dissector_count;
        auto *block = static_cast<quon_dissector_entry *>(
            quon_allocate_zeroed(total + 1, sizeof(quon_dissector_entry)));
        ASSERT_NE(block, nullptr);
        m->tcp_payload_dissectors = block;
        m->tcp_no_payload_dissectors = block + m->tcp_payload_dissector_count;
        m->udp_dissectors = m->tcp_no_payload_dissectors + m->tcp_no_payload_dissector_count;
        m->other_dissectors = m->udp_dissectors + m->udp_dissector_count;
        quon_split_dissector_lists(m, false);
    }

    uint32_t run_tcp(quon_selection_mask mask) {
        quon_module *m = module.get();
        if (mask & QUON_SELECT_PAYLOAD)
            return quon_run_dissectors(m, flow, mask, m->tcp_payload_dissectors,
                                       m->tcp_payload_dissector_count);
        return quon_run_dissectors(m, flow, mask, m->tcp_no_payload_dissectors,
                                   m->tcp_no_payload_dissector_count);
    }
    uint32_t run_udp(quon_selection_mask mask) {
        quon_module *m = module.get();
        return quon_run_dissectors(m, flow, mask, m->udp_dissectors, m->udp_dissector_count);
    }

    std::unique_ptr<quon_module, ModuleDeleter> module;
    quon_flow *flow = nullptr;
};

// Packet masks as packet processing builds them.
constexpr quon_selection_mask ipv4_tcp_payload = 0x1bb;
constexpr quon_selection_mask ipv4_tcp_empty = 0x1ab;
constexpr quon_selection_mask ipv4_tcp_retransmitted = 0x19b;
constexpr quon_selection_mask ipv4_udp_payload = 0x1bd;

std::vector<std::string> names_of(const quon_dissector_entry *list, uint32_t count) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; i++)
        names.emplace_back(list[i].name);
    return names;
}

TEST_F(Dispatch, MasksPlaceEntriesInListsInRegistrationOrder) {
    struct Row {
        const char *name;
        quon_selection_mask mask;
        bool tcp_payload, tcp_no_payload, udp, other;
    };
    // The masks dissectors use, plus the bare transport bits.
    const Row rows[] = {
        {"m0xb2", 0xb2, true, false, false, false},  // TCP, payload, no retransmission
        {"m0xb8", 0xb8, true, false, true, false},   // TCP or UDP with payload
        {"m0x94", 0x94, false, false, true, false},  // UDP with payload
        {"m0x15", 0x15, false, false, true, false},  // IPv4 UDP with payload
        {"m0x54", 0x54, false, false, true, false},  // IPv6 UDP with payload
        {"m0x39", 0x39, true, false, true, false},   // IPv4, TCP or UDP, payload
        {"m0x33", 0x33, true, false, false, false},  // IPv4 TCP, payload
        {"m0x80", 0x80, false, false, false, true},  // IPv4 or IPv6 only: "other" alone
        {"m0x82", 0x82, true, true, false, false},   // TCP, also without payload
        {"m0x100", 0x100, true, true, true, true},   // any transport: every list
    };
    uint16_t id = 20;
    for (const Row &row : rows) {
        // One protocol id each, all enabled.
        while (!quon_protocol_enabled(module.get(), id))
            id++;
        quon_add_dissector(row.name, module.get(), fake<0>, row.mask, 1, id++);
    }
    build_lists();

    std::vector<std::string> tcp_payload, tcp_no_payload, udp, other;
    for (const Row &row : rows) {
        if (row.tcp_payload)
            tcp_payload.push_back(row.name);
        if (row.tcp_no_payload)
            tcp_no_payload.push_back(row.name);
        if (row.udp)
            udp.push_back(row.name);
        if (row.other)
            other.push_back(row.name);
    }
    const quon_module *m = module.get();
    EXPECT_EQ(names_of(m->tcp_payload_dissectors, m->tcp_payload_dissector_count), tcp_payload);
    EXPECT_EQ(names_of(m->tcp_no_payload_dissectors, m->tcp_no_payload_dissector_count),
              tcp_no_payload);
    EXPECT_EQ(names_of(m->udp_dissectors, m->udp_dissector_count), udp);
    EXPECT_EQ(names_of(m->other_dissectors, m->other_dissector_count), other);
}

TEST_F(Dispatch, RegistrationFillsTheEntryAndPointsEveryEnabledProtocolAtIt) {
    quon_bitmask_clear_bit(&module->config.enable, QUON_PROTO_POP3);
    quon_add_dissector("A_name_of_twenty_ch", module.get(), fake<0>, 0xb2, 3, QUON_PROTO_POP3,
                       QUON_PROTO_SMTP, QUON_PROTO_IMAP);
    ASSERT_EQ(module->dissector_count, 1u);
    const quon_dissector_entry &entry = module->dissectors[0];
    EXPECT_STREQ(entry.name, "A_name_of_twent"); // first 15 characters
    EXPECT_EQ(entry.index, 0);
    EXPECT_EQ(entry.first_protocol, QUON_PROTO_SMTP); // the first enabled id
    EXPECT_EQ(entry.mask, 0xb2u);
    EXPECT_EQ(module->protocols[QUON_PROTO_SMTP].dissector_index, 0);
    EXPECT_EQ(module->protocols[QUON_PROTO_IMAP].dissector_index, 0);
    EXPECT_EQ(module->protocols[QUON_PROTO_POP3].dissector_index, QUON_NO_DISSECTOR);

    // All ids disabled, or none given: nothing is added.
    quon_add_dissector("off", module.get(), fake<1>, 0xb2, 1, QUON_PROTO_POP3);
    quon_add_dissector("none", module.get(), fake<1>, 0xb2, 0);
    EXPECT_EQ(module->dissector_count, 1u);

    // A second registration for a protocol that has a dissector swaps the
    // callback, also for the first entry (index 0), and adds nothing.
    quon_add_dissector("again", module.get(), fake<2>, 0x94, 1, QUON_PROTO_IMAP);
    EXPECT_EQ(module->dissector_count, 1u);
    EXPECT_EQ(entry.fn, &fake<2>);
    EXPECT_STREQ(entry.name, "A_name_of_twent");
    EXPECT_EQ(entry.mask, 0xb2u);
}

TEST_F(Dispatch, RegistrationMixingNewAndRegisteredIdsLeavesNoDanglingIndex) {
    quon_add_dissector("first", module.get(), fake<0>, 0xb2, 1, QUON_PROTO_SMTP);
    // FTP has no dissector yet, SMTP has one: only the callback is swapped,
    // and FTP is not pointed at an entry that is never created.
    quon_add_dissector("mixed", module.get(), fake<1>, 0xb2, 2, QUON_PROTO_FTP_CONTROL,
                       QUON_PROTO_SMTP);
    EXPECT_EQ(module->dissector_count, 1u);
    EXPECT_EQ(module->dissectors[0].fn, &fake<1>);
    EXPECT_EQ(module->protocols[QUON_PROTO_FTP_CONTROL].dissector_index, QUON_NO_DISSECTOR);
    quon_add_dissector("next", module.get(), fake<2>, 0xb2, 1, QUON_PROTO_IMAP);
    EXPECT_EQ(module->protocols[QUON_PROTO_IMAP].dissector_index, 1);
}

TEST(Registration, OnlyDuringFinalization) {
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(quon_finalize_initialization(module), 0);
    const uint32_t registered = module->dissector_count;
    // The trimmed array has one spare slot; later registrations must not
    // write into it or past it.
    for (int i = 0; i < 3; i++)
        quon_add_dissector("late", module, fake<0>, 0xb2, 1, 1 + i);
    EXPECT_EQ(module->dissector_count, registered);
    quon_destroy_module(module);
}

TEST_F(Dispatch, TooManyRegistrationsAreRefusedWithAMessage) {
    uint16_t id = 1;
    for (uint32_t i = 0; i < quon_max_dissectors; i++) {
        while (!quon_protocol_enabled(module.get(), id))
            id++;
        quon_add_dissector("many", module.get(), fake<0>, 0xb2, 1, id++);
    }
    ASSERT_EQ(module->dissector_count, quon_max_dissectors);
    testing::internal::CaptureStdout();
    quon_add_dissector("one_more", module.get(), fake<1>, 0xb2, 1, id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[QUON] Internal Error. Too many dissectors!!\n");
    EXPECT_EQ(module->dissector_count, quon_max_dissectors);
    EXPECT_EQ(module->protocols[id].dissector_index, QUON_NO_DISSECTOR);
}

TEST_F(Dispatch, PacketMaskDecidesWhoIsCalled) {
    quon_add_dissector("tcp_payload", module.get(), fake<0>, 0xb2, 1, QUON_PROTO_FTP_CONTROL);
    quon_add_dissector("tcp_any", module.get(), fake<1>, 0x8a, 1,
                       QUON_PROTO_POP3); // also without payload
    quon_add_dissector("udp", module.get(), fake<2>, 0x94, 1, QUON_PROTO_SMTP);
    quon_add_dissector("tcp_retrans", module.get(), fake<3>, 0x92, 1, QUON_PROTO_IMAP); // no 0x20
    build_lists();

    struct Row {
        const char *packet;
        quon_selection_mask mask;
        bool udp;
        std::vector<int> expected;
    };
    const Row rows[] = {
        {"TCP with payload", ipv4_tcp_payload, false, {0, 1, 3}},
        {"TCP without payload", ipv4_tcp_empty, false, {1}},
        {"TCP retransmission", ipv4_tcp_retransmitted, false, {1, 3}},
        {"UDP with payload", ipv4_udp_payload, true, {2}},
    };
    for (const Row &row : rows) {
        calls.clear();
        const uint32_t made = row.udp ? run_udp(row.mask) : run_tcp(row.mask);
        EXPECT_EQ(fakes_called(), row.expected) << row.packet;
        EXPECT_EQ(made, row.expected.size()) << row.packet;
    }
}

TEST_F(Dispatch, CurrentDissectorIsTheCalledEntrysIndex) {
    quon_add_dissector("a", module.get(), fake<0>, 0xb2, 1, QUON_PROTO_FTP_CONTROL);
    quon_add_dissector("b", module.get(), fake<1>, 0xb2, 1, QUON_PROTO_POP3);
    build_lists();
    run_tcp(ipv4_tcp_payload);
    EXPECT_EQ(calls, (std::vector<Call>{{0, 0}, {1, 1}}));
}

TEST_F(Dispatch, HintedOrGuessedDissectorGoesFirstAndOnlyOnce) {
    quon_add_dissector("a", module.get(), fake<0>, 0xb2, 1, QUON_PROTO_FTP_CONTROL);
    quon_add_dissector("b", module.get(), fake<1>, 0xb2, 1, QUON_PROTO_POP3);
    quon_add_dissector("c", module.get(), fake<2>, 0xb2, 1, QUON_PROTO_SMTP);
    build_lists();

    flow->guessed_protocol = QUON_PROTO_SMTP;
    run_tcp(ipv4_tcp_payload);
    EXPECT_EQ(fakes_called(), (std::vector<int>{2, 0, 1}));

    // A hint wins over the guess.
    calls.clear();
    flow->hinted_protocol = QUON_PROTO_POP3;
    run_tcp(ipv4_tcp_payload);
    EXPECT_EQ(fakes_called(), (std::vector<int>{1, 0, 2}));

    // A hint to a protocol without dissector calls nothing first; the list
    // order is unchanged.
    calls.clear();
    flow->hinted_protocol = QUON_PROTO_NFS;
    run_tcp(ipv4_tcp_payload);
    EXPECT_EQ(fakes_called(), (std::vector<int>{0, 1, 2}));

    // A hinted dissector whose mask the packet lacks is not called first.
    calls.clear();
    flow->hinted_protocol = QUON_PROTO_POP3;
    run_tcp(ipv4_tcp_empty);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Dispatch, FirstApplicationStopsTheWalkThenSubProtocolsRun) {
    quon_set_subprotocols(module.get(), QUON_PROTO_HTTP, QUON_PROTO_NTP, QUON_PROTO_NETBIOS, -2,
                          -1);
    quon_set_subprotocols(module.get(), QUON_PROTO_DNS, QUON_PROTO_MDNS, -1);
    quon_add_dissector("before", module.get(), fake<0>, 0xb2, 1, QUON_PROTO_FTP_CONTROL);
    quon_add_dissector("http", module.get(), fake<1>, 0xb2, 1, QUON_PROTO_HTTP);
    quon_add_dissector("after", module.get(), fake<2>, 0xb2, 1, QUON_PROTO_POP3);
    quon_add_dissector("ntp_sub", module.get(), fake<3>, 0xb2, 1, QUON_PROTO_NTP);
    quon_add_dissector("netbios_sub", module.get(), fake<4>, 0x94, 1,
                       QUON_PROTO_NETBIOS); // UDP only
    quon_add_dissector("mdns_sub", module.get(), fake<5>, 0xb2, 1, QUON_PROTO_MDNS);
    build_lists();

    behaviours[1].set_app = QUON_PROTO_HTTP;
    behaviours[1].set_master = QUON_PROTO_DNS;
    const uint32_t made = run_tcp(ipv4_tcp_payload);
    // "after" is not reached; HTTP's sub-protocol NTP runs (NetBIOS's mask
    // does not fit), then the master's sub-protocol MDNS.
    EXPECT_EQ(fakes_called(), (std::vector<int>{0, 1, 3, 5}));
    EXPECT_EQ(made, 4u);

    // A flow classified by the hinted dissector skips the list entirely.
    calls.clear();
    flow->app_protocol = 0;
    flow->master_protocol = 0;
    flow->hinted_protocol = QUON_PROTO_HTTP;
    run_tcp(ipv4_tcp_payload);
    EXPECT_EQ(fakes_called(), (std::vector<int>{1, 3, 5}));
}

TEST_F(Dispatch, ExcludedDissectorIsNeverCalledAgain) {
    quon_set_subprotocols(module.get(), QUON_PROTO_HTTP, QUON_PROTO_NTP, -1);
    quon_add_dissector("gives_up", module.get(), fake<0>, 0xb2, 1, QUON_PROTO_FTP_CONTROL);
    quon_add_dissector("http", module.get(), fake<1>, 0xb2, 1, QUON_PROTO_HTTP);
    quon_add_dissector("ntp_sub", module.get(), fake<2>, 0xb2, 1, QUON_PROTO_NTP);
    build_lists();

    behaviours[0].exclude = true;
    run_tcp(ipv4_tcp_payload);
    EXPECT_EQ(fakes_called(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(quon_dissector_excluded(flow, 0));

    // Not from the list, not as a hint, not as a sub-protocol.
    quon_mark_dissector_excluded(module.get(), flow, 2, __FILE__, __func__, __LINE__);
    calls.clear();
    flow->hinted_protocol = QUON_PROTO_FTP_CONTROL;
    behaviours[1].set_app = QUON_PROTO_HTTP;
    run_tcp(ipv4_tcp_payload);
    EXPECT_EQ(fakes_called(), (std::vector<int>{1}));
}

TEST_F(Dispatch, ExclusionBitsAreOnePerIndex) {
    for (uint16_t index : {0, 31, 32, 40, 287}) {
        quon_mark_dissector_excluded(module.get(), flow, index, nullptr, nullptr, 0);
        EXPECT_TRUE(quon_dissector_excluded(flow, index));
    }
    EXPECT_EQ(flow->excluded_dissectors[0], 0x80000001u);
    EXPECT_EQ(flow->excluded_dissectors[1], (1u << 0) | (1u << 8));
    EXPECT_EQ(flow->excluded_dissectors[8], 0x80000000u);
    EXPECT_FALSE(quon_dissector_excluded(flow, 1));
    // Indexes past the array are ignored.
    quon_mark_dissector_excluded(module.get(), flow, 288, nullptr, nullptr, 0);
    EXPECT_FALSE(quon_dissector_excluded(flow, 288));
}

TEST_F(Dispatch, OtherListServesPacketsWithoutPorts) {
    quon_add_dissector("tcp", module.get(), fake<0>, 0xb2, 1, QUON_PROTO_FTP_CONTROL);
    quon_add_dissector("ip_only", module.get(), fake<1>, 0x80, 1, QUON_PROTO_POP3);
    build_lists();
    const quon_selection_mask ipv4_other_payload = 0x1b1;
    EXPECT_EQ(quon_run_other_dissectors(module.get(), flow, &ipv4_other_payload), 1u);
    EXPECT_EQ(fakes_called(), (std::vector<int>{1}));
}

// ---- gates ------------------------------------------------------------------

// What a walk did with one gated entry.
enum class Outcome { called, waited, excluded };

const char *outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::called:
        return "called";
    case Outcome::waited:
        return "waited";
    case Outcome::excluded:
        return "excluded";
    }
    return "?";
}

// The packet the gate sees: its payload, its ports, and whether it comes
// from the flow's initiator.
struct GatePacket {
    std::string payload;
    uint16_t source_port = 40000;
    uint16_t destination_port = 5000;
    bool from_initiator = true;
};

class Gates : public Dispatch {
protected:
    void TearDown() override {
        module->packet = {};
        Dispatch::TearDown();
    }

    // Points the module's packet view at `packet` (a TCP segment); the
    // flow's initiator is direction 1, so that direction 0 stands for the
    // other side.
    void present(const GatePacket &packet) {
        tcp_header = {};
        tcp_header[0] = static_cast<uint8_t>(packet.source_port >> 8);
        tcp_header[1] = static_cast<uint8_t>(packet.source_port);
        tcp_header[2] = static_cast<uint8_t>(packet.destination_port >> 8);
        tcp_header[3] = static_cast<uint8_t>(packet.destination_port);
        payload = packet.payload;
        module->packet = {};
        module->packet.tcp_header = tcp_header.data();
        module->packet.payload = reinterpret_cast<const uint8_t *>(payload.data());
        module->packet.payload_length = static_cast<uint16_t>(payload.size());
        flow->initiator_direction = 1;
        module->packet.direction = packet.from_initiator ? 1 : 0;
    }

    // Walks the packet with one gated entry, registered for TCP packets with
    // or without payload, and says what became of it; a wait must leave the
    // flow as it was, an exclusion must set the entry's bit and nothing else.
    Outcome walk_one(const quon_dissector_gate &gate, const GatePacket &packet) {
        quon_add_dissector("gated", module.get(), fake<0>, 0xa2, 1, QUON_PROTO_FTP_CONTROL);
        quon_gate_dissector(module.get(), QUON_PROTO_FTP_CONTROL, &gate);
        build_lists();
        present(packet);
        const std::vector<uint8_t> before = flow_bytes();
        calls.clear();
        const uint32_t made = run_tcp(packet.payload.empty() ? ipv4_tcp_empty : ipv4_tcp_payload);
        std::vector<uint8_t> after = flow_bytes();
        // Stopped or not, the entry counts as called.
        EXPECT_EQ(made, 1u);
        if (!calls.empty())
            return Outcome::called;
        if (!quon_dissector_excluded(flow, 0)) {
            EXPECT_EQ(after, before) << "a wait changed the flow";
            return Outcome::waited;
        }
        flow->excluded_dissectors[0] &= ~1u;
        EXPECT_EQ(flow_bytes(), before) << "an exclusion changed more than its bit";
        return Outcome::excluded;
    }

    std::vector<uint8_t> flow_bytes() const {
        const auto *bytes = reinterpret_cast<const uint8_t *>(flow);
        return {bytes, bytes + quon_flow_size()};
    }

    std::array<uint8_t, 20> tcp_header{};
    std::string payload;
};

constexpr uint8_t wait = QUON_GATE_WAIT;
constexpr uint8_t exclude = QUON_GATE_EXCLUDE;

TEST_F(Gates, EachFactPassesOrStopsWithItsAction) {
    constexpr quon_dissector_gate none{};
    constexpr quon_dissector_gate length_wait = quon_gate_min_payload({}, 4, wait);
    constexpr quon_dissector_gate length_exclude = quon_gate_min_payload({}, 4, exclude);
    constexpr quon_dissector_gate byte_wait = quon_gate_first_bytes({}, {'A', 0xFF}, wait);
    constexpr quon_dissector_gate byte_exclude = quon_gate_first_byte_range({}, '0', '9', exclude);
    constexpr quon_dissector_gate ports_exclude = quon_gate_ports({}, {53, 5353}, exclude);
    constexpr quon_dissector_gate ports_wait = quon_gate_ports({}, {1, 2, 3, 4, 5}, wait);
    constexpr quon_dissector_gate initiator_wait =
        quon_gate_direction({}, QUON_GATE_INITIATOR, wait);
    constexpr quon_dissector_gate responder_exclude =
        quon_gate_direction({}, QUON_GATE_RESPONDER, exclude);
    // Every fact fails below; the first in the fixed order decides.
    constexpr quon_dissector_gate all = quon_gate_ports(
        quon_gate_first_bytes(
            quon_gate_min_payload(quon_gate_direction({}, QUON_GATE_INITIATOR, wait), 8, exclude),
            {'x'}, wait),
        {7}, exclude);
    constexpr quon_dissector_gate after_direction = quon_gate_ports(
        quon_gate_first_bytes(quon_gate_min_payload({}, 8, exclude), {'x'}, wait), {7}, exclude);
    constexpr quon_dissector_gate after_length =
        quon_gate_ports(quon_gate_first_bytes({}, {'x'}, wait), {7}, exclude);

    struct Case {
        const char *name;
        quon_dissector_gate gate;
        GatePacket packet;
        Outcome expected;
    };
    const Case cases[] = {
        {"a zeroed gate", none, {""}, Outcome::called},
        {"a zeroed gate, payload", none, {"abc"}, Outcome::called},
        {"length reached", length_wait, {"abcd"}, Outcome::called},
        {"length short, wait", length_wait, {"abc"}, Outcome::waited},
        {"length short, exclude", length_exclude, {"abc"}, Outcome::excluded},
        {"length on an empty payload", length_wait, {""}, Outcome::waited},
        {"first byte in the set", byte_wait, {"A..."}, Outcome::called},
        {"first byte 0xFF in the set", byte_wait, {"\xff"}, Outcome::called},
        {"first byte outside, wait", byte_wait, {"B"}, Outcome::waited},
        {"first byte in the range", byte_exclude, {"7"}, Outcome::called},
        {"first byte outside, exclude", byte_exclude, {":"}, Outcome::excluded},
        {"no first byte on an empty payload", byte_exclude, {""}, Outcome::called},
        {"port as destination", ports_exclude, {"q", 40000, 5353}, Outcome::called},
        {"port as source", ports_exclude, {"q", 53, 40000}, Outcome::called},
        {"no port, exclude", ports_exclude, {"q", 54, 5354}, Outcome::excluded},
        {"the fourth port counts", ports_wait, {"q", 4, 9}, Outcome::called},
        {"a fifth port is dropped", ports_wait, {"q", 5, 9}, Outcome::waited},
        {"initiator's packet", initiator_wait, {"q", 1, 2, true}, Outcome::called},
        {"responder's packet, wait", initiator_wait, {"q", 1, 2, false}, Outcome::waited},
        {"responder's packet to a responder gate",
         responder_exclude,
         {"q", 1, 2, false},
         Outcome::called},
        {"initiator's packet, exclude", responder_exclude, {"q", 1, 2, true}, Outcome::excluded},
        {"all fail: direction first", all, {"ab", 1, 2, false}, Outcome::waited},
        {"then length", after_direction, {"ab", 1, 2}, Outcome::excluded},
        {"then first byte", after_length, {"ab", 1, 2}, Outcome::waited},
        {"all hold", all, {"xxxxxxxx", 1, 7, true}, Outcome::called},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const Outcome got = walk_one(c.gate, c.packet);
        EXPECT_EQ(got, c.expected)
            << c.name << ": " << outcome_name(got) << ", expected " << outcome_name(c.expected);
    }
}

TEST_F(Gates, HintedFirstCallGoesThroughTheGateAndIsNotRepeated) {
    constexpr quon_dissector_gate wants_x = quon_gate_first_bytes({}, {'x'}, wait);
    constexpr quon_dissector_gate wants_y = quon_gate_first_bytes({}, {'y'}, exclude);
    quon_add_dissector("a", module.get(), fake<0>, 0xb2, 1, QUON_PROTO_FTP_CONTROL);
    quon_add_dissector("b", module.get(), fake<1>, 0xb2, 1, QUON_PROTO_POP3);
    quon_add_dissector("c", module.get(), fake<2>, 0xb2, 1, QUON_PROTO_SMTP);
    quon_gate_dissector(module.get(), QUON_PROTO_POP3, &wants_x);
    quon_gate_dissector(module.get(), QUON_PROTO_SMTP, &wants_y);
    build_lists();
    present({"xyz"});

    // The guess passes its gate and goes first, and the list does not call
    // it again; the list's third entry is excluded at its gate, which counts
    // as a call.
    flow->guessed_protocol = QUON_PROTO_POP3;
    EXPECT_EQ(run_tcp(ipv4_tcp_payload), 3u);
    EXPECT_EQ(fakes_called(), (std::vector<int>{1, 0}));

    calls.clear();
    flow->hinted_protocol = QUON_PROTO_SMTP;
    EXPECT_EQ(run_tcp(ipv4_tcp_payload), 2u);
    EXPECT_EQ(fakes_called(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(quon_dissector_excluded(flow, 2));
    EXPECT_FALSE(quon_dissector_excluded(flow, 1));

    // A guess that waits at its gate is not called from the list either.
    calls.clear();
    flow->hinted_protocol = 0;
    present({"abc"});
    EXPECT_EQ(run_tcp(ipv4_tcp_payload), 2u);
    EXPECT_EQ(fakes_called(), (std::vector<int>{0}));
    EXPECT_FALSE(quon_dissector_excluded(flow, 1));
}

TEST_F(Gates, TurnedOffTheWalkCallsEveryEntry) {
    constexpr quon_dissector_gate never = quon_gate_min_payload({}, 1000, exclude);
    quon_add_dissector("a", module.get(), fake<0>, 0xb2, 1, QUON_PROTO_FTP_CONTROL);
    quon_add_dissector("b", module.get(), fake<1>, 0xb2, 1, QUON_PROTO_POP3);
    quon_gate_dissector(module.get(), QUON_PROTO_FTP_CONTROL, &never);
    build_lists();
    present({"abc"});

    quon_set_dissector_gates(module.get(), false);
    EXPECT_EQ(run_tcp(ipv4_tcp_payload), 2u);
    EXPECT_EQ(fakes_called(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(quon_dissector_excluded(flow, 0));

    // With gates the entry is stopped, not called, yet counts as called: the
    // walk's count (which decides whether the final guess applies) is the
    // same both ways.
    calls.clear();
    quon_set_dissector_gates(module.get(), true);
    EXPECT_EQ(run_tcp(ipv4_tcp_payload), 2u);
    EXPECT_EQ(fakes_called(), (std::vector<int>{1}));
    EXPECT_TRUE(quon_dissector_excluded(flow, 0));
}

} // namespace
