#pragma once

// DNS messages for the dissector's tests, written field by field: a header,
// questions and records, each section's count taken from what was added
// unless a case overrides it to build a faulty message.
//
//     const Bytes query = DnsMessage(0x1234).question("www.example.test", 1).build();
//     const Bytes answer = DnsMessage(0x1234, 0x8180)
//                              .question("www.example.test", 1)
//                              .a("www.example.test", "192.0.2.1", 300)
//                              .build();

#include "support/packet_builder.h"

#include <arpa/inet.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zolt_test {

class DnsMessage {
public:
    enum Section { answer = 0, authority = 1, additional = 2 };

    explicit DnsMessage(uint16_t id = 0x1234, uint16_t flags = 0x0100) : id_(id), flags_(flags) {}

    // Labels of a dotted name and its zero byte.
    static Bytes name(std::string_view dotted) {
        Bytes out;
        while (!dotted.empty()) {
            const size_t dot = dotted.find('.');
            const std::string_view label = dotted.substr(0, dot);
            out.push_back(static_cast<uint8_t>(label.size()));
            out.insert(out.end(), label.begin(), label.end());
            if (dot == std::string_view::npos)
                break;
            dotted.remove_prefix(dot + 1);
        }
        out.push_back(0);
        return out;
    }

    DnsMessage &question(std::string_view qname, uint16_t type, uint16_t qclass = 1) {
        return question_raw(name(qname), type, qclass);
    }
    DnsMessage &question_raw(const Bytes &encoded_name, uint16_t type, uint16_t qclass = 1) {
        append(questions_, encoded_name);
        put16(questions_, type);
        put16(questions_, qclass);
        counts_[0]++;
        return *this;
    }

    // A record with its data as given; the data length field may be
    // overridden.
    DnsMessage &record(Section section, const Bytes &encoded_name, uint16_t type, uint16_t rclass,
                       uint32_t ttl, const Bytes &data,
                       std::optional<uint16_t> length_field = std::nullopt) {
        Bytes &out = records_[section];
        append(out, encoded_name);
        put16(out, type);
        put16(out, rclass);
        put16(out, static_cast<uint16_t>(ttl >> 16));
        put16(out, static_cast<uint16_t>(ttl));
        put16(out, length_field.value_or(static_cast<uint16_t>(data.size())));
        append(out, data);
        counts_[1 + section]++;
        return *this;
    }
    DnsMessage &a(std::string_view owner, const char *address, uint32_t ttl) {
        Bytes data(4);
        inet_pton(AF_INET, address, data.data());
        return record(answer, name(owner), 1, 1, ttl, data);
    }
    DnsMessage &aaaa(std::string_view owner, const char *address, uint32_t ttl) {
        Bytes data(16);
        inet_pton(AF_INET6, address, data.data());
        return record(answer, name(owner), 28, 1, ttl, data);
    }
    // An EDNS OPT record with the given UDP payload size and options.
    DnsMessage &opt(uint16_t udp_size, const Bytes &options = {}) {
        return record(additional, {0}, 41, udp_size, 0, options);
    }

    // Overrides of the header counts: qd, an, ns, ar.
    DnsMessage &counts(uint16_t qd, uint16_t an, uint16_t ns, uint16_t ar) {
        count_override_ = {qd, an, ns, ar};
        return *this;
    }
    // Bytes after the sections.
    DnsMessage &tail(const Bytes &bytes) {
        append(tail_, bytes);
        return *this;
    }

    Bytes build() const {
        Bytes out;
        put16(out, id_);
        put16(out, flags_);
        for (int i = 0; i < 4; i++)
            put16(out, count_override_ ? (*count_override_)[i] : counts_[i]);
        append(out, questions_);
        for (const Bytes &section : records_)
            append(out, section);
        append(out, tail_);
        return out;
    }
    // The message with its 2-byte TCP length in front.
    Bytes build_tcp() const {
        const Bytes message = build();
        Bytes out;
        put16(out, static_cast<uint16_t>(message.size()));
        append(out, message);
        return out;
    }

    static void put16(Bytes &out, uint16_t value) {
        out.push_back(static_cast<uint8_t>(value >> 8));
        out.push_back(static_cast<uint8_t>(value));
    }
    static void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

private:
    uint16_t id_;
    uint16_t flags_;
    uint16_t counts_[4] = {};
    std::optional<std::array<uint16_t, 4>> count_override_;
    Bytes questions_;
    Bytes records_[3];
    Bytes tail_;
};

} // namespace zolt_test
