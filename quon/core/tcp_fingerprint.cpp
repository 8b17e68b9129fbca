// The fingerprint of a client's SYN and the map from fingerprints to OS
// hints.
//
// The fingerprint in format 0 is "<flags>_<ttl class>_<window>_<hash>", the
// hash a MurmurHash3 of the options written as text; format 1 is
// "<window>:<option kinds>:<mss>:<window scale>". Operating systems differ
// mostly in the order of the options they put in a SYN, and the initial
// TTL, rounded up to a usual starting value, survives the hops on the way.

#include "quon/core/tcp_fingerprint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quon/core/module.h"
#include "quon/core/quon.h"
#include "quon/lib/line_reader.h"

using quon::packet_reader;

namespace {

constexpr size_t fingerprint_capacity = 128; // 127 characters and the NUL
constexpr size_t option_text_capacity = 193; // format 0: 192 characters

constexpr uint8_t option_eol = 0;
constexpr uint8_t option_nop = 1;
constexpr uint8_t option_mss = 2;
constexpr uint8_t option_window_scale = 3;
constexpr uint8_t option_mptcp = 30;
constexpr uint8_t option_fast_open = 34;
constexpr uint8_t option_experiment_1 = 253;
constexpr uint8_t option_experiment_2 = 254;
// The experiment id (RFC 6994) of Fast Open before it got kind 34.
constexpr uint16_t fast_open_experiment_id = 0xF989;

// A bounded text: appends that do not fit are cut at the capacity. Numbers
// are written by hand: a SYN's text is made on the packet path.
struct bounded_text {
    char *data;
    size_t capacity; // including the NUL
    size_t length = 0;

    void put(char c) {
        if (length + 1 < capacity) {
            data[length++] = c;
            data[length] = '\0';
        }
    }
    void put(const char *text) {
        while (*text)
            put(*text++);
    }
    void put_number(uint32_t value) {
        char digits[10];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0)
            put(digits[--count]);
    }
    void put_hex32(uint32_t value) {
        static constexpr char hex[] = "0123456789abcdef";
        for (int shift = 28; shift >= 0; shift -= 4)
            put(hex[(value >> shift) & 0x0F]);
    }
    void cut(size_t at) {
        length = std::min(length, at);
        data[length] = '\0';
    }
};

uint32_t ttl_class(uint32_t ttl) {
    if (ttl <= 32)
        return 32;
    if (ttl <= 64)
        return 64;
    if (ttl <= 128)
        return 128;
    if (ttl <= 192)
        return 192;
    return 255;
}

// The number of value bytes format 0 writes after an option's kind.
size_t value_bytes_written(uint8_t kind, const packet_reader &option, bool testable_experiment) {
    const size_t values = option.size() > 2 ? option.size() - 2 : 0;
    switch (kind) {
    case option_eol:
    case option_nop:
    case option_mss:
    case 8:  // timestamps: they differ with every SYN
    case 19: // MD5 signature
    case 29: // TCP-AO
        return 0;
    case option_mptcp:
        return std::min<size_t>(values, (option.u8(2) >> 4) == 0 ? 2 : 1);
    case option_experiment_1:
    case option_experiment_2:
        return testable_experiment ? std::min<size_t>(values, 2) : 0;
    default:
        return values;
    }
}

struct option_walk {
    bounded_text text;
    bool have_mss = false;
    bool have_window_scale = false;
    uint16_t mss = 0;
    uint8_t window_scale = 0;
    uint8_t fast_open = 0;
};

void walk_options(const packet_reader &options, uint32_t format, option_walk &walk) {
    const size_t area = options.size();
    size_t at = 0;
    size_t entries = 0;
    size_t nop_run_start = 0; // text length where the latest run of NOPs began
    bool in_nop_run = false;
    bool after_fast_open = false;
    while (at < area) {
        const uint8_t kind = options.u8(at);
        size_t length = 1;
        // End of options and NOP are single bytes; the end is written and
        // stops the walk.
        if (kind != option_nop && kind != option_eol) {
            if (at + 1 >= area || options.u8(at + 1) == 0)
                break;
            length = options.u8(at + 1);
            // An option that runs past the option area ends the walk.
            if (length > area - at)
                break;
        }
        const packet_reader option = options.sub(at, length);
        at += length;

        if (kind == option_nop && after_fast_open)
            continue;
        after_fast_open = false;

        if (kind == option_mss && length == 4) {
            walk.mss = option.be16(2);
            walk.have_mss = true;
        } else if (kind == option_window_scale && length == 3) {
            walk.window_scale = option.u8(2);
            walk.have_window_scale = true;
        }

        const bool experiment = kind == option_experiment_1 || kind == option_experiment_2;
        const bool testable_experiment = experiment && option.size() >= 4;
        if (kind == option_fast_open ||
            (testable_experiment && option.be16(2) == fast_open_experiment_id)) {
            // The cookie follows kind and length, and for the experimental
            // kinds also the two experiment-id bytes.
            const size_t header = kind == option_fast_open ? 2 : 4;
            walk.fast_open = length > header ? 2 : std::max<uint8_t>(walk.fast_open, 1);
            // The padding NOPs around the option are not part of the shape.
            if (in_nop_run) {
                walk.text.cut(nop_run_start);
                entries = 0;
                for (size_t i = 0; i < walk.text.length; i++)
                    entries += walk.text.data[i] == (format == 0 ? ',' : '-') ? 1 : 0;
                entries += walk.text.length > 0 ? 1 : 0;
            }
            in_nop_run = false;
            after_fast_open = true;
            continue;
        }

        if (kind == option_nop) {
            if (!in_nop_run)
                nop_run_start = walk.text.length;
            in_nop_run = true;
        } else {
            in_nop_run = false;
        }
        if (entries != 0)
            walk.text.put(format == 0 ? ',' : '-');
        walk.text.put_number(kind);
        entries++;
        if (format == 0) {
            const size_t values = value_bytes_written(kind, option, testable_experiment);
            for (size_t i = 0; i < values; i++) {
                walk.text.put(':');
                walk.text.put_number(option.u8(2 + i));
            }
        }
        if (kind == option_eol)
            break;
    }
}

void raise_scanner_risks(quon_module *module, quon_flow *flow, const packet_reader &ip,
                         const packet_reader &options, uint16_t window, const option_walk &walk) {
    if (options.size() == 0) {
        const char *text = window == 1024    ? "Massive scanner detected (probably masscan)"
                           : window == 65535 ? "Massive scanner detected (probably zmap)"
                                             : "Massive scanner detected";
        quon_raise_risk(module, flow, QUON_MALICIOUS_FINGERPRINT, text);
        return;
    }
    if (options.size() != 4 || !walk.have_mss)
        return;
    // Real stacks send more than an MSS; a lone MSS from the internet is
    // what port scanners send.
    const bool ipv6 = (ip.u8(0) >> 4) == 6;
    if (ipv6 || quon_ipv4_is_public(ip.be32(12)))
        quon_raise_risk(module, flow, QUON_MALICIOUS_FINGERPRINT,
                        "Unusual TCP fingerprint (scanner detected?)");
}

quon_strmap *fingerprint_map(quon_module *module, int *error) {
    if (!module->tcp_fingerprint_map) {
        const int created = quon_strmap_create(&module->tcp_fingerprint_map);
        if (created != 0) {
            *error = created;
            return nullptr;
        }
    }
    return module->tcp_fingerprint_map;
}

struct builtin_fingerprint {
    const char *text;
    uint32_t os_hint;
};

// Format 0 only: FreeBSD 5, Linux 4, Android 3, macOS and iOS 2, Windows 1.
constexpr builtin_fingerprint builtin_fingerprints[] = {
    {"2_64_65535_2b9b4c52", 5},   {"2_64_64240_789c1d1f", 4},   {"2_64_65535_58b6a464", 3},
    {"194_64_65535_e76f0f14", 2}, {"2_64_65535_e76f0f14", 2},   {"194_64_65535_2b6d3038", 2},
    {"2_128_64240_47466ece", 1},  {"2_128_65535_47466ece", 1},
};

constexpr uint32_t max_os_hint = 5;

} // namespace

void quon_compute_tcp_fingerprint(quon_module *module, quon_flow *flow, const packet_reader &ip,
                                  const packet_reader &tcp) {
    quon_tcp_state &state = flow->l4.tcp;
    if (state.tcp_fingerprint || tcp.size() < 20)
        return;
    const auto format = static_cast<uint32_t>(module->config.tcp_fingerprint_format);
    const bool ipv6 = (ip.u8(0) >> 4) == 6;
    const uint32_t ttl = ipv6 ? ip.u8(7) : ip.u8(8);
    const uint16_t window = tcp.be16(14);
    const packet_reader options = tcp.from(20);

    char fingerprint_buffer[fingerprint_capacity];
    char option_buffer[option_text_capacity];
    fingerprint_buffer[0] = option_buffer[0] = '\0';
    bounded_text fingerprint{fingerprint_buffer, sizeof fingerprint_buffer};
    if (format == 0) {
        fingerprint.put_number(tcp.be16(12) & 0x0FFFu);
        fingerprint.put('_');
        fingerprint.put_number(ttl_class(ttl));
        fingerprint.put('_');
        fingerprint.put_number(window);
        fingerprint.put('_');
    } else if (format == 1) {
        fingerprint.put_number(window);
        fingerprint.put(':');
    }

    // Format 1 writes the options straight into the fingerprint.
    option_walk walk{format == 1 ? bounded_text{fingerprint_buffer + fingerprint.length,
                                                sizeof fingerprint_buffer - fingerprint.length}
                                 : bounded_text{option_buffer, sizeof option_buffer}};
    walk_options(options, format, walk);
    if (walk.have_mss)
        state.tcp_mss = walk.mss;
    if (walk.fast_open)
        state.tcp_fastopen = std::max(state.tcp_fastopen, walk.fast_open);

    raise_scanner_risks(module, flow, ip, options, window, walk);

    const char *option_text = walk.text.data;
    if (format == 0) {
        fingerprint.put_hex32(
            quon_murmur3_32(option_text, static_cast<int32_t>(walk.text.length), 0));
    } else if (format == 1) {
        fingerprint.length += walk.text.length;
        fingerprint.put(':');
        if (walk.have_mss)
            fingerprint.put_number(walk.mss);
        fingerprint.put(':');
        if (walk.have_window_scale)
            fingerprint.put_number(walk.window_scale);
    }

    state.tcp_fingerprint = quon_duplicate_string(fingerprint_buffer);
    if (module->config.tcp_fingerprint_raw && walk.text.length > 0 && !state.tcp_fingerprint_raw)
        state.tcp_fingerprint_raw = quon_dup_counted(option_text, walk.text.length);
    state.os_hint = quon_os_by_tcp_fingerprint(module, fingerprint_buffer);
}

extern "C" {

int quon_init_tcp_fingerprints(quon_module *module) {
    if (!module)
        return -1;
    int error = 0;
    if (!fingerprint_map(module, &error))
        return error;
    if (module->config.tcp_fingerprint_format != 0)
        return module->config.tcp_fingerprint_format;
    for (const builtin_fingerprint &row : builtin_fingerprints)
        quon_add_tcp_fingerprint(module, row.text, row.os_hint);
    return 0;
}

int quon_add_tcp_fingerprint(quon_module *module, const char *fingerprint, uint32_t os_hint) {
    if (!module || !fingerprint)
        return -2;
    int error = 0;
    quon_strmap *map = fingerprint_map(module, &error);
    const size_t length = std::strlen(fingerprint);
    if (!map || length == 0 || length > 255)
        return -2;
    uint64_t existing = 0;
    if (quon_strmap_lookup(map, fingerprint, static_cast<uint32_t>(length), &existing) == 0)
        return -1;
    return quon_strmap_insert(&module->tcp_fingerprint_map, fingerprint,
                              static_cast<uint8_t>(length), os_hint, nullptr) == 0
               ? 0
               : -2;
}

int quon_load_tcp_fingerprints_stream(quon_module *module, FILE *stream) {
    if (!module || !stream)
        return -1;
    int error = 0;
    if (!fingerprint_map(module, &error))
        return -1;
    quon::line_reader<127> reader(stream);
    std::string_view line;
    int added = 0;
    while (reader.next(line)) {
        if (line.size() < 2 || line[0] == '#')
            continue;
        const size_t comma = line.find(',');
        if (comma == std::string_view::npos || comma == 0)
            continue;
        char fingerprint[128];
        std::memcpy(fingerprint, line.data(), comma);
        fingerprint[comma] = '\0';
        const char *number = line.data() + comma + 1;
        char *end = nullptr;
        errno = 0;
        const unsigned long os_hint = std::strtoul(number, &end, 10);
        if (end == number || errno != 0 || os_hint > max_os_hint || *number == '-')
            continue;
        if (quon_add_tcp_fingerprint(module, fingerprint, static_cast<uint32_t>(os_hint)) == 0)
            added++;
    }
    return added;
}

int quon_load_tcp_fingerprints(quon_module *module, const char *path) {
    if (!module || !path)
        return -1;
    FILE *stream = std::fopen(path, "r");
    if (!stream) {
        std::printf("Unable to open file %s [%s]\n", path, std::strerror(errno));
        return -1;
    }
    const int added = quon_load_tcp_fingerprints_stream(module, stream);
    std::fclose(stream);
    return added;
}

uint32_t quon_os_by_tcp_fingerprint(quon_module *module, const char *fingerprint) {
    if (!module || !fingerprint || !module->tcp_fingerprint_map)
        return 0;
    uint64_t os_hint = 0;
    if (quon_strmap_lookup(module->tcp_fingerprint_map, fingerprint,
                           static_cast<uint32_t>(std::strlen(fingerprint)), &os_hint) != 0)
        return 0;
    return static_cast<uint32_t>(os_hint);
}

} // extern "C"
