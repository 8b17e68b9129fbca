// The built-in protocols as a module registers them, read back through the
// public lookups and compared with a reviewed golden list.

#include "quon/core/module.h"
#include "quon/core/quon.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct module_deleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using module_ptr = std::unique_ptr<quon_module, module_deleter>;

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(text);
    while (std::getline(stream, field, separator))
        fields.push_back(field);
    if (!text.empty() && text.back() == separator)
        fields.emplace_back();
    return fields;
}

std::string flag_letters(uint8_t flags) {
    std::string letters;
    if (flags & QUON_PROTOCOL_CLEAR_TEXT)
        letters += 'T';
    if (flags & QUON_PROTOCOL_APP)
        letters += 'A';
    if (flags & QUON_PROTOCOL_CARRIER)
        letters += 'S';
    return letters;
}

std::string span_text(const quon_port_span (&spans)[QUON_PORT_SPANS]) {
    std::string text;
    for (const quon_port_span &span : spans) {
        if (span.first == 0)
            continue;
        if (!text.empty())
            text += ',';
        text += std::to_string(span.first);
        if (span.last != span.first)
            text += '-' + std::to_string(span.last);
    }
    return text;
}

TEST(ProtocolTable, EveryBuiltinProtocolMatchesTheGoldenList) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    std::ifstream golden(zolt_test::source_dir() + "/quon/core/builtin_protocols.txt");
    ASSERT_TRUE(golden.is_open());

    std::string line;
    uint32_t rows = 0;
    while (std::getline(golden, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = split(line, '|');
        ASSERT_EQ(f.size(), 8u) << line;
        const auto id = static_cast<uint16_t>(std::stoul(f[0]));
        EXPECT_EQ(id, rows) << "ids are dense: " << line;
        rows++;

        EXPECT_EQ(quon_protocol_id_by_name(module.get(), f[1].c_str()), id) << line;
        const quon_protocol_entry *entry = quon_protocol_entry_by_id(module.get(), id);
        ASSERT_NE(entry, nullptr) << line;
        EXPECT_STREQ(entry->name, f[1].c_str());
        EXPECT_EQ(entry->id, id);
        EXPECT_EQ(entry->category, std::stoul(f[2])) << line;
        EXPECT_EQ(entry->breed, std::stoul(f[3])) << line;
        EXPECT_EQ(flag_letters(entry->flags), f[4]) << line;
        EXPECT_EQ(entry->flags & (QUON_PROTOCOL_CUSTOM | QUON_PROTOCOL_IP_LIST_LOADED), 0) << line;
        EXPECT_EQ(quon_protocol_level(module.get(), id), std::stoul(f[5])) << line;
        EXPECT_EQ(span_text(entry->tcp_ports), f[6]) << line;
        EXPECT_EQ(span_text(entry->udp_ports), f[7]) << line;
        for (const quon_port_span &span : entry->tcp_ports)
            EXPECT_EQ(span.flags, 0);
        for (const quon_port_span &span : entry->udp_ports)
            EXPECT_EQ(span.flags, 0);
        EXPECT_EQ(entry->dissector_index, QUON_NO_DISSECTOR) << line;
    }
    EXPECT_EQ(rows, static_cast<uint32_t>(QUON_BUILTIN_PROTOCOLS));
    EXPECT_EQ(module->protocol_count, rows);
    EXPECT_EQ(module->internal_protocol_count, rows);
    EXPECT_EQ(module->custom_protocol_count, 0u);
    EXPECT_FALSE(quon_protocol_id_valid(module.get(), QUON_BUILTIN_PROTOCOLS));
}

TEST(ProtocolTable, SubprotocolListsEndWithTheMarker) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    const uint16_t marker = QUON_SUBPROTOCOL_MARKER;
    const std::map<uint16_t, std::vector<uint16_t>> lists = {
        {5, {marker}},
        {7, {487, 251, 105, 253, 37, 6, 291, 50, 345, 375, 380, marker}},
        {8, {marker}},
        {91, {marker}},
        {30, {marker}},
        {130, {marker}},
        {131, {marker}},
        {188, {marker}},
        {370, {371, marker}},
    };
    for (uint16_t id = 0; id < QUON_BUILTIN_PROTOCOLS; id++) {
        const quon_protocol_entry *entry = quon_protocol_entry_by_id(module.get(), id);
        ASSERT_NE(entry, nullptr);
        const auto expected = lists.find(id);
        if (expected == lists.end()) {
            EXPECT_EQ(entry->sub_protocols, nullptr) << entry->name;
            EXPECT_EQ(entry->sub_protocol_count, 0u) << entry->name;
            continue;
        }
        ASSERT_NE(entry->sub_protocols, nullptr) << entry->name;
        std::vector<uint16_t> actual(entry->sub_protocols,
                                     entry->sub_protocols + entry->sub_protocol_count);
        EXPECT_EQ(actual, expected->second) << entry->name;
    }
}

TEST(ProtocolTable, ProtocolsKnownOnlyByPortOrAddressHaveTheRightShape) {
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);
    const quon_protocol_entry *unknown = quon_protocol_entry_by_id(module.get(), 0);
    ASSERT_NE(unknown, nullptr);
    EXPECT_STREQ(unknown->name, "Unknown");
    EXPECT_EQ(unknown->category, 0u);
    // Recognised from the IP protocol number, never from a port.
    for (const char *name : {"ICMP", "IGMP", "EGP"}) {
        const quon_protocol_entry *entry =
            quon_protocol_entry_by_id(module.get(), quon_protocol_id_by_name(module.get(), name));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->tcp_ports[0].first, 0) << name;
        EXPECT_EQ(entry->udp_ports[0].first, 0) << name;
    }
    // Host-list protocols are found by name like table rows.
    EXPECT_EQ(quon_protocol_id_by_name(module.get(), "YouTube"), 124);
    EXPECT_EQ(quon_protocol_id_by_name(module.get(), "youtubekids"), 473);
}

// Port -> services from the system's services file.
std::multimap<std::string, uint16_t> read_services(const char *path) {
    std::multimap<std::string, uint16_t> services; // "name/tcp" -> port
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string name, port_proto, alias;
        if (!(fields >> name >> port_proto))
            continue;
        const size_t slash = port_proto.find('/');
        if (slash == std::string::npos)
            continue;
        const auto port = static_cast<uint16_t>(std::stoul(port_proto.substr(0, slash)));
        const std::string proto = port_proto.substr(slash + 1);
        services.emplace(name + "/" + proto, port);
        while (fields >> alias)
            services.emplace(alias + "/" + proto, port);
    }
    return services;
}

bool span_holds(const quon_port_span (&spans)[QUON_PORT_SPANS], uint16_t port) {
    for (const quon_port_span &span : spans)
        if (span.first != 0 && span.first <= port && port <= span.last)
            return true;
    return false;
}

TEST(ProtocolTable, DefaultPortsAgreeWithTheServicesFile) {
    const char *path = "/etc/services";
    const auto services = read_services(path);
    if (services.empty())
        GTEST_SKIP() << "no " << path;
    module_ptr module(quon_create_module(nullptr));
    ASSERT_NE(module, nullptr);

    struct row {
        const char *service; // "name/transport" in the services file
        const char *protocol;
        bool listed; // false: a deliberate difference of the built-in table
    };
    const row rows[] = {
        {"ftp/tcp", "FTP_CONTROL", true},     {"pop3/tcp", "POP3", true},
        {"smtp/tcp", "SMTP", true},           {"submission/tcp", "SMTP", true},
        {"imap2/tcp", "IMAP", true},          {"domain/tcp", "DNS", true},
        {"domain/udp", "DNS", true},          {"http/tcp", "HTTP", true},
        {"mdns/udp", "MDNS", true},           {"ntp/udp", "NTP", true},
        {"netbios-ns/udp", "NetBIOS", true},  {"netbios-dgm/udp", "NetBIOS", true},
        {"netbios-ssn/tcp", "NetBIOS", true}, {"nfs/tcp", "NFS", true},
        {"bgp/tcp", "BGP", true},             {"snmp/udp", "SNMP", true},
        {"snmp-trap/udp", "SNMP", true},      {"xdmcp/udp", "XDMCP", true},
        {"syslog/udp", "Syslog", true},       {"bootps/udp", "DHCP", true},
        {"bootpc/udp", "DHCP", true},         {"postgresql/tcp", "PostgreSQL", true},
        {"mysql/tcp", "MySQL", true},         {"pop3s/tcp", "POPS", true},
        {"submissions/tcp", "SMTPS", true},   {"imaps/tcp", "IMAPS", true},
        {"rtsp/tcp", "RTSP", true},           {"telnet/tcp", "Telnet", true},
        {"ms-wbt-server/tcp", "RDP", true},   {"https/tcp", "TLS", true},
        {"ssh/tcp", "SSH", true},             {"tftp/udp", "TFTP", true},
        {"sip/udp", "SIP", true},             {"sip-tls/tcp", "SIP", true},
        {"kerberos/udp", "Kerberos", true},   {"ldap/tcp", "LDAP", true},
        {"ms-sql-s/tcp", "MsSQL-TDS", true},  {"afpovertcp/tcp", "AFP", true},
        {"iax/udp", "IAX", true},             {"isakmp/udp", "IPSec", true},
        {"ipsec-nat-t/udp", "IPSec", true},   {"dhcpv6-client/udp", "DHCPV6", true},
        {"radius/udp", "Radius", true},       {"openvpn/udp", "OpenVPN", true},
        {"socks/tcp", "SOCKS", true},         {"git/tcp", "Git", true},
        {"zabbix-agent/tcp", "Zabbix", true}, {"munin/tcp", "Munin", true},
        {"whois/tcp", "Whois-DAS", true},     {"http-alt/tcp", "HTTP_Proxy", true},
        // SNMP is listed for UDP only, and TLS for TCP only (QUIC takes UDP).
        {"snmp/tcp", "SNMP", false},          {"https/udp", "TLS", false},
        // The SQL Server browser port is listed for TCP, not UDP.
        {"ms-sql-m/udp", "MsSQL-TDS", false},
    };
    for (const row &r : rows) {
        const auto found = services.find(r.service);
        if (found == services.end()) {
            ADD_FAILURE() << r.service << " is not in " << path;
            continue;
        }
        const bool udp = std::string(r.service).ends_with("/udp");
        const quon_protocol_entry *entry = quon_protocol_entry_by_id(
            module.get(), quon_protocol_id_by_name(module.get(), r.protocol));
        ASSERT_NE(entry, nullptr) << r.protocol;
        ASSERT_NE(entry->id, 0) << r.protocol;
        EXPECT_EQ(span_holds(udp ? entry->udp_ports : entry->tcp_ports, found->second), r.listed)
            << r.service << " port " << found->second << " for " << r.protocol;
    }
}

} // namespace
