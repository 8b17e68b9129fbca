// The registry as a table. (The option lines that user interfaces offer as
// choices come from a whole module, dissectors included: see
// quon/protocols/builtin_layer.cpp.)

#include "quon/core/quon.h"

#include <cstdio>
#include <cstring>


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

} // extern "C"
