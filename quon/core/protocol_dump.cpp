// The registry as a table, and the protocols, categories and risks as the
// option lines that user interfaces offer as choices.

#include "quon/core/quon.h"

#include <cstdio>
#include <cstring>

namespace {

// The categories and the risks the option lists run over.
constexpr uint32_t last_category = 163;
constexpr uint32_t last_risk = 60;

void write_option(FILE *stream, uint32_t value, const char *text) {
    std::fprintf(stream, "            <Option%u value=\"%u\">%s</Option%u>\n", value, value, text,
                 value);
}

} // namespace

extern "C" {

char *quon_ports_text(char buffer[128], const quon_port_span spans[5]) {
    size_t used = std::strlen(buffer);
    for (int i = 0; i < QUON_PORT_SPANS && spans[i].first != 0; i++) {
        const int written =
            spans[i].first == spans[i].last
                ? std::snprintf(buffer + used, 128 - used, "%d,", spans[i].first)
                : std::snprintf(buffer + used, 128 - used, "%d-%d,", spans[i].first, spans[i].last);
        if (written < 0 || used + static_cast<size_t>(written) >= 128)
            break;
        used += static_cast<size_t>(written);
    }
    if (used > 0 && buffer[used - 1] == ',')
        buffer[used - 1] = '\0';
    return buffer;
}

void quon_write_protocol_table(quon_module *module, FILE *stream) {
    if (!module || !stream)
        return;
    quon_finalize_initialization(module);
    const quon_protocol_entry *table = quon_protocol_table(module);
    const uint32_t count = quon_protocol_count(module);
    for (uint32_t id = 0; table && id < count; id++) {
        const quon_protocol_entry &entry = table[id];
        char udp[128] = {};
        char tcp[128] = {};
        const auto transport =
            static_cast<uint32_t>(quon_protocol_dissector_transport(module, static_cast<uint16_t>(id)));
        std::fprintf(stream, "%3d %8d %-26s %-10s %-8s %-21s %-18s %-31s %-31s %6d\n",
                     static_cast<int>(id),
                     static_cast<int>(quon_external_protocol_id(module, static_cast<uint16_t>(id))),
                     entry.name, quon_transport_name(transport),
                     (entry.flags & QUON_PROTOCOL_APP) ? "" : "X", quon_breed_name(entry.breed),
                     quon_category_name(module, entry.category),
                     entry.udp_ports[0].first ? quon_ports_text(udp, entry.udp_ports) : "-",
                     entry.tcp_ports[0].first ? quon_ports_text(tcp, entry.tcp_ports) : "-",
                     (entry.flags & QUON_PROTOCOL_CUSTOM) ? 1 : 0);
    }
}

void quon_print_options(int kind, FILE *stream) {
    if (!stream)
        return;
    quon_module *module = quon_create_module(nullptr);
    if (!module)
        return;
    if (quon_finalize_initialization(module) != 0) {
        quon_destroy_module(module);
        return;
    }
    switch (kind) {
    case 0: {
        const quon_protocol_entry *table = quon_protocol_table(module);
        const uint32_t count = quon_protocol_count(module);
        for (uint32_t id = 1; table && id < count; id++)
            write_option(stream, id, table[id].name);
        break;
    }
    case 1:
        for (uint32_t category = 1; category <= last_category; category++) {
            const char *name = quon_category_name(module, category);
            if (name && name[0] != '\0')
                write_option(stream, category, name);
        }
        break;
    case 2:
        for (uint32_t risk = 1; risk <= last_risk; risk++)
            write_option(stream, risk, quon_risk_description(risk));
        break;
    default:
        std::fprintf(stream, "%s\n", "WARNING: option -a out of range");
        break;
    }
    quon_destroy_module(module);
}

} // extern "C"
