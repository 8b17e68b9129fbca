// Everything a dissector needs, in one include.
//
// A dissector is a `quon_dissector_fn` (module, flow) plus a registration
// function that finalization calls once:
//
//     static void search_example(quon_module *module, quon_flow *flow) {
//         const quon::packet_reader payload = quon::payload_of(module);
//         if (payload.size() < 4)
//             return;                           // wait for the next packet
//         if (payload.be16(0) != 0x1234) {
//             QUON_EXCLUDE_DISSECTOR(module, flow); // never this protocol
//             return;
//         }
//         quon_set_flow_protocol(module, flow, EXAMPLE_ID, 0, QUON_CONFIDENCE_DPI);
//     }
//
//     void quon_register_example(quon_module *module) {
//         quon_add_dissector("Example", module, search_example, QUON_SELECT_UDP_PAYLOAD, 1,
//                            EXAMPLE_ID);
//     }
//
// The contract:
// - The packet is the module's `packet` view; during the call
//   `module->current_dissector` is the dissector's own entry index. Payload
//   bytes are read only through a quon::packet_reader (`quon::payload_of`),
//   which never reads past the captured bytes.
// - To classify: `quon_set_flow_protocol` (application, master, confidence)
//   or `quon_set_flow_app_protocol`, which keeps the current master.
// - To give up: QUON_EXCLUDE_DISSECTOR; the dissector is never called for
//   the flow again, from a list, as a sub-protocol or as a hint.
// - To wait: return; the next packet that fits the mask comes back.
// - To see packets after classifying: set the flow's `extra_dissection`
//   callback and `extra_packet_budget`.
// - To be called first on the flow's next packets: set `hinted_protocol` to
//   one of the dissector's protocol ids.
// - Per-flow state lives in the flow's areas named after the protocol;
//   nothing in a dissector is static mutable state.
// - Text protocols split the payload with `quon_parse_packet_lines` and read
//   the view's `lines` and header slots.
// - A gate (`quon_gate_dissector`, beside the registration) states the
//   search's cheapest first checks as data: the walk then skips or excludes
//   the entry without calling it. A gate must do exactly what the search
//   does with a packet that fails it, on every packet of every flow:
//   `quon_set_dissector_gates` turns gates off, and the equivalence test
//   replays every capture both ways and wants the same records.
#ifndef QUON_CORE_DISSECTOR_H
#define QUON_CORE_DISSECTOR_H

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/packet.h"
#include "quon/lib/packet_reader.h"

#include <initializer_list>

// ---- registration and dispatch --------------------------------------------

extern "C" {

/* Registers one dissector for `count` protocol ids (int arguments). Only
 * enabled ids count; a registration without any adds nothing, and one for a
 * protocol that already has a dissector only replaces that callback. Called
 * by the registration functions during finalization. */
void quon_add_dissector(const char *name, quon_module *module, quon_dissector_fn fn,
                        quon_selection_mask mask, int count, ...);
/* Gives the dissector of protocol `id` its gate; called beside the
 * registration, after quon_add_dissector. Nothing when the protocol has no
 * dissector (not enabled). */
void quon_gate_dissector(quon_module *module, uint16_t id, const quon_dissector_gate *gate);
/* Gates on (the default) or off: with them off the walk calls every entry as
 * if none had a gate, for comparing the two. */
void quon_set_dissector_gates(quon_module *module, bool on);
/* The two passes that build the four dispatch lists: counting only, then
 * filling the block finalization allocated from the counts. */
void quon_split_dissector_lists(quon_module *module, bool count_only);
/* Calls the hinted (or guessed) protocol's dissector first, then the list's
 * entries whose mask the packet's mask holds, until one sets the
 * application; then the sub-protocol dissectors of the result. Returns the
 * number of calls, an entry stopped by its gate counted as called (the gate
 * stands for the call). */
uint32_t quon_run_dissectors(quon_module *module, quon_flow *flow, quon_selection_mask mask,
                             const quon_dissector_entry *list, uint32_t count);
uint32_t quon_run_other_dissectors(quon_module *module, quon_flow *flow,
                                   const quon_selection_mask *mask);
uint32_t quon_run_subprotocol_dissectors(quon_module *module, quon_flow *flow,
                                         quon_selection_mask mask, uint16_t protocol_id);
/* A dissector gives up on the flow: it is never called for it again. The
 * place arguments are for diagnostics. */
void quon_mark_dissector_excluded(quon_module *module, quon_flow *flow, uint16_t index,
                                  const char *file, const char *function, int line);
bool quon_dissector_excluded(const quon_flow *flow, uint16_t index);

} // extern "C"

// The most protocol ids one registration may name.
constexpr uint32_t quon_max_dissector_ids = 256;

// Sets the flow's exclusion bit of dissector `index`, as
// quon_mark_dissector_excluded does; inline, since nearly every dissector
// ends here on a flow that is not its own.
inline void quon_exclude_dissector_index(quon_flow *flow, uint16_t index) {
    if (flow && index < quon_max_dissectors)
        flow->excluded_dissectors[index / 32] |= 1u << (index % 32);
}

// Excludes the running dissector from the flow.
#define QUON_EXCLUDE_DISSECTOR(module, flow)                                                       \
    quon_exclude_dissector_index((flow), (module)->current_dissector)

// Excludes the dissector of protocol `id`: for a search function that also
// runs from another dissector's extra-dissection callback, where
// `current_dissector` names that other dissector.
inline void quon_exclude_protocol_dissector(quon_module *module, quon_flow *flow, uint16_t id) {
    const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, id);
    if (entry && entry->dissector_index != QUON_NO_DISSECTOR)
        quon_exclude_dissector_index(flow, entry->dissector_index);
}

// ---- gates ------------------------------------------------------------------

// Building blocks for a gate, usable in constant
// initialisers; each adds one fact with its action:
//     constexpr quon_dissector_gate gate = quon_gate_first_bytes(
//         quon_gate_min_payload({}, 4, QUON_GATE_WAIT), {0x12}, QUON_GATE_EXCLUDE);
//     quon_gate_dissector(module, EXAMPLE_ID, &gate);
constexpr quon_dissector_gate quon_gate_first_bytes(quon_dissector_gate gate,
                                                    std::initializer_list<uint8_t> bytes,
                                                    uint8_t action) {
    for (const uint8_t byte : bytes)
        gate.first_bytes[byte / 64] |= uint64_t{1} << (byte % 64);
    gate.other_first_byte = action;
    return gate;
}
constexpr quon_dissector_gate quon_gate_first_byte_range(quon_dissector_gate gate, uint8_t first,
                                                         uint8_t last, uint8_t action) {
    for (unsigned byte = first; byte <= last; byte++)
        gate.first_bytes[byte / 64] |= uint64_t{1} << (byte % 64);
    gate.other_first_byte = action;
    return gate;
}
constexpr quon_dissector_gate quon_gate_min_payload(quon_dissector_gate gate, uint16_t length,
                                                    uint8_t action) {
    gate.min_payload = length;
    gate.short_payload = action;
    return gate;
}
constexpr quon_dissector_gate quon_gate_ports(quon_dissector_gate gate,
                                              std::initializer_list<uint16_t> ports,
                                              uint8_t action) {
    for (const uint16_t port : ports)
        if (gate.port_count < 4)
            gate.ports[gate.port_count++] = port;
    gate.other_port = action;
    return gate;
}
constexpr quon_dissector_gate quon_gate_direction(quon_dissector_gate gate, uint8_t direction,
                                                  uint8_t action) {
    gate.direction = direction;
    gate.other_direction = action;
    return gate;
}

// ---- registration masks and host-name flags most dissectors use ----------

// UDP packets with payload, over IPv4 or IPv6.
#define QUON_SELECT_UDP_PAYLOAD (QUON_SELECT_IPV4_OR_IPV6 | QUON_SELECT_UDP | QUON_SELECT_PAYLOAD)
// TCP packets with payload that are not retransmissions, over IPv4 or IPv6.
#define QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION                                                  \
    (QUON_SELECT_IPV4_OR_IPV6 | QUON_SELECT_TCP | QUON_SELECT_PAYLOAD |                            \
     QUON_SELECT_NO_RETRANSMISSION)
// TCP or UDP packets with payload, TCP retransmissions left out, over IPv4
// or IPv6.
#define QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION                                           \
    (QUON_SELECT_IPV4_OR_IPV6 | QUON_SELECT_TCP_OR_UDP | QUON_SELECT_PAYLOAD |                     \
     QUON_SELECT_NO_RETRANSMISSION)
// The same three restricted to one IP version.
#define QUON_SELECT_IPV4_UDP_PAYLOAD (QUON_SELECT_IPV4 | QUON_SELECT_UDP | QUON_SELECT_PAYLOAD)
#define QUON_SELECT_IPV6_UDP_PAYLOAD (QUON_SELECT_IPV6 | QUON_SELECT_UDP | QUON_SELECT_PAYLOAD)
#define QUON_SELECT_IPV4_TCP_PAYLOAD_NO_RETRANSMISSION                                             \
    (QUON_SELECT_IPV4 | QUON_SELECT_TCP | QUON_SELECT_PAYLOAD | QUON_SELECT_NO_RETRANSMISSION)
#define QUON_SELECT_IPV4_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION                                      \
    (QUON_SELECT_IPV4 | QUON_SELECT_TCP_OR_UDP | QUON_SELECT_PAYLOAD |                             \
     QUON_SELECT_NO_RETRANSMISSION)

// quon_set_flow_host_name's usual normalisation of a name read from a
// packet: lower case, printable, trailing blanks trimmed.
#define QUON_HOST_CLEAN_TEXT (QUON_HOST_LOWER_CASE | QUON_HOST_PRINTABLE | QUON_HOST_TRIM_BLANKS)
// All four normalisations: the clean text with a trailing ":port" removed,
// for the value of a Host header.
#define QUON_HOST_ALL (QUON_HOST_CLEAN_TEXT | QUON_HOST_REMOVE_PORT)

#endif
