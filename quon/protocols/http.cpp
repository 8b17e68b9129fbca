// HTTP/1.x over TCP.
//
// A flow is HTTP when a payload starts with a request method and its blank
// (the target must not be an "rtsp://" URL, which belongs to RTSP), or, when
// the capture starts mid-connection, with a "HTTP/1." status line. The
// dissector then follows the exchange through an extra-dissection callback
// for a few packets: it fills the flow's HTTP record from the request line,
// the status line and the header slots of the line split, raises the web
// risks (suspicious user agents, obsolete servers, executables, clear-text
// credentials, ...) and picks the protocols that ride on HTTP by header,
// method, URL and host name.
//
// The stage byte in the TCP state remembers who spoke first: requests in
// direction 0 or 1, or a response seen first in direction 0 or 1. A new
// request (or a new first-side response) starts a new exchange and resets
// the record, so the record always describes the latest exchange. An
// interim answer ("100 Continue") is not the exchange's response: the final
// one that follows is read. A response whose header block does not end in
// its first segment is read on, segment by segment, up to the empty line.

#include "quon/protocols/http.h"

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/tls_obfuscated.h"

#include <arpa/inet.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using std::string_view;

constexpr uint32_t category_media = 1;
constexpr uint32_t category_download = 7;
constexpr uint32_t category_streaming = 17;
constexpr uint32_t category_conncheck = 30;

// Payload packets after which the dissector gives up on a flow.
constexpr uint16_t max_payload_packets = 20;
// Packets the extra-dissection callback may see after a request or a first
// response.
constexpr uint16_t extra_packets = 8;
// Blanks allowed between a method and its target.
constexpr size_t max_method_blanks = 2048;

// Stages of the exchange, bits 0-2 of http_state.
constexpr uint8_t stage_waiting = 0;
constexpr uint8_t stage_request_dir0 = 1;
constexpr uint8_t stage_response_first_dir0 = 3;
constexpr uint8_t stage_mask = 0x07;
constexpr uint8_t count_shift = 3;
constexpr uint8_t count_mask = 0x18;

// Request methods with their blank (generated from the IANA registry and
// the other committed method sources), grouped by upper-case first letter.
#include "quon/protocols/http_methods.inc"

// MIME subtypes after "application/" (12 characters) by first letter.
constexpr string_view binary_subtypes_o[] = {"octet-stream"};
constexpr string_view binary_subtypes_x[] = {"x-tar", "x-zip", "x-bzip"};
constexpr string_view binary_subtypes_b[] = {"bz", "bz2"};
constexpr string_view exe_subtypes_x[] = {"x-msdownload", "x-dosexec"};
constexpr string_view exe_subtypes_v[] = {"vnd.ms-cab-compressed",
                                          "vnd.microsoft.portable-executable"};
constexpr string_view exe_subtypes_j[] = {"java-vm"};
constexpr string_view exe_subtypes_e[] = {"exe"};

constexpr string_view attachment_extensions[] = {"exe", "msi", "cab"};

// Update and office services of one operating-system vendor: executables
// from them are expected and raise nothing.
constexpr string_view update_host_suffixes[] = {
    ".windowsupdate.com", ".update.microsoft.com", ".delivery.mp.microsoft.com",
    ".officecdn.microsoft.com"};
// Paths of that vendor's update delivery, with numeric-address hosts.
constexpr string_view update_delivery_paths[] = {"/filestreamingservice/files/",
                                                 "/c/msdownload/update/"};
constexpr string_view xiaomi_cloud_host = "api.io.mi.com";
constexpr string_view speedtest_host = "www.speedtest.net";

struct platform_name {
    string_view token;
    const char *name;
};
constexpr platform_name platform_names[] = {
    {"Windows NT 5.0", "Windows 2000"},  {"Windows NT 5.1", "Windows XP"},
    {"Windows NT 5.2", "Windows Server 2003"}, {"Windows NT 6.0", "Windows Vista"},
    {"Windows NT 6.1", "Windows 7"},     {"Windows NT 6.2", "Windows 8"},
    {"Windows NT 6.3", "Windows 8.1"},   {"Windows NT 10.0", "Windows 10"},
    {"Windows NT 11.0", "Windows 11"},
};

// Header texts that the risks quote, by the size of their buffers.
constexpr size_t short_note = 64;
constexpr size_t medium_note = 128;
constexpr size_t long_note = 512;

// ---- small text helpers ---------------------------------------------------

using quon::contains_nocase;
using quon::starts_with_nocase;

bool contains(string_view text, string_view needle) {
    return text.find(needle) != string_view::npos;
}

bool ends_with(string_view text, string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

string_view view_of(const quon_text_slice &slice) {
    if (!slice.ptr || slice.len == 0)
        return {};
    return {slice.ptr, slice.len};
}

string_view view_of(const char *text) { return text ? string_view(text) : string_view(); }

const char *text_or_empty(const char *text) { return text ? text : ""; }

// A value "matches" a list entry when, over its own length, it equals the
// start of the entry (so "x-zip" matches "x-zip" and "x-z" does too).
bool matches_entry(string_view value, string_view entry) {
    return starts_with_nocase(entry, value);
}

template <size_t N>
const string_view *find_entry(string_view value, const string_view (&list)[N]) {
    for (const string_view &entry : list)
        if (matches_entry(value, entry))
            return &entry;
    return nullptr;
}

// A heap copy of a header value, or NULL when it cannot be made.
char *copy_text(string_view text) { return quon_dup_counted(text.data(), text.size()); }

void store_once(char *&field, string_view text) {
    if (!field && !text.empty())
        field = copy_text(text);
}

// Wipes a buffer that held credentials before it goes back to the heap.
void wipe_and_free(char *buffer, size_t length) {
    if (!buffer)
        return;
    volatile char *bytes = buffer;
    for (size_t i = 0; i < length; i++)
        bytes[i] = 0;
    quon_release_memory(buffer);
}

// ---- risks ---------------------------------------------------------------

// Raises a risk, with its note formatted into a buffer of `size` bytes when
// notes are kept for that risk.
__attribute__((format(printf, 5, 6))) void raise_with_note(quon_module *module, quon_flow *flow,
                                                           uint32_t risk, size_t size,
                                                           const char *format, ...) {
    if (!quon_risk_info_enabled(module, risk)) {
        quon_raise_risk(module, flow, risk, nullptr);
        return;
    }
    char note[long_note];
    if (size > sizeof note)
        size = sizeof note;
    va_list arguments;
    va_start(arguments, format);
    const int written = vsnprintf(note, size, format, arguments);
    va_end(arguments);
    if (written < 0)
        note[0] = '\0';
    quon_raise_risk(module, flow, risk, note);
}

void raise_empty_user_agent(quon_module *module, quon_flow *flow) {
    raise_with_note(module, flow, QUON_HTTP_SUSPICIOUS_USER_AGENT, short_note, "%s",
                    "Empty or missing User-Agent");
}

bool user_agent_missing(const quon_flow *flow) {
    return !flow->http.user_agent || flow->http.user_agent[0] == '\0';
}

// The note of a transfer risk: an answer outside 2xx means the download was
// only attempted.
void raise_transfer_risk(quon_module *module, quon_flow *flow, uint32_t risk, const char *text) {
    const uint16_t code = flow->http.response_code;
    if (code >= 200 && code <= 299)
        raise_with_note(module, flow, risk, 256, "%s", text);
    else
        raise_with_note(module, flow, risk, 256, "%s (attempt)", text);
}

void raise_binary_app_risk(quon_module *module, quon_flow *flow, const char *text) {
    if (!flow->host_name)
        return;
    const string_view host(flow->host_name);
    for (const string_view &suffix : update_host_suffixes)
        if (ends_with(host, suffix))
            return;
    raise_transfer_risk(module, flow, QUON_BINARY_APPLICATION_TRANSFER, text);
}

void raise_binary_data_risk(quon_module *module, quon_flow *flow, const char *text) {
    raise_transfer_risk(module, flow, QUON_BINARY_DATA_TRANSFER, text);
}

// ---- stage byte -------------------------------------------------------------

uint8_t &state_byte(quon_flow *flow) { return flow->l4.tcp.http_state; }
uint8_t stage_of(const quon_flow *flow) { return flow->l4.tcp.http_state & stage_mask; }
uint8_t exchanges_of(const quon_flow *flow) {
    return static_cast<uint8_t>((flow->l4.tcp.http_state & count_mask) >> count_shift);
}
void set_stage(quon_flow *flow, uint8_t stage) {
    state_byte(flow) = static_cast<uint8_t>((state_byte(flow) & ~stage_mask) | stage);
}
void count_exchange(quon_flow *flow) {
    const uint8_t count = exchanges_of(flow);
    if (count < 2)
        state_byte(flow) = static_cast<uint8_t>((state_byte(flow) & ~count_mask) |
                                                ((count + 1) << count_shift));
}

// ---- protocol setting -------------------------------------------------------

void set_protocol_over(quon_module *module, quon_flow *flow, uint16_t protocol, uint16_t master) {
    quon_set_flow_protocol(module, flow, protocol, master, QUON_CONFIDENCE_DPI);
    const uint32_t pair = quon_pack_pair(flow->master_protocol, flow->app_protocol);
    flow->category = quon_pair_category(module, pair);
    flow->breed = quon_pair_breed(module, pair);
}

// Classifies the flow as HTTP, HTTP_Connect or HTTP_Proxy unless another
// protocol already carries it.
void set_http_family(quon_module *module, quon_flow *flow, uint16_t protocol) {
    if (flow->master_protocol != 0)
        return;
    if (flow->app_protocol != protocol)
        quon_stack_reset(&flow->protocol_stack);
    quon_set_flow_protocol(module, flow, protocol, 0, QUON_CONFIDENCE_DPI);
}

void install_extra_dissection(quon_flow *flow) {
    flow->extra_dissection = quon_search_http_again;
    flow->extra_packet_budget = extra_packets;
}

void exclude_http(quon_module *module, quon_flow *flow) {
    // From the extra-dissection callback the running dissector is not
    // necessarily this one: take HTTP's own entry.
    const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, QUON_PROTO_HTTP);
    const uint16_t index = entry && entry->dissector_index != QUON_NO_DISSECTOR
                               ? entry->dissector_index
                               : module->current_dissector;
    quon_mark_dissector_excluded(module, flow, index, __FILE__, __func__, __LINE__);
    if (flow->extra_dissection == quon_search_http_again)
        flow->extra_dissection = nullptr;
}

// ---- request recognition ----------------------------------------------------

bool starts_with_status_line(const quon::packet_reader &payload) {
    return payload.size() >= 7 && payload.starts_with_nocase("HTTP/1.");
}

// SIP shares OPTIONS and other method names with HTTP; its request line
// ends with its own version ("OPTIONS sip:bob@host SIP/2.0").
bool is_sip_request_line(const quon::packet_reader &payload) {
    const size_t end = payload.find('\r');
    return end != quon::packet_reader::npos && end >= 8 &&
           starts_with_nocase(payload.text(end - 8, 8), " SIP/2.0");
}

} // namespace

size_t quon_http_request_offset(const uint8_t *payload_bytes, size_t length) {
    const quon::packet_reader payload(payload_bytes, length);
    if (payload.empty())
        return 0;
    // The first byte, compared with case, picks the rows that may match.
    const uint8_t first = payload.u8(0);
    if (first < 'A' || first > 'Z')
        return 0;
    const http_method_range range = http_methods_by_letter[first - 'A'];
    for (size_t row = range.first; row < range.end; row++) {
        const string_view method = http_request_methods[row];
        if (!payload.starts_with_nocase(method))
            continue;
        size_t target = method.size();
        while (target < payload.size() && target < method.size() + max_method_blanks &&
               payload.u8(target) == ' ')
            target++;
        // The HTTP/2 connection preface (the registry's PRI method) belongs
        // to HTTP/2.
        if (payload.starts_with("PRI * HTTP/2"))
            return 0;
        // A method alone is not a request; an RTSP URL belongs to RTSP.
        const size_t remaining = payload.size() - target;
        const string_view rtsp = string_view("rtsp://").substr(0, remaining < 7 ? remaining : 7);
        if (payload.matches_nocase(target, rtsp))
            return 0;
        return target;
    }
    return 0;
}

namespace {

// ---- record reset --------------------------------------------------------------

constexpr uint32_t exchange_risks[] = {
    QUON_BINARY_APPLICATION_TRANSFER, QUON_HTTP_SUSPICIOUS_CONTENT,
    QUON_POSSIBLE_EXPLOIT,            QUON_HTTP_SUSPICIOUS_USER_AGENT,
    QUON_HTTP_CRAWLER_BOT,            QUON_NUMERIC_IP_HOST,
    QUON_URL_POSSIBLE_RCE_INJECTION,  QUON_HTTP_OBSOLETE_SERVER,
    QUON_CLEAR_TEXT_CREDENTIALS,      QUON_INVALID_CHARACTERS,
    QUON_HTTP_SUSPICIOUS_HEADER,      QUON_ERROR_CODE_DETECTED,
    QUON_MALFORMED_PACKET,
};

void reset_http_metadata(quon_module *module, quon_flow *flow) {
    quon_http_metadata &http = flow->http;
    http.method = 0;
    http.request_version = 0;
    http.response_code = 0;
    http.flags &= static_cast<uint8_t>(~quon_http_response_headers_open);
    quon_release_http_texts(&http);
    http.password_seen = 0;
    for (uint32_t risk : exchange_risks)
        quon_clear_risk(module, flow, risk);
}

// ---- header steps -----------------------------------------------------------

bool is_dotted_quad(string_view text, in_addr *address) {
    char copy[INET_ADDRSTRLEN];
    if (text.empty() || text.size() >= sizeof copy)
        return false;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    if (inet_pton(AF_INET, copy, address) != 1)
        return false;
    char back[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, address, back, sizeof back) && text == back;
}

void check_numeric_host(quon_module *module, quon_flow *flow, string_view host) {
    if (host.empty() || host.size() > 20 || host[0] < '0' || host[0] > '9')
        return;
    const string_view address_text = host.substr(0, host.find(':'));
    in_addr address{};
    if (is_dotted_quad(address_text, &address))
        raise_with_note(module, flow, QUON_NUMERIC_IP_HOST, short_note, "Found host %.*s",
                        static_cast<int>(address_text.size()), address_text.data());
}

// Host followed by target; a proxy target already names its host and a
// CONNECT target is the whole authority.
struct built_url {
    size_t host_part; // length of the host put in front of the target
    size_t length;    // the values may hold NUL bytes: not the text's length
};

built_url build_url(quon_flow *flow, string_view host, string_view target) {
    const size_t capacity = host.size() + target.size() + 1;
    char *url = static_cast<char *>(quon_allocate_memory(capacity));
    if (!url)
        return {0, 0};
    built_url built{0, 0};
    if (flow->app_protocol == QUON_PROTO_HTTP_CONNECT) {
        std::memcpy(url, target.data(), target.size());
        built.length = target.size();
    } else {
        if (!starts_with_nocase(target, "http://")) {
            std::memcpy(url, host.data(), host.size());
            built.length = built.host_part = host.size();
        }
        if (target != host) {
            std::memcpy(url + built.length, target.data(), target.size());
            built.length += target.size();
        }
    }
    url[built.length] = '\0';
    flow->http.url = url;
    return built;
}

void process_url(quon_module *module, quon_flow *flow, string_view host, string_view target) {
    check_numeric_host(module, flow, host);
    const built_url built = build_url(flow, host, target);
    if (!flow->http.url)
        return;
    const char *url = flow->http.url;
    const string_view path = string_view(url, built.length).substr(built.host_part);

    if (contains(path, "<php>")) {
        raise_with_note(module, flow, QUON_URL_POSSIBLE_RCE_INJECTION, long_note,
                        "PHP code in URL [%s]", url);
    } else if (path.starts_with("/shell?")) {
        raise_with_note(module, flow, QUON_URL_POSSIBLE_RCE_INJECTION, long_note,
                        "Possible WebShell detected [%s]", url);
    } else if (path.starts_with("/.")) {
        raise_with_note(module, flow, QUON_POSSIBLE_EXPLOIT, long_note,
                        "URL starting with dot [%s]", url);
    } else if (!module->config.http_dga_url || !quon_check_url_dga(module, flow, url)) {
        // The check raises its injection risks itself; a ".." that climbs
        // out of the path is left to the caller.
        if (quon_check_url(module, flow, url) == QUON_HTTP_SUSPICIOUS_URL)
            raise_with_note(module, flow, QUON_HTTP_SUSPICIOUS_URL, long_note,
                            "Suspicious URL [%s]", url);
    }

    uint64_t rule = 0;
    if (module->url_rule_map &&
        quon_strmap_lookup(module->url_rule_map, url, static_cast<uint32_t>(std::strlen(url)),
                           &rule) == 0) {
        const uint16_t master =
            flow->master_protocol != 0 ? flow->master_protocol : flow->app_protocol;
        quon_set_flow_protocol(module, flow, static_cast<uint16_t>(rule & 0xFFFF), master,
                               QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE);
        flow->category = static_cast<uint32_t>((rule >> 16) & 0xFFFF);
        flow->breed = static_cast<uint32_t>(rule >> 32);
    }
}

// "Apache/2.4.1 (Unix)": the version as "major.minor.patch" in one number.
void check_server_version(quon_module *module, quon_flow *flow, string_view server) {
    struct obsolete_rule {
        string_view prefix;
        uint64_t last_obsolete;
        const char *name;
    };
    static constexpr obsolete_rule rules[] = {
        {"Apache/", 2003999, "Apache"},
        {"nginx/", 1021999, "nginx"},
    };
    for (const obsolete_rule &rule : rules) {
        if (!starts_with_nocase(server, rule.prefix))
            continue;
        char version[16];
        size_t length = 0;
        for (size_t i = rule.prefix.size(); i < server.size() && length < sizeof version - 1;
             i++) {
            const char c = server[i];
            if ((c < '0' || c > '9') && c != '.')
                break;
            version[length++] = c;
        }
        version[length] = '\0';
        unsigned major = 0, minor = 0, patch = 0;
        if (std::sscanf(version, "%u.%u.%u", &major, &minor, &patch) != 3)
            return;
        const uint64_t value = static_cast<uint64_t>(major) * 1000000 +
                               static_cast<uint64_t>(minor) * 1000 + patch;
        if (value <= rule.last_obsolete)
            raise_with_note(module, flow, QUON_HTTP_OBSOLETE_SERVER, short_note,
                            "Obsolete %s server %s", rule.name, version);
        return;
    }
}

void check_server(quon_module *module, quon_flow *flow, string_view server) {
    if (server.size() <= 7)
        return;
    check_server_version(module, flow, server);
    for (char c : server) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte > 0x7E) {
            raise_with_note(module, flow, QUON_HTTP_SUSPICIOUS_HEADER, short_note,
                            "Suspicious Agent [%.*s]", static_cast<int>(server.size()),
                            server.data());
            break;
        }
    }
}

// "Mozilla/5.0 (Windows NT 10.0; Win64; x64)": the platform token of the
// parenthesised comment, skipping the tokens that only say "compatible",
// the windowing system, the encryption strength and so on.
void detect_os(quon_flow *flow, string_view agent) {
    if (flow->http.detected_os || agent.size() <= 7)
        return;
    agent = agent.substr(0, 255);
    if (!agent.starts_with("Mozilla"))
        return;
    const size_t open = agent.find('(');
    if (open == string_view::npos)
        return;
    string_view comment = agent.substr(open + 1);
    comment = comment.substr(0, comment.find(')'));

    std::array<string_view, 8> tokens{};
    size_t count = 0;
    while (count < tokens.size()) {
        const size_t end = comment.find(';');
        string_view token = comment.substr(0, end);
        if (count > 0 && token.starts_with(' '))
            token.remove_prefix(1);
        tokens[count++] = token;
        if (end == string_view::npos)
            break;
        comment.remove_prefix(end + 1);
    }
    size_t at = 0;
    auto step_if = [&](bool condition) {
        if (condition && at + 1 < count)
            at++;
    };
    const string_view first = tokens[0];
    step_if(first == "X11" || first == "compatible" || first == "Linux" ||
            first == "Macintosh");
    step_if(tokens[at] == "U" || tokens[at].starts_with("MSIE"));
    step_if(tokens[at].starts_with("Update"));
    step_if(tokens[at].starts_with("AOL"));

    const string_view platform = tokens[at];
    for (const platform_name &entry : platform_names) {
        if (platform == entry.token) {
            flow->http.detected_os = quon_duplicate_string(entry.name);
            return;
        }
    }
    store_once(flow->http.detected_os, platform);
}

void check_user_agent(quon_module *module, quon_flow *flow, string_view agent) {
    detect_os(flow, agent);
    const char *stored = quon_set_flow_user_agent(flow, agent.data(), agent.size());
    if (!stored)
        return;
    quon_clear_risk(module, flow, QUON_HTTP_SUSPICIOUS_USER_AGENT);
    const string_view text(stored);
    const size_t n = agent.size();

    size_t upper = 0;
    bool letters_only = true;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z')
            upper++;
        else if (c < 'a' || c > 'z')
            letters_only = false;
    }
    // Random capital-heavy strings stand in for an agent in some malware.
    if (n > 12 && letters_only && upper * 5 >= n)
        raise_with_note(module, flow, QUON_HTTP_SUSPICIOUS_USER_AGENT, short_note, "UA %s", stored);
    if (text.starts_with("<?") || contains(text, "$"))
        raise_with_note(module, flow, QUON_HTTP_SUSPICIOUS_USER_AGENT, short_note, "UA %s", stored);
    const size_t scheme = text.size() > 1 ? text.find("://", 1) : string_view::npos;
    if (scheme != string_view::npos && text[scheme - 1] != 'p' && text[scheme - 1] != 's')
        raise_with_note(module, flow, QUON_HTTP_SUSPICIOUS_USER_AGENT, short_note, "UA %s", stored);

    if (text.starts_with("jndi:ldap://"))
        raise_with_note(module, flow, QUON_POSSIBLE_EXPLOIT, short_note, "%s", "Suspicious Log4J");
    else if (n < 4 || n > 256 || text.starts_with("test") || contains(text, "{") ||
             contains(text, "}"))
        raise_with_note(module, flow, QUON_HTTP_SUSPICIOUS_USER_AGENT, short_note, "%s",
                        "Suspicious Log4J");

    const string_view within = text.substr(0, n);
    if (contains(within, "+http:") || contains(within, " http:") ||
        contains_nocase(within, "Crawler") || contains_nocase(within, "Bot"))
        raise_with_note(module, flow, QUON_HTTP_CRAWLER_BOT, short_note, "UA %s", stored);
}

void check_authorization(quon_module *module, quon_flow *flow, string_view value) {
    quon_hide_tracked_packet(flow);
    quon_http_metadata &http = flow->http;
    const bool keep_user = module->config.http_request_username != 0;
    const bool keep_password = module->config.http_request_password != 0;
    if (http.user || http.password_seen || (!keep_user && !keep_password))
        return;
    // Digest sends a hash, never the password: nothing to report there.
    constexpr string_view basic = "Basic";
    constexpr size_t basic_skip = 6;
    if (!starts_with_nocase(value, basic) || value.size() <= basic_skip)
        return;
    const string_view encoded = value.substr(basic_skip);
    size_t decoded_length = 0;
    auto *decoded = reinterpret_cast<char *>(
        quon_decode_base64(encoded.data(), encoded.size(), &decoded_length));
    if (decoded) {
        const string_view credentials(decoded, decoded_length);
        const size_t colon = credentials.find(':');
        if (colon != string_view::npos) {
            if (keep_user && colon > 0)
                http.user = copy_text(credentials.substr(0, colon));
            if (keep_password)
                http.password_seen = 1;
        }
        wipe_and_free(decoded, decoded_length);
    }
    raise_with_note(module, flow, QUON_CLEAR_TEXT_CREDENTIALS, short_note, "%s",
                    "Found credentials in HTTP Auth Line");
}

// The host of a Host value: "[v6]:port" keeps its brackets, anything else
// is cut at its first ':'.
string_view host_without_port(string_view value) {
    if (value.starts_with('[')) {
        const size_t close = value.find(']');
        if (close != string_view::npos)
            return value.substr(0, close + 1);
    }
    return value.substr(0, value.find(':'));
}

void destination_address(const quon_module *module, uint8_t out[16]) {
    std::memset(out, 0, 16);
    const quon_packet_view &packet = quon::packet_of(module);
    if (packet.ipv4_header)
        quon::packet_reader(packet.ipv4_header, 20).copy(16, out, 4);
    else if (packet.ipv6_header)
        quon::packet_reader(packet.ipv6_header, 40).copy(24, out, 16);
}

void store_host(quon_module *module, quon_flow *flow, string_view value) {
    quon_http_metadata &http = flow->http;
    if (http.host || !module->config.http_request_host)
        return;
    store_once(http.host, host_without_port(value));
    if (!http.host || !module->config.hostname_dns_check || quon_is_ip_literal(http.host))
        return;
    uint8_t destination[16];
    destination_address(module, destination);
    if (!quon_dns_seen_check(module, destination, http.host))
        raise_with_note(module, flow, QUON_UNRESOLVED_HOSTNAME, medium_note, "%s", http.host);
}

void check_content_disposition(quon_module *module, quon_flow *flow, string_view value) {
    constexpr string_view prefix = "attachment; filename"; // then '='
    constexpr size_t name_start = 21;
    quon_http_metadata &http = flow->http;
    if (http.filename || value.size() <= name_start || !starts_with_nocase(value, prefix))
        return;
    string_view name = value.substr(name_start);
    if (name.starts_with('"')) {
        if (name.size() < 3)
            return;
        name.remove_prefix(1);
        if (name.ends_with('"'))
            name.remove_suffix(1);
    }
    http.filename = copy_text(name);
    if (value.size() - name_start <= 3)
        return;
    const char *stored = http.filename ? http.filename : "";
    // The extension of the name itself, so that quoted and bare names are
    // judged alike.
    const string_view extension = name.size() >= 3 ? name.substr(name.size() - 3) : name;
    char note[short_note];
    if (find_entry(extension, attachment_extensions) && extension.size() == 3) {
        flow->category = category_download;
        quon_bounded_format(note, sizeof note, "Found file extn %s", stored);
        raise_binary_app_risk(module, flow, note);
    } else {
        quon_bounded_format(note, sizeof note, "File download %s", stored);
        raise_binary_data_risk(module, flow, note);
    }
}

// The media subtype after "application/", looked up in the binary and
// executable lists of its first letter.
void check_response_mime(quon_module *module, quon_flow *flow, string_view subtype) {
    const string_view *binary = nullptr;
    const string_view *executable = nullptr;
    switch (subtype[0]) {
    case 'o': binary = find_entry(subtype, binary_subtypes_o); break;
    case 'b': binary = find_entry(subtype, binary_subtypes_b); break;
    case 'x':
        binary = find_entry(subtype, binary_subtypes_x);
        if (!binary)
            executable = find_entry(subtype, exe_subtypes_x);
        break;
    case 'v': executable = find_entry(subtype, exe_subtypes_v); break;
    case 'j': executable = find_entry(subtype, exe_subtypes_j); break;
    case 'e': executable = find_entry(subtype, exe_subtypes_e); break;
    default: break;
    }
    char note[short_note];
    if (binary) {
        flow->category = category_download;
        quon_bounded_format(note, sizeof note, "Found binary mime %.*s",
                            static_cast<int>(binary->size()), binary->data());
        raise_binary_data_risk(module, flow, note);
    } else if (executable) {
        flow->category = category_download;
        quon_bounded_format(note, sizeof note, "Found mime exe %.*s",
                            static_cast<int>(executable->size()), executable->data());
        raise_binary_app_risk(module, flow, note);
    }
}

void check_content(quon_module *module, quon_flow *flow) {
    const quon_packet_view &packet = quon::packet_of(module);
    quon_http_metadata &http = flow->http;
    const string_view content = view_of(packet.content_line);

    if (!content.empty()) {
        if (http.response_code == 0) {
            if (!http.request_content_type) {
                if (module->config.http_request_content_type)
                    store_once(http.request_content_type, content);
                if (contains(content, "x-www-form-urlencoded"))
                    http.flags |= quon_http_form_body;
            }
        } else if (!http.response_content_type) {
            if (module->config.http_response_content_type)
                store_once(http.response_content_type, content);
            if (content.size() > 12) {
                const string_view subtype = content.substr(12);
                if (matches_entry(subtype, "mpeg")) {
                    flow->category = category_streaming;
                    return;
                }
                if (flow->app_protocol != QUON_PROTO_WINDOWSUPDATE && subtype.size() > 3)
                    check_response_mime(module, flow, subtype);
            }
        }
    }

    const string_view disposition = view_of(packet.content_disposition_line);
    if (http.response_code != 0 && !disposition.empty())
        check_content_disposition(module, flow, disposition);

    if (http.response_code != 0 && !content.empty()) {
        if ((content[0] == 'a' && starts_with_nocase(content.substr(0, 5), "audio")) ||
            (content[0] == 'v' && starts_with_nocase(content.substr(0, 5), "video")))
            flow->category = category_media;
    }
}

// Whether the text after the last ':' is a port (1 to 5 digits, at most
// 65535); the length before that ':' when it is, else the whole length.
size_t length_without_port(string_view value) {
    const size_t colon = value.rfind(':');
    if (colon == string_view::npos)
        return value.size();
    const string_view digits = value.substr(colon + 1);
    if (digits.empty() || digits.size() > 5)
        return value.size();
    uint32_t port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return value.size();
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    return port <= 65535 ? colon : value.size();
}

void check_stored_host_name(quon_module *module, quon_flow *flow, string_view value) {
    const size_t checked = length_without_port(value);
    if (!quon_valid_hostname(value.data(), checked)) {
        raise_with_note(module, flow, QUON_INVALID_CHARACTERS, medium_note, "Invalid host %s",
                        flow->host_name);
        raise_with_note(module, flow, QUON_POSSIBLE_EXPLOIT, medium_note,
                        "Suspicious hostname [%.*s]: attack ?", static_cast<int>(value.size()),
                        value.data());
    }

    const quon_packet_view &packet = quon::packet_of(module);
    if (!packet.ipv4_header)
        return;
    int octets[4];
    char end = 0;
    if (std::sscanf(flow->host_name, "%d.%d.%d.%d%c", &octets[0], &octets[1], &octets[2],
                    &octets[3], &end) != 4)
        return;
    const quon::packet_reader header(packet.ipv4_header, 20);
    bool same = true;
    for (size_t i = 0; i < 4; i++)
        same = same && octets[i] == header.u8(16 + i);
    if (same)
        return;
    char destination[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, packet.ipv4_header + 16, destination, sizeof destination);
    raise_with_note(module, flow, QUON_HTTP_SUSPICIOUS_HEADER, medium_note,
                    "Expected %s, found %s", destination, flow->host_name);
}

void add_to_ookla_cache(quon_module *module, quon_flow *flow) {
    quon_add_ookla_cache_entry(module, flow);
}

// Protocols that ride on HTTP, told by headers, method, URL and host.
void check_subprotocols(quon_module *module, quon_flow *flow, bool match_host) {
    const quon_packet_view &packet = quon::packet_of(module);
    const quon_http_metadata &http = flow->http;
    uint16_t master = flow->master_protocol;
    if (master == 0)
        master = (flow->app_protocol == QUON_PROTO_HTTP_CONNECT ||
                  flow->app_protocol == QUON_PROTO_HTTP_PROXY)
                     ? flow->app_protocol
                     : QUON_PROTO_HTTP;

    const string_view server = view_of(packet.server_line);
    if (server.size() > 7 && server.starts_with("grebix "))
        set_protocol_over(module, flow, QUON_PROTO_PLIX, master);
    if (server.starts_with("Icecast")) {
        set_protocol_over(module, flow, QUON_PROTO_ICECAST, master);
        quon_clear_risk(module, flow, QUON_KNOWN_PROTOCOL_ON_NON_STANDARD_PORT);
    }

    const string_view content = view_of(packet.content_line);
    if (content.size() > 17 && content.starts_with("application/ocsp-"))
        set_protocol_over(module, flow, QUON_PROTO_OCSP, master);
    if (content.size() > 28 && (content.starts_with("application/vnd.apple.mpegurl") ||
                                content.starts_with("application/x-mpegURL") ||
                                content.starts_with("application/x-mpegurl")))
        set_protocol_over(module, flow, QUON_PROTO_HLS, master);

    switch (http.method) {
    case QUON_HTTP_METHOD_RPC_CONNECT:
    case QUON_HTTP_METHOD_RPC_IN_DATA:
    case QUON_HTTP_METHOD_RPC_OUT_DATA:
        set_protocol_over(module, flow, QUON_PROTO_MS_RPCH, master);
        break;
    case QUON_HTTP_METHOD_MKCOL:
    case QUON_HTTP_METHOD_MOVE:
    case QUON_HTTP_METHOD_COPY:
    case QUON_HTTP_METHOD_LOCK:
    case QUON_HTTP_METHOD_UNLOCK:
    case QUON_HTTP_METHOD_PROPFIND:
    case QUON_HTTP_METHOD_PROPPATCH:
        set_protocol_over(module, flow, QUON_PROTO_WEBDAV, master);
        break;
    default: break;
    }

    const string_view url = view_of(http.url);
    const string_view agent = view_of(http.user_agent);
    const string_view host_name = view_of(flow->host_name);
    const quon::packet_reader payload = quon::payload_of(module);

    // Each rule runs only while no earlier one found a master.
    auto unresolved = [&] { return flow->master_protocol == 0; };

    if (unresolved() && match_host && !host_name.empty())
        quon_match_host_subprotocol(module, flow, master, flow->host_name,
                                    static_cast<uint16_t>(host_name.size()));
    const string_view origin = view_of(packet.origin_line);
    const size_t scheme = origin.find("://");
    if (unresolved() && scheme != string_view::npos) {
        string_view origin_host = origin.substr(scheme + 3);
        origin_host = origin_host.substr(0, origin_host.find(':'));
        if (!origin_host.empty() && origin_host != host_name) {
            quon_host_match match{};
            quon_match_host_name(module, flow, origin_host.data(),
                                 static_cast<uint16_t>(origin_host.size()), &match, master, true);
        }
    }
    if (unresolved() &&
        (contains(url, ":8080/downloading?n=0.") || contains(url, ":8080/upload?n=0."))) {
        set_protocol_over(module, flow, QUON_PROTO_OOKLA, master);
        add_to_ookla_cache(module, flow);
    }
    if (unresolved() && (contains(url, "/wsman") || contains(agent, "Microsoft WinRM Client") ||
                         contains(agent, "Python PSRP Client")))
        set_protocol_over(module, flow, QUON_PROTO_POWERSHELL, master);
    if (unresolved() && contains(url, xiaomi_cloud_host))
        set_protocol_over(module, flow, QUON_PROTO_XIAOMI, master);
    if (unresolved() && contains(view_of(packet.referer_line), speedtest_host)) {
        set_protocol_over(module, flow, QUON_PROTO_OOKLA, master);
        add_to_ookla_cache(module, flow);
    }
    if (unresolved() && contains(agent, "Microsoft-Delivery-Optimization/") &&
        (contains(url, update_delivery_paths[0]) || contains(url, update_delivery_paths[1])) &&
        quon_has_risk(flow, QUON_NUMERIC_IP_HOST))
        set_protocol_over(module, flow, QUON_PROTO_WINDOWSUPDATE, master);
    // A Flash policy request ends with its NUL.
    constexpr string_view policy_request("<policy-file-request/>\0", 23);
    if (unresolved() && payload.size() > 22 && payload.starts_with(policy_request)) {
        set_protocol_over(module, flow, QUON_PROTO_OOKLA, master);
        add_to_ookla_cache(module, flow);
    }
    struct agent_rule {
        string_view text;
        uint16_t protocol;
    };
    static constexpr agent_rule agent_rules[] = {
        {"MSRPC", QUON_PROTO_MS_RPCH},
        {"Valve/Steam HTTP Client", QUON_PROTO_STEAM},
        {"AirControl Agent v1.0", QUON_PROTO_UBNTAC2},
        {"gtk-gnutella", QUON_PROTO_GNUTELLA},
    };
    for (const agent_rule &rule : agent_rules)
        if (unresolved() && contains(agent, rule.text))
            set_protocol_over(module, flow, rule.protocol, master);
}

// "user=alice&password=secret": the user name is kept, a password only
// noted. The copy of the form is wiped before it is freed.
void scan_form(quon_module *module, quon_flow *flow, string_view form) {
    quon_http_metadata &http = flow->http;
    const bool keep_user = module->config.http_request_username != 0;
    const bool keep_password = module->config.http_request_password != 0;
    if (form.empty() || (!keep_user && !keep_password))
        return;
    char *copy = copy_text(form);
    if (!copy)
        return;
    string_view rest(copy, form.size());
    while (!(http.user && http.password_seen) && !rest.empty()) {
        const size_t equals = rest.find('=');
        if (equals == string_view::npos)
            break; // a name without a value
        const string_view name = rest.substr(0, equals);
        rest.remove_prefix(equals + 1);
        const size_t ampersand = rest.find('&');
        const string_view value = rest.substr(0, ampersand);
        rest.remove_prefix(ampersand == string_view::npos ? rest.size() : ampersand + 1);
        if (value.empty())
            break;
        if (name == "user" || name == "username") {
            if (keep_user && !http.user)
                http.user = copy_text(value);
        } else if (name == "pwd" || name == "password") {
            quon_hide_tracked_packet(flow);
            if (keep_password) {
                http.password_seen = 1;
                raise_with_note(module, flow, QUON_CLEAR_TEXT_CREDENTIALS, short_note, "%s",
                                "Found password");
            }
        }
    }
    wipe_and_free(copy, form.size());
}

void check_form_credentials(quon_module *module, quon_flow *flow) {
    quon_http_metadata &http = flow->http;
    if (!(http.flags & quon_http_crlf_seen))
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (!(http.flags & quon_http_header_packet_passed)) {
        http.flags |= quon_http_header_packet_passed;
        // A short form often travels in the same segment as its headers.
        if ((http.flags & quon_http_form_body) && packet.empty_line_seen)
            scan_form(module, flow, payload.from(size_t{packet.header_end} + 2).text());
        return;
    }
    if (http.flags & quon_http_form_body)
        scan_form(module, flow, payload.text());
}

// The id of a request's method. The id parser looks at one or two
// characters only, so a method without an id of its own ("UNSUBSCRIBE",
// "MKCALENDAR") would take another's ("UNLOCK", "MKCOL"): an id counts only
// when its name is the method.
uint32_t method_id(string_view method) {
    while (!method.empty() && method.back() == ' ')
        method.remove_suffix(1);
    const uint32_t id = quon_parse_http_method(method.data(), static_cast<uint16_t>(method.size()));
    const string_view name = quon_http_method_name(id);
    return name.size() == method.size() && starts_with_nocase(method, name) ? id : 0;
}

void process_headers(quon_module *module, quon_flow *flow) {
    quon_packet_view &packet = quon::packet_of(module);
    quon_http_metadata &http = flow->http;

    const string_view target = view_of(packet.url_line);
    const string_view host = view_of(packet.host_line);
    if (!http.url && !target.empty() && !host.empty())
        process_url(module, flow, host, target);

    if (packet.method_line.ptr)
        http.method = method_id(view_of(packet.method_line));

    const string_view server = view_of(packet.server_line);
    check_server(module, flow, server);

    const string_view agent = view_of(packet.user_agent_line);
    if (!agent.empty())
        check_user_agent(module, flow, agent);

    store_once(http.nat_ip, view_of(packet.forwarded_line));

    const string_view upgrade = view_of(packet.upgrade_line);
    if (http.response_code == 101 && upgrade.size() > 8 && starts_with_nocase(upgrade, "websocket"))
        http.flags |= quon_http_websocket_upgrade;

    if (module->config.http_response_server)
        store_once(http.server, server);

    const string_view authorization = view_of(packet.authorization_line);
    if (!authorization.empty())
        check_authorization(module, flow, authorization);

    if (module->config.http_request_referer)
        store_once(http.referer, view_of(packet.referer_line));

    if (!host.empty())
        store_host(module, flow, host);

    check_content(module, flow);

    bool match_host = false;
    bool subclassify = module->config.http_subclassification != 0;
    if (!flow->host_name && !host.empty()) {
        if (quon_set_flow_host_name(flow, host.data(), host.size(), QUON_HOST_ALL)) {
            check_stored_host_name(module, flow, host);
            if (subclassify)
                match_host = true;
            else
                quon_check_host_dga(module, flow, flow->host_name, true, false, false);
        }
    }

    if (subclassify) {
        check_subprotocols(module, flow, match_host);
        check_form_credentials(module, flow);
        if (match_host && flow->host_name)
            quon_check_host_dga(module, flow, flow->host_name, true, false, false);
    }

    const string_view url = view_of(http.url);
    if (flow->confidence != QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE &&
        (ends_with(url, "/generate_204") || ends_with(url, "/generate204")))
        flow->category = category_conncheck;
}

// ---- request and response -----------------------------------------------------

void process_request(quon_module *module, quon_flow *flow, size_t target_offset) {
    quon_parse_packet_lines(module, flow);
    quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);

    const bool connect = target_offset == 8 && payload.starts_with_nocase("CONNECT ");
    uint16_t protocol = connect ? QUON_PROTO_HTTP_CONNECT : QUON_PROTO_HTTP;
    const string_view line = packet.line_count > 0 ? view_of(packet.lines[0]) : string_view();
    // "METHOD target HTTP/1.x": the version is the last 9 characters.
    if (line.size() > target_offset + 8 &&
        starts_with_nocase(line.substr(line.size() - 9), " HTTP/1.")) {
        const string_view target =
            line.substr(target_offset, line.size() - 9 - target_offset);
        packet.url_line = {target.data(), static_cast<uint16_t>(target.size())};
        packet.method_line = {line.data(), static_cast<uint16_t>(target_offset - 1)};
        flow->http.request_version = line.back() == '1' ? 1 : 0;
        if (!connect)
            protocol = target.size() >= 8 && starts_with_nocase(target, "http://")
                           ? QUON_PROTO_HTTP_PROXY
                           : QUON_PROTO_HTTP;
    }

    set_http_family(module, flow, protocol);
    install_extra_dissection(flow);
    process_headers(module, flow);
    if (user_agent_missing(flow))
        raise_empty_user_agent(module, flow);
}

bool is_printable_body_byte(uint8_t byte) {
    return byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte <= 0x7E);
}

// The body bytes that follow a response's header block in this segment.
void check_response_body(quon_module *module, quon_flow *flow, const quon::packet_reader &body) {
    const quon_packet_view &packet = quon::packet_of(module);
    quon_http_metadata &http = flow->http;

    string_view content = view_of(packet.content_line);
    if (content.empty())
        content = view_of(http.response_content_type);
    const bool text_body = (http.flags & quon_http_form_body) || contains(content, "text/") ||
                           contains(content, "/json");
    if (text_body && body.size() >= 4) {
        static constexpr uint8_t gzip_start[4] = {0x1F, 0x8B, 0x08, 0x00};
        bool printable = true;
        for (size_t i = 0; i < 4; i++)
            printable = printable && is_printable_body_byte(body.u8(i));
        if (!printable && !body.matches(0, gzip_start, sizeof gzip_start))
            raise_with_note(module, flow, QUON_HTTP_SUSPICIOUS_CONTENT, 32,
                            "Susp content %02X%02X%02X%02X", body.u8(0), body.u8(1), body.u8(2),
                            body.u8(3));
    }
    if (module->config.compute_entropy && !flow->entropy_settled)
        quon_measure_payload_entropy(flow, body.data(), body.size());
}

// "HTTP/1.1 200 OK": the three digits at offset 9, 0 when they are no
// status from 100 to 509.
uint16_t status_code(const quon::packet_reader &payload) {
    if (payload.size() <= 11)
        return 0;
    uint32_t code = 0;
    for (size_t i = 9; i < 12; i++) {
        const uint8_t digit = payload.u8(i);
        if (digit < '0' || digit > '9')
            break;
        code = code * 10 + (digit - '0');
    }
    return (code >= 100 && code <= 509) ? static_cast<uint16_t>(code) : 0;
}

// "100 Continue", "102 Processing", "103 Early Hints": an interim answer
// that the final response of the same request follows. "101 Switching
// Protocols" is final: nothing of HTTP comes after it.
bool is_interim_response(const quon::packet_reader &payload) {
    const uint16_t code = status_code(payload);
    return code >= 100 && code <= 199 && code != 101;
}

bool response_headers_open(const quon_flow *flow) {
    return (flow->http.flags & quon_http_response_headers_open) != 0;
}

// A header block ends with its empty line. Until a response's block has
// ended, the next segments of its direction are read as header lines; the
// body bytes after the empty line are checked where it is found.
void end_of_response_headers(quon_module *module, quon_flow *flow) {
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    size_t body_start = quon::packet_reader::npos;
    const size_t blank_line = payload.find("\r\n\r\n");
    if (blank_line != quon::packet_reader::npos)
        body_start = blank_line + 4;
    else if (packet.empty_line_seen)
        body_start = size_t{packet.header_end} + 2; // the segment began with the empty line
    if (body_start == quon::packet_reader::npos) {
        flow->http.flags |= quon_http_response_headers_open;
        return;
    }
    flow->http.flags &= static_cast<uint8_t>(~quon_http_response_headers_open);
    check_response_body(module, flow, payload.from(body_start));
}

// More header lines of the response whose block is still open.
void continue_response_headers(quon_module *module, quon_flow *flow) {
    quon_parse_packet_lines(module, flow);
    process_headers(module, flow);
    end_of_response_headers(module, flow);
}

void process_response(quon_module *module, quon_flow *flow) {
    quon_parse_packet_lines(module, flow);
    const quon::packet_reader payload = quon::payload_of(module);
    quon_http_metadata &http = flow->http;

    if (payload.size() > 11) {
        http.response_code = status_code(payload);
        if (http.response_code >= 400) {
            raise_with_note(module, flow, QUON_ERROR_CODE_DETECTED, 48, "HTTP Error Code %u",
                            static_cast<unsigned>(http.response_code));
            const char *slash = http.url ? std::strchr(http.url, '/') : nullptr;
            if (slash) {
                const string_view path(slash);
                if ((http.method == QUON_HTTP_METHOD_POST && path.starts_with("/wp-admin/")) ||
                    (http.method == QUON_HTTP_METHOD_GET &&
                     path.starts_with("/wp-content/uploads/")))
                    raise_with_note(module, flow, QUON_POSSIBLE_EXPLOIT, medium_note,
                                    "Possible Wordpress Exploit [%s]", slash);
            }
        }
    }

    process_headers(module, flow);
    end_of_response_headers(module, flow);

    if (quon_has_risk(flow, QUON_BINARY_APPLICATION_TRANSFER)) {
        if (user_agent_missing(flow)) {
            raise_empty_user_agent(module, flow);
            return;
        }
        if (string_view(http.user_agent).starts_with("Java/") &&
            view_of(http.response_content_type) == "application/java-vm")
            raise_with_note(module, flow, QUON_POSSIBLE_EXPLOIT, short_note, "%s",
                            "Suspicious Log4J");
    }
    if (user_agent_missing(flow))
        raise_empty_user_agent(module, flow);
}

// ---- completion -------------------------------------------------------------

const char *executable_magic(const quon_flow *flow) {
    const quon::packet_reader preview(flow->body_preview, flow->body_preview_length);
    static constexpr uint8_t elf[4] = {0x7F, 'E', 'L', 'F'};
    static constexpr uint8_t mach_o[4] = {0xCF, 0xFA, 0xED, 0xFE};
    static constexpr uint8_t dex[8] = {'d', 'e', 'x', '\n', '0', '3', '5', 0};
    if (preview.size() < 2)
        return nullptr;
    if (preview.starts_with("MZ"))
        return "Found DOS/Windows Exe";
    if (preview.size() == 3 && preview.starts_with("#!/"))
        return "Found Unix Script";
    if (preview.size() >= 4) {
        if (preview.matches(0, elf, 4) || preview.matches(0, mach_o, 4))
            return "Found Linux Exe";
        if (preview.starts_with("#!/"))
            return "Found Unix Script";
        if (preview.size() == 8 && preview.matches(0, dex, 8))
            return "Found Android Exe";
    }
    return nullptr;
}

bool exchange_complete(const quon_module *module, const quon_flow *flow) {
    const bool has_host = flow->host_name != nullptr;
    const bool has_code = flow->http.response_code != 0;
    // A response is read to the end of its header block first.
    const bool answered =
        !response_headers_open(flow) &&
        (module->config.http_process_response ? (has_host && has_code) : (has_host || has_code));
    const bool one_sided =
        flow->packets_by_direction[0] == 0 || flow->packets_by_direction[1] == 0;
    return answered || (exchanges_of(flow) == 2 && one_sided);
}

void check_http_tcp(quon_module *module, quon_flow *flow) {
    if (flow->payload_packets > max_payload_packets) {
        exclude_http(module, flow);
        return;
    }
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    const uint8_t direction = packet.direction;
    uint8_t stage = stage_of(flow);

    if (stage == 1 || stage == 2) {
        if (stage - direction == 1) {
            const size_t target = quon_http_request_offset(payload.data(), payload.size());
            if (target) {
                count_exchange(flow);
                reset_http_metadata(module, flow);
                process_request(module, flow, target);
            } else {
                // The rest of a header block that did not fit one segment.
                quon_parse_packet_lines(module, flow);
                process_headers(module, flow);
            }
        } else if (payload.size() > 6 && payload.starts_with_nocase("HTTP/1.")) {
            // An interim answer leaves the exchange waiting for the final one.
            if (!is_interim_response(payload)) {
                process_response(module, flow);
                if (!response_headers_open(flow))
                    set_stage(flow, stage_waiting);
            }
        } else if (response_headers_open(flow)) {
            continue_response_headers(module, flow);
            if (!response_headers_open(flow))
                set_stage(flow, stage_waiting);
        }
    } else if (stage == 3 || stage == 4) {
        if (stage - direction == 3) {
            if (starts_with_status_line(payload)) {
                if (!is_interim_response(payload)) {
                    count_exchange(flow);
                    reset_http_metadata(module, flow);
                    process_response(module, flow);
                }
            } else if (response_headers_open(flow)) {
                continue_response_headers(module, flow);
            }
        } else {
            reset_http_metadata(module, flow);
            set_stage(flow, stage_waiting);
            stage = stage_waiting;
        }
    }

    if (stage == stage_waiting) {
        const size_t target = quon_http_request_offset(payload.data(), payload.size());
        if (target && flow->app_protocol == 0 && is_sip_request_line(payload)) {
            exclude_http(module, flow);
            return;
        }
        if (target) {
            process_request(module, flow, target);
            set_stage(flow, static_cast<uint8_t>(stage_request_dir0 + direction));
        } else if (!starts_with_status_line(payload)) {
            exclude_http(module, flow);
            return;
        } else {
            // The capture starts with an answer: the request came before it.
            set_http_family(module, flow, QUON_PROTO_HTTP);
            install_extra_dissection(flow);
            if (!is_interim_response(payload))
                process_response(module, flow);
            set_stage(flow, static_cast<uint8_t>(stage_response_first_dir0 + direction));
        }
    }

    if (!exchange_complete(module, flow))
        return;
    if (flow->extra_dissection == quon_search_http_again)
        flow->extra_dissection = nullptr;
    if (const char *found = executable_magic(flow))
        raise_binary_app_risk(module, flow, found);
}

} // namespace

extern "C" {

void quon_search_http_tcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    check_http_tcp(module, flow);
}

int quon_search_http_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const quon_packet_view &packet = quon::packet_of(module);
    if (packet.payload_length == 0 || packet.retransmission)
        return 1;
    check_http_tcp(module, flow);
    if (flow->extra_dissection != quon_search_http_again) {
        // Finished. An upgraded connection may hide another protocol.
        if ((module->config.tls_heuristics & 0x04) && flow->host_name &&
            flow->http.response_code != 0 && (flow->http.flags & quon_http_websocket_upgrade)) {
            quon_start_obfuscated_tls_heuristic(module, flow);
            return 1;
        }
        return 0;
    }
    if (flow->master_protocol == 0) {
        quon_search_json(module, flow);
        if (flow->master_protocol == 0)
            quon_search_msgpack(module, flow);
    }
    return 1;
}

void quon_register_http_dissector(quon_module *module) {
    quon_add_dissector("HTTP", module, quon_search_http_tcp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_HTTP);
}

int quon_http_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    const quon_http_metadata &http = flow->http;
    int failed = quon_serializer_open_block(serializer, "http");
    if (http.url) {
        failed |= quon_serializer_put_str(serializer, "url", http.url);
        failed |= quon_serializer_put_u32(serializer, "code", http.response_code);
        failed |= quon_serializer_put_str(serializer, "content_type",
                                          text_or_empty(http.response_content_type));
        failed |= quon_serializer_put_str(serializer, "user_agent", text_or_empty(http.user_agent));
    }
    const std::pair<const char *, const char *> optional[] = {
        {"request_content_type", http.request_content_type},
        {"detected_os", http.detected_os},
        {"nat_ip", http.nat_ip},
    };
    for (const auto &[key, value] : optional)
        if (value && value[0] != '\0')
            failed |= quon_serializer_put_str(serializer, key, value);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

} // extern "C"
