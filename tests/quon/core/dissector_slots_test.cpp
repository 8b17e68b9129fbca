// The fixed registration order with every built-in protocol enabled: each
// slot registers, none is refused for lack of room, and the four dispatch
// lists hold what the entries' masks put there.

#include "quon/core/dissector.h"
#include "quon/protocols/builtin_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using module_ptr = std::unique_ptr<quon_module, ModuleDeleter>;

// What an entry of the dissector array says about itself.
struct Entry {
    std::string name;
    quon_dissector_fn fn;
    quon_selection_mask mask;
    uint16_t index;
    uint16_t first_protocol;
    bool operator==(const Entry &) const = default;
};

std::vector<Entry> entries_of(const quon_dissector_entry *list, uint32_t count) {
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; i++)
        entries.push_back({list[i].name, list[i].fn, list[i].mask, list[i].index,
                           list[i].first_protocol});
    return entries;
}

// The list rules, written out from the selection bits: TCP, "TCP or UDP"
// and "any transport" reach the TCP lists, and only entries that do not ask
// for payload reach the list of empty TCP segments; UDP, "TCP or UDP" and
// "any transport" reach the UDP list; an entry that names no transport, or
// takes any, reaches the list of other IP protocols.
bool in_tcp_payload(quon_selection_mask mask) {
    return mask & (QUON_SELECT_TCP | QUON_SELECT_TCP_OR_UDP | QUON_SELECT_ANY_TRANSPORT);
}
bool in_tcp_no_payload(quon_selection_mask mask) {
    return in_tcp_payload(mask) && !(mask & QUON_SELECT_PAYLOAD);
}
bool in_udp(quon_selection_mask mask) {
    return mask & (QUON_SELECT_UDP | QUON_SELECT_TCP_OR_UDP | QUON_SELECT_ANY_TRANSPORT);
}
bool in_other(quon_selection_mask mask) {
    return !(mask & (QUON_SELECT_TCP | QUON_SELECT_UDP | QUON_SELECT_TCP_OR_UDP)) ||
           (mask & QUON_SELECT_ANY_TRANSPORT);
}

std::vector<Entry> expected_list(const std::vector<Entry> &all,
                                 bool (*belongs)(quon_selection_mask)) {
    std::vector<Entry> list;
    for (const Entry &entry : all)
        if (belongs(entry.mask))
            list.push_back(entry);
    return list;
}

TEST(DissectorSlots, EverySlotRegistersAndTheListsFollowTheMasks) {
    // Slot by slot, on a module prepared as finalization prepares it before
    // it calls the registration functions.
    module_ptr by_slot(quon_create_module(nullptr));
    ASSERT_NE(by_slot, nullptr);
    for (uint32_t id = 1; id < QUON_BUILTIN_PROTOCOLS; id++) {
        if (quon_protocol_id_valid(by_slot.get(), static_cast<uint16_t>(id))) {
            ASSERT_TRUE(quon_protocol_enabled(by_slot.get(), static_cast<int>(id))) << id;
        }
    }
    by_slot->dissectors = static_cast<quon_dissector_entry *>(
        quon_allocate_zeroed(quon_max_dissectors, sizeof(quon_dissector_entry)));
    ASSERT_NE(by_slot->dissectors, nullptr);

    const uint32_t slots = quon_builtin_dissector_slots();
    ASSERT_EQ(slots, 262u);
    ASSERT_EQ(quon_builtin_dissector_registration(slots), nullptr);
    testing::internal::CaptureStdout();
    std::vector<std::string> slots_not_adding_one_entry;
    for (uint32_t slot = 0; slot < slots; slot++) {
        const quon_dissector_registration_fn registration =
            quon_builtin_dissector_registration(slot);
        ASSERT_NE(registration, nullptr) << quon_builtin_dissector_stem(slot);
        const uint32_t before = by_slot->dissector_count;
        registration(by_slot.get());
        // Each slot adds its own entry at the end of the array: one, since
        // every dissector of this order registers once.
        if (by_slot->dissector_count != before + 1)
            slots_not_adding_one_entry.emplace_back(quon_builtin_dissector_stem(slot));
        for (uint32_t i = before; i < by_slot->dissector_count; i++)
            EXPECT_EQ(by_slot->dissectors[i].index, i) << quon_builtin_dissector_stem(slot);
    }
    const std::string slot_output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(slots_not_adding_one_entry, std::vector<std::string>{});
    EXPECT_EQ(slot_output.find("Too many dissectors"), std::string::npos) << slot_output;
    const std::vector<Entry> registered =
        entries_of(by_slot->dissectors, by_slot->dissector_count);

    // The same registrations through finalization, which then builds the lists.
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    testing::internal::CaptureStdout();
    const int finalized = quon_finalize_initialization(module.get());
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_EQ(finalized, 0);
    EXPECT_EQ(output.find("[QUON] Internal Error. Too many dissectors!!"), std::string::npos)
        << output;
    const quon_module &m = *module;
    ASSERT_EQ(m.dissector_count, registered.size());
    EXPECT_LT(m.dissector_count, quon_max_dissectors);
    const std::vector<Entry> all = entries_of(m.dissectors, m.dissector_count);
    EXPECT_EQ(all, registered);

    // Every entry is the dissector of its first protocol.
    for (const Entry &entry : all) {
        const quon_protocol_entry *protocol =
            quon_protocol_entry_by_id(module.get(), entry.first_protocol);
        ASSERT_NE(protocol, nullptr) << entry.name;
        EXPECT_EQ(protocol->dissector_index, entry.index) << entry.name;
        EXPECT_NE(entry.fn, nullptr) << entry.name;
    }

    // The lists keep the registration order and hold exactly the entries
    // whose masks fit them.
    EXPECT_EQ(entries_of(m.tcp_payload_dissectors, m.tcp_payload_dissector_count),
              expected_list(all, in_tcp_payload));
    EXPECT_EQ(entries_of(m.tcp_no_payload_dissectors, m.tcp_no_payload_dissector_count),
              expected_list(all, in_tcp_no_payload));
    EXPECT_EQ(entries_of(m.udp_dissectors, m.udp_dissector_count), expected_list(all, in_udp));
    EXPECT_EQ(entries_of(m.other_dissectors, m.other_dissector_count),
              expected_list(all, in_other));

    // The figures themselves, so that a change to the order or to a mask
    // shows here.
    // Every dissector of this order registers one entry; none of them wants
    // TCP segments without payload; the IP protocols other than TCP and UDP
    // have one dissector.
    EXPECT_EQ(m.dissector_count, 262u);
    EXPECT_EQ(m.tcp_payload_dissector_count, 164u);
    EXPECT_EQ(m.tcp_no_payload_dissector_count, 0u);
    EXPECT_EQ(m.udp_dissector_count, 159u);
    EXPECT_EQ(m.other_dissector_count, 1u);
}

} // namespace
