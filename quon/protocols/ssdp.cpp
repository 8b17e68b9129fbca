// SSDP, UPnP's discovery: HTTP-formed messages over UDP (multicast to
// 239.255.255.250 or ff02::c port 1900, and the unicast answers).
//
// A control point searches with "M-SEARCH * HTTP/1.1", a device announces
// itself with "NOTIFY * HTTP/1.1" and answers a search with
// "HTTP/1.1 200 OK". With the ssdp metadata knob on, the method and the
// discovery headers (USN, LOCATION, NT, ST and their kin) are kept as heap
// texts in the flow's SSDP record, the Host value becomes the flow's host
// name and the User-Agent its user agent.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace {

using std::string_view;

constexpr size_t minimum_length = 19;
constexpr string_view search_line = "M-SEARCH * HTTP/1.1";
constexpr string_view notify_line = "NOTIFY * HTTP/1.1";
constexpr string_view response_line = "HTTP/1.1 200 OK\r\n";


// The headers the record copies, by the header slot of the line split.
struct copied_header {
    quon_text_slice quon_packet_view::*slot;
    char *quon_ssdp_metadata::*member;
};
constexpr copied_header copied_headers[] = {
    {&quon_packet_view::bootid_line, &quon_ssdp_metadata::bootid},
    {&quon_packet_view::usn_line, &quon_ssdp_metadata::usn},
    {&quon_packet_view::cache_control_line, &quon_ssdp_metadata::cache_control},
    {&quon_packet_view::location_line, &quon_ssdp_metadata::location},
    {&quon_packet_view::securelocation_line, &quon_ssdp_metadata::securelocation},
    {&quon_packet_view::nt_line, &quon_ssdp_metadata::nt},
    {&quon_packet_view::nts_line, &quon_ssdp_metadata::nts},
    {&quon_packet_view::server_line, &quon_ssdp_metadata::server},
    {&quon_packet_view::man_line, &quon_ssdp_metadata::man},
    {&quon_packet_view::mx_line, &quon_ssdp_metadata::mx},
    {&quon_packet_view::st_line, &quon_ssdp_metadata::st},
    {&quon_packet_view::user_agent_line, &quon_ssdp_metadata::user_agent},
};

// Replaces one text of the record: the old copy goes first, so a second
// message on the flow never leaks; a failed copy leaves NULL.
void store(char *&member, string_view value) {
    if (member) {
        quon_release_memory(member);
        member = nullptr;
    }
    member = quon_dup_counted(value.data(), value.size());
}

// The SSDP record, when the flow's union is free or already SSDP's.
quon_ssdp_metadata *ssdp_record(quon_flow *flow) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_NONE &&
        flow->protocol_data_kind != QUON_PROTOCOL_DATA_SSDP)
        return nullptr;
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_SSDP;
    return &flow->protocol_data.ssdp;
}

void set_ssdp(quon_module *module, quon_flow *flow, string_view method) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_SSDP, 0, QUON_CONFIDENCE_DPI);
    if (!module->config.ssdp_metadata || flow->app_protocol != QUON_PROTO_SSDP)
        return;
    if (!method.empty()) {
        quon_ssdp_metadata *ssdp = ssdp_record(flow);
        if (!ssdp)
            return;
        store(ssdp->method, method);
    }
    quon_search_ssdp_helper(module, flow);
}

} // namespace

extern "C" {

void quon_search_ssdp_helper(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    // Only a flow already named SSDP keeps its record.
    if (flow->app_protocol != QUON_PROTO_SSDP)
        return;
    quon_packet_view &packet = quon::packet_of(module);
    if (!packet.lines_parsed)
        quon_parse_packet_lines(module, flow);

    if (packet.user_agent_line.ptr && packet.user_agent_line.len > 0)
        quon_set_flow_user_agent(flow, packet.user_agent_line.ptr, packet.user_agent_line.len);
    if (packet.host_line.ptr && packet.host_line.len > 0)
        quon_set_flow_host_name(flow, packet.host_line.ptr, packet.host_line.len,
                                QUON_HOST_ALL);

    quon_ssdp_metadata *ssdp = ssdp_record(flow);
    if (!ssdp)
        return;
    for (const copied_header &header : copied_headers) {
        const quon_text_slice &value = packet.*header.slot;
        if (value.ptr && value.len > 0)
            store(ssdp->*header.member, string_view(value.ptr, value.len));
    }
}

void quon_search_ssdp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() >= minimum_length) {
        if (payload.starts_with(search_line)) {
            set_ssdp(module, flow, "M-SEARCH");
            return;
        }
        if (payload.starts_with(notify_line)) {
            set_ssdp(module, flow, "NOTIFY");
            return;
        }
        if (payload.starts_with(response_line)) {
            set_ssdp(module, flow, {});
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

int quon_ssdp_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    int failed = quon_serializer_open_block(serializer, "ssdp");
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_SSDP) {
        const quon_ssdp_metadata &ssdp = flow->protocol_data.ssdp;
        const std::initializer_list<std::pair<const char *, const char *>> keys = {
            {"METHOD", ssdp.method},
            {"CACHE-CONTROL", ssdp.cache_control},
            {"LOCATION", ssdp.location},
            {"NT", ssdp.nt},
            {"NTS", ssdp.nts},
            {"SERVER", ssdp.server},
            {"USN", ssdp.usn},
            {"SECURELOCATION.UPNP.ORG", ssdp.securelocation},
            {"MAN", ssdp.man},
            {"MX", ssdp.mx},
            {"ST", ssdp.st},
            {"USER_AGENT", ssdp.user_agent},
        };
        for (const auto &[key, value] : keys)
            if (value)
                failed |= quon_serializer_put_str(serializer, key, value);
    }
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_ssdp_dissector(quon_module *module) {
    quon_add_dissector("SSDP", module, quon_search_ssdp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_SSDP);
    // The three start lines.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE),
                              {'M', 'N', 'H'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SSDP, &gate);
}

} // extern "C"
