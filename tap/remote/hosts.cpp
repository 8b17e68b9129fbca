#include "tap/remote/hosts.h"

#include "tap/common/log.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

quon_prefix_table *hosts_table = nullptr;

namespace {

// Data-link types as pcap_datalink() reports them on Linux.
constexpr int link_ethernet = 1;
constexpr int link_raw_ip = 12;

constexpr uint16_t ethertype_vlan = 0x8100;
constexpr uint16_t ethertype_ipv4 = 0x0800;
constexpr size_t ethertype_offset = 12;
constexpr size_t vlan_tag_length = 4;
// The filter needs the IPv4 header up to the end of the destination address.
constexpr size_t ipv4_address_end = 20;
constexpr size_t ipv4_source_offset = 12;
constexpr size_t ipv4_destination_offset = 16;

bool listed(const uint8_t *ipv4) {
    quon_ip_address address{};
    std::memcpy(address.bytes, ipv4, 4);
    return quon_prefix_table_match(hosts_table, &address, nullptr) == 0;
}

// Offset of the IPv4 header in the frame, or false when the frame is not
// IPv4 on a link type the filter knows or is cut short before it.
bool ipv4_header_offset(const uint8_t *frame, size_t caplen, int datalink, size_t *offset) {
    if (datalink == link_raw_ip) {
        *offset = 0;
        return true;
    }
    if (datalink != link_ethernet)
        return false;
    size_t type_at = ethertype_offset;
    for (;;) {
        if (caplen < type_at + 2)
            return false;
        const auto ethertype = static_cast<uint16_t>(frame[type_at] << 8 | frame[type_at + 1]);
        if (ethertype == ethertype_vlan) {
            type_at += vlan_tag_length;
            continue;
        }
        if (ethertype != ethertype_ipv4)
            return false;
        *offset = type_at + 2;
        return true;
    }
}

} // namespace

bool hosts_table_loaded() { return hosts_table != nullptr; }

void hosts_table_free() {
    quon_prefix_table_free(hosts_table);
    hosts_table = nullptr;
}

int load_hosts_file(const char *path) {
    FILE *file = path != nullptr ? std::fopen(path, "r") : nullptr;
    if (file == nullptr) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to open file %s: %s", path != nullptr ? path : "",
                strerror(path != nullptr ? errno : EINVAL));
        return 0;
    }

    hosts_table_free();
    hosts_table = quon_prefix_table_create();
    if (hosts_table == nullptr) {
        TAP_LOG(LOG_LEVEL_WARNING, "Error while reading hosts");
        std::fclose(file);
        return 1;
    }

    char *line = nullptr;
    size_t capacity = 0;
    ssize_t read;
    unsigned long line_number = 0;
    unsigned long addresses = 0;
    while ((read = getline(&line, &capacity, file)) != -1) {
        ++line_number;
        if (line[0] == '#')
            continue;
        // The newline (with a CR before it) and other trailing blanks are
        // not part of the address.
        auto end = static_cast<size_t>(read);
        while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1])))
            --end;
        if (end == 0)
            continue;
        const bool embedded_nul = std::memchr(line, '\0', end) != nullptr;
        line[end] = '\0';

        in_addr parsed{};
        if (embedded_nul || inet_pton(AF_INET, line, &parsed) != 1) {
            TAP_LOG(LOG_LEVEL_WARNING, "Skipping hosts file line %lu: not an IPv4 address [%s]",
                    line_number, line);
            continue;
        }
        TAP_LOG(LOG_LEVEL_DEBUG, "Adding %s", line);
        quon_ip_address address{};
        std::memcpy(address.bytes, &parsed.s_addr, 4);
        // A repeated address is refused by the table and changes nothing.
        quon_prefix_table_insert(hosts_table, &address, 32, 0);
        ++addresses;
    }
    std::free(line);
    std::fclose(file);
    if (addresses == 0)
        TAP_LOG(LOG_LEVEL_WARNING, "No valid IPv4 address in %s: nothing will be forwarded", path);
    return 1;
}

bool hosts_filter_pass(const uint8_t *frame, size_t captured_length, int datalink) {
    if (hosts_table == nullptr)
        return true;
    if (frame == nullptr)
        return false;
    size_t ip = 0;
    if (!ipv4_header_offset(frame, captured_length, datalink, &ip))
        return false;
    if (captured_length < ip + ipv4_address_end)
        return false;
    if ((frame[ip] >> 4) != 4)
        return false;
    return listed(frame + ip + ipv4_source_offset) ||
           listed(frame + ip + ipv4_destination_offset);
}

bool hosts_sender_pass(uint32_t ipv4_network_order) {
    if (hosts_table == nullptr)
        return true;
    uint8_t bytes[4];
    std::memcpy(bytes, &ipv4_network_order, sizeof(bytes));
    return listed(bytes);
}
