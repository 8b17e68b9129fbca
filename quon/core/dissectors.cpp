// Dissector registration and dispatch.
//
// Registration fills the module's dissector array in the fixed order of the
// registration functions; each protocol a dissector handles points at its
// entry through `dissector_index`. The entries are then copied into four
// lists by transport, so that a packet walks only the dissectors that can
// apply to it, in registration order, with one AND per entry against the
// packet's selection mask.

#include "quon/core/dissector.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t sub_protocol_marker = 65534;

// Masks that place an entry in a list.
constexpr quon_selection_mask tcp_capable =
    QUON_SELECT_TCP | QUON_SELECT_TCP_OR_UDP | QUON_SELECT_ANY_TRANSPORT;
constexpr quon_selection_mask udp_capable =
    QUON_SELECT_UDP | QUON_SELECT_TCP_OR_UDP | QUON_SELECT_ANY_TRANSPORT;
constexpr quon_selection_mask any_port_transport =
    QUON_SELECT_TCP | QUON_SELECT_UDP | QUON_SELECT_TCP_OR_UDP;

bool in_tcp_payload_list(quon_selection_mask mask) { return (mask & tcp_capable) != 0; }
bool in_tcp_no_payload_list(quon_selection_mask mask) {
    return (mask & tcp_capable) != 0 && (mask & QUON_SELECT_PAYLOAD) == 0;
}
bool in_udp_list(quon_selection_mask mask) { return (mask & udp_capable) != 0; }
bool in_other_list(quon_selection_mask mask) {
    return (mask & any_port_transport) == 0 || (mask & QUON_SELECT_ANY_TRANSPORT) != 0;
}

bool mask_fits(quon_selection_mask needed, quon_selection_mask offered) {
    return (needed & offered) == needed;
}

bool registered(const quon_module *module, uint32_t id) {
    return module->protocols && id < module->protocol_count && id < module->protocol_capacity;
}

// The dissector registered for a protocol, or NULL.
const quon_dissector_entry *entry_for_protocol(const quon_module *module, uint16_t id) {
    if (!registered(module, id) || !module->dissectors)
        return nullptr;
    const uint16_t index = module->protocols[id].dissector_index;
    if (index == QUON_NO_DISSECTOR || index >= module->dissector_count)
        return nullptr;
    return &module->dissectors[index];
}

static_assert(quon_excluded_dissector_words * 32 >= quon_max_dissectors);

bool excluded(const quon_flow *flow, uint16_t index) {
    return index < quon_max_dissectors &&
           ((flow->excluded_dissectors[index / 32] >> (index % 32)) & 1u) != 0;
}

void call(quon_module *module, quon_flow *flow, const quon_dissector_entry &entry) {
    module->current_dissector = entry.index;
    entry.fn(module, flow);
}

// What gates read of the packet, taken once per walk.
struct packet_facts {
    uint16_t payload_length;
    uint8_t first_byte;
    bool from_initiator;
    uint16_t source_port;
    uint16_t destination_port;
};

packet_facts facts_of(const quon_module *module, const quon_flow *flow) {
    const quon_packet_view &packet = quon::packet_of(module);
    packet_facts facts{};
    facts.payload_length = packet.payload ? packet.payload_length : 0;
    facts.first_byte = facts.payload_length > 0 ? packet.payload[0] : 0;
    facts.from_initiator = packet.direction == flow->initiator_direction;
    facts.source_port = quon::source_port_of(packet);
    facts.destination_port = quon::destination_port_of(packet);
    return facts;
}

// What the entry's gate makes of the packet: QUON_GATE_CALL when every fact
// holds, else the action of the first fact that fails.
uint8_t gate_action(const quon_dissector_gate &gate, const packet_facts &facts) {
    if (gate.other_direction != QUON_GATE_CALL && gate.direction != QUON_GATE_ANY_DIRECTION &&
        facts.from_initiator != (gate.direction == QUON_GATE_INITIATOR))
        return gate.other_direction;
    if (gate.short_payload != QUON_GATE_CALL && facts.payload_length < gate.min_payload)
        return gate.short_payload;
    if (gate.other_first_byte != QUON_GATE_CALL && facts.payload_length > 0 &&
        ((gate.first_bytes[facts.first_byte / 64] >> (facts.first_byte % 64)) & 1u) == 0)
        return gate.other_first_byte;
    if (gate.other_port != QUON_GATE_CALL) {
        for (uint8_t i = 0; i < gate.port_count && i < 4; i++)
            if (gate.ports[i] == facts.source_port || gate.ports[i] == facts.destination_port)
                return QUON_GATE_CALL;
        return gate.other_port;
    }
    return QUON_GATE_CALL;
}

bool gated(const quon_dissector_gate &gate) {
    return gate.other_direction != QUON_GATE_CALL || gate.short_payload != QUON_GATE_CALL ||
           gate.other_first_byte != QUON_GATE_CALL || gate.other_port != QUON_GATE_CALL;
}

// Calls the entry unless its gate stops the packet; a gate that stands for
// an exclusion excludes. Either way the entry counts as called: a gate stands
// for the call, so the walk's count (which decides, among others, whether the
// final guess applies) is the same with gates on and off.
void call_through_gate(quon_module *module, quon_flow *flow, const quon_dissector_entry &entry,
                       const packet_facts *facts) {
    if (facts) {
        const uint8_t action = gate_action(entry.gate, *facts);
        if (action == QUON_GATE_EXCLUDE)
            quon_exclude_dissector_index(flow, entry.index);
        if (action != QUON_GATE_CALL)
            return;
    }
    call(module, flow, entry);
}

// Copies the entries that belong into `list` (when given) in index order,
// and records them in the list's walk data; returns their number.
uint32_t fill_list(quon_module *module, quon_dissector_entry *list,
                   bool (*belongs)(quon_selection_mask), quon_module::walk_list &walk) {
    uint32_t count = 0;
    if (list)
        walk = {};
    for (uint32_t i = 0; i < module->dissector_count; i++) {
        if (!belongs(module->dissectors[i].mask))
            continue;
        if (list) {
            list[count] = module->dissectors[i];
            const uint16_t index = list[count].index;
            if (index < quon_max_dissectors) {
                walk.members[index / 32] |= 1u << (index % 32);
                walk.position[index] = static_cast<uint16_t>(count);
            }
        }
        count++;
    }
    return count;
}

// Whether the walk data was made for this list: as many entries (the
// highest index it holds is at the last position), the first and the last
// entries where it puts them. A list put in the module's place after the
// lists were built, as tests do, is walked entry by entry.
bool walk_fits(const quon_module::walk_list &walk, const quon_dissector_entry *list,
               uint32_t count) {
    int lowest = -1;
    int highest = -1;
    for (uint32_t word = 0; word < quon_excluded_dissector_words; word++) {
        const uint32_t bits = walk.members[word];
        if (bits == 0)
            continue;
        if (lowest < 0)
            lowest = static_cast<int>(word * 32) + __builtin_ctz(bits);
        highest = static_cast<int>(word * 32) + 31 - __builtin_clz(bits);
    }
    if (count == 0)
        return highest < 0;
    return highest >= 0 && list[0].index == lowest && list[count - 1].index == highest &&
           walk.position[highest] == count - 1;
}

// The walk data of `list` when it is one of the module's four lists whole
// (the case of every walk packet processing makes), else NULL.
const quon_module::walk_list *walk_of(const quon_module *module, const quon_dissector_entry *list,
                                      uint32_t count) {
    if (!list)
        return nullptr;
    const quon_dissector_entry *const lists[4] = {module->tcp_payload_dissectors,
                                                  module->tcp_no_payload_dissectors,
                                                  module->udp_dissectors, module->other_dissectors};
    const uint32_t counts[4] = {module->tcp_payload_dissector_count,
                                module->tcp_no_payload_dissector_count, module->udp_dissector_count,
                                module->other_dissector_count};
    for (int i = 0; i < 4; i++)
        if (list == lists[i] && count == counts[i])
            return walk_fits(module->walk_lists[i], list, count) ? &module->walk_lists[i] : nullptr;
    return nullptr;
}

// What the walk does with one entry of the list; true when it stops.
bool visit(quon_module *module, quon_flow *flow, quon_selection_mask mask,
           const quon_dissector_entry &entry, quon_dissector_fn already_called,
           const packet_facts *facts, uint32_t &calls) {
    if (!entry.fn || entry.fn == already_called || !mask_fits(entry.mask, mask) ||
        excluded(flow, entry.index))
        return false;
    call_through_gate(module, flow, entry, facts);
    calls++;
    if (flow->app_protocol == 0)
        return false;
    calls += quon_run_subprotocol_dissectors(module, flow, mask, flow->app_protocol);
    return true;
}

// The walk over a list with walk data: only the entries the flow had not
// excluded when the walk reached their word of bits, in list order. An
// exclusion is never lifted, and visit() tests each entry's bit again when
// it comes to it (a dissector may exclude others), so this is the same walk
// as testing every entry in turn; what to visit next does not wait for the
// bits the last dissector wrote.
void walk_bits(quon_module *module, quon_flow *flow, quon_selection_mask mask,
               const quon_dissector_entry *list, uint32_t count, const quon_module::walk_list &walk,
               quon_dissector_fn already_called, const packet_facts *facts, uint32_t &calls) {
    for (uint32_t word = 0; word < quon_excluded_dissector_words; word++) {
        uint32_t pending = walk.members[word] & ~flow->excluded_dissectors[word];
        while (pending != 0) {
            const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(pending));
            pending &= pending - 1;
            const uint16_t position = walk.position[word * 32 + bit];
            if (position < count &&
                visit(module, flow, mask, list[position], already_called, facts, calls))
                return;
        }
    }
}

} // namespace

extern "C" {

void quon_add_dissector(const char *name, quon_module *module, quon_dissector_fn fn,
                        quon_selection_mask mask, int count, ...) {
    // Only while finalization registers: afterwards the array is trimmed to
    // the registered entries and the lists are built from it.
    if (!module || !module->dissectors || (module->flags & QUON_MODULE_FINALIZED) ||
        module->finalization_failed || module->tcp_payload_dissectors)
        return;
    if (module->dissector_count >= quon_max_dissectors) {
        std::printf("[QUON] Internal Error. Too many dissectors!!\n");
        return;
    }
    if (count <= 0)
        return;

    // The ids are read twice: once to find out whether one of them already
    // has a dissector (then only its callback is swapped, and no id is
    // pointed at an entry that will never exist), then to register.
    uint16_t ids[quon_max_dissector_ids];
    uint32_t id_count = 0;
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; i++) {
        const int id = va_arg(args, int);
        if (id_count < quon_max_dissector_ids && id >= 0 && registered(module, id) &&
            quon_protocol_enabled(module, id))
            ids[id_count++] = static_cast<uint16_t>(id);
    }
    va_end(args);

    for (uint32_t i = 0; i < id_count; i++) {
        const uint16_t index = module->protocols[ids[i]].dissector_index;
        if (index != QUON_NO_DISSECTOR && index < module->dissector_count) {
            module->dissectors[index].fn = fn;
            return;
        }
    }
    if (id_count == 0)
        return; // no protocol of this dissector is enabled in this module

    const uint16_t position = static_cast<uint16_t>(module->dissector_count);
    for (uint32_t i = 0; i < id_count; i++)
        module->protocols[ids[i]].dissector_index = position;

    quon_dissector_entry &entry = module->dissectors[position];
    std::memset(&entry, 0, sizeof entry);
    if (name) {
        const size_t length = strnlen(name, sizeof entry.name - 1);
        std::memcpy(entry.name, name, length);
    }
    entry.index = position;
    entry.fn = fn;
    entry.first_protocol = ids[0];
    entry.mask = mask;
    module->dissector_count++;
}

void quon_gate_dissector(quon_module *module, uint16_t id, const quon_dissector_gate *gate) {
    if (!module || !gate || (module->flags & QUON_MODULE_FINALIZED) || !module->dissectors)
        return;
    if (!registered(module, id))
        return;
    const uint16_t index = module->protocols[id].dissector_index;
    if (index == QUON_NO_DISSECTOR || index >= module->dissector_count)
        return;
    module->dissectors[index].gate = *gate;
    if (gated(*gate))
        module->gated_dissector_count++;
}

void quon_set_dissector_gates(quon_module *module, bool on) {
    if (module)
        module->dissector_gates_off = !on;
}

void quon_split_dissector_lists(quon_module *module, bool count_only) {
    if (!module)
        return;
    const bool fill = !count_only && module->tcp_payload_dissectors;
    module->tcp_payload_dissector_count =
        fill_list(module, fill ? module->tcp_payload_dissectors : nullptr, in_tcp_payload_list,
                  module->walk_lists[0]);
    module->tcp_no_payload_dissector_count =
        fill_list(module, fill ? module->tcp_no_payload_dissectors : nullptr,
                  in_tcp_no_payload_list, module->walk_lists[1]);
    module->udp_dissector_count = fill_list(module, fill ? module->udp_dissectors : nullptr,
                                            in_udp_list, module->walk_lists[2]);
    module->other_dissector_count = fill_list(module, fill ? module->other_dissectors : nullptr,
                                              in_other_list, module->walk_lists[3]);
}

bool quon_dissector_excluded(const quon_flow *flow, uint16_t index) {
    return flow && excluded(flow, index);
}

void quon_mark_dissector_excluded(quon_module *, quon_flow *flow, uint16_t index,
                                  const char * /*file*/, const char * /*function*/,
                                  int /*line*/) {
    quon_exclude_dissector_index(flow, index);
}

uint32_t quon_run_subprotocol_dissectors(quon_module *module, quon_flow *flow,
                                         quon_selection_mask mask, uint16_t protocol_id) {
    if (!module || !flow || !registered(module, protocol_id))
        return 0;
    uint32_t calls = 0;
    // The registry is read afresh after every call: a dissector may add
    // protocols, which can move the registry.
    for (uint32_t i = 0; registered(module, protocol_id) &&
                         i < module->protocols[protocol_id].sub_protocol_count;
         i++) {
        const uint16_t sub = module->protocols[protocol_id].sub_protocols[i];
        if (sub == sub_protocol_marker || sub == flow->app_protocol ||
            sub == flow->master_protocol)
            continue;
        const quon_dissector_entry *entry = entry_for_protocol(module, sub);
        if (!entry || !entry->fn || !mask_fits(entry->mask, mask) || excluded(flow, entry->index))
            continue;
        calls++;
        call(module, flow, *entry);
    }
    return calls;
}

uint32_t quon_run_dissectors(quon_module *module, quon_flow *flow, quon_selection_mask mask,
                             const quon_dissector_entry *list, uint32_t count) {
    if (!module || !flow)
        return 0;
    uint32_t calls = 0;
    quon_dissector_fn already_called = nullptr;

    // Gates stand in for the searches' own first checks; turning them off
    // must change no result.
    packet_facts facts_storage{};
    const packet_facts *facts = nullptr;
    if (!module->dissector_gates_off && module->gated_dissector_count > 0) {
        facts_storage = facts_of(module, flow);
        facts = &facts_storage;
    }

    const uint16_t first = flow->hinted_protocol ? flow->hinted_protocol : flow->guessed_protocol;
    if (first != 0) {
        const quon_dissector_entry *entry = entry_for_protocol(module, first);
        if (entry && entry->fn && !excluded(flow, entry->index) && mask_fits(entry->mask, mask)) {
            call_through_gate(module, flow, *entry, facts);
            calls = 1;
            already_called = entry->fn;
        }
    }

    if (flow->app_protocol != 0) {
        calls += quon_run_subprotocol_dissectors(module, flow, mask, flow->app_protocol);
    } else if (const quon_module::walk_list *walk = walk_of(module, list, count)) {
        walk_bits(module, flow, mask, list, count, *walk, already_called, facts, calls);
    } else if (list) {
        for (uint32_t i = 0; i < count; i++)
            if (visit(module, flow, mask, list[i], already_called, facts, calls))
                break;
    }

    if (flow->master_protocol != 0)
        calls += quon_run_subprotocol_dissectors(module, flow, mask, flow->master_protocol);
    return calls;
}

uint32_t quon_run_other_dissectors(quon_module *module, quon_flow *flow,
                                   const quon_selection_mask *mask) {
    if (!module || !mask)
        return 0;
    return quon_run_dissectors(module, flow, *mask, module->other_dissectors,
                               module->other_dissector_count);
}

} // extern "C"
