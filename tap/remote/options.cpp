#include "tap/remote/options.h"

#include "tap/common/log.h"
#include "tap/common/options.h"
#include "tap/common/runtime.h"
#include "tap/remote/hosts.h"
#include "tap/remote/remote.h"
#include "tap/remote/settings.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace remote {

namespace {

// Exactly these entries, in this order: the snapshot length has no long form.
const struct option long_options[] = {
    {"collector", required_argument, nullptr, 'c'},
    {"filter", required_argument, nullptr, 'f'},
    {"key", required_argument, nullptr, 'k'},
    {"disable-encryption", no_argument, nullptr, 'K'},
    {"interface", required_argument, nullptr, 'i'},
    {"pid-file", required_argument, nullptr, 'g'},
    {"daemon-mode", no_argument, nullptr, 'G'},
    {"help", no_argument, nullptr, 'h'},
    {"hosts", required_argument, nullptr, 'H'},
    {"tap-id", required_argument, nullptr, 'n'},
    {"tzsp", required_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

const option_spec remote_options{"c:f:H:hi:g:Gn:k:Ks:t:vV", long_options, "k", apply_option};

// Decimal with strtol's leniency: leading blanks and a sign, stops at the
// first non-digit, 0 for an unreadable text.
long decimal(const char *text) { return std::strtol(text, nullptr, 10); }

} // namespace

void apply_option(int letter, char *value) {
    switch (letter) {
    case 'c':
        settings.collector_text = value;
        break;
    case 'f':
        settings.filter = value;
        break;
    case 'k':
        if (!replace_cipher_key(&settings.cipher, value)) {
            TAP_LOG(LOG_LEVEL_ERROR, "Unable to initialize encryption");
            print_usage(1);
        }
        break;
    case 'K':
        settings.no_encryption = true;
        TAP_LOG(LOG_LEVEL_WARNING, "Data will not be encrypted (-K specified)");
        break;
    case 'i':
        if (settings.tzsp_port != 0) {
            TAP_LOG(LOG_LEVEL_ERROR, "Ignored -i as -t has already been specified");
            break;
        }
        settings.interface_name = value;
        break;
    case 'g':
        settings.pid_file = value;
        break;
    case 'G':
        settings.daemon_mode = true;
        break;
    case 'h':
        print_usage(0);
    case 'H':
        // The restriction asked for cannot be dropped silently.
        if (load_hosts_file(value) == 0)
            settings.option_refused = true;
        break;
    case 'n':
        // The tap id is read and not kept: nothing carries it yet.
        (void)decimal(value);
        break;
    case 't':
        if (!settings.interface_name.empty()) {
            TAP_LOG(LOG_LEVEL_ERROR, "Ignored -t as -i has already been specified");
            break;
        }
        if (!read_port_option('t', value, &settings.tzsp_port))
            settings.option_refused = true;
        break;
    case 'v':
        raise_verbosity();
        break;
    case 'V':
        print_version();
    case 's':
        settings.snapshot_length = static_cast<int>(decimal(value));
        break;
    default:
        TAP_LOG(LOG_LEVEL_ERROR, "Bad option %c", letter);
        break;
    }
}

int setup_collector() {
    const std::string &given = settings.collector_text;
    // "::1:1234" or "[::1]:1234": more than one colon, or a bracket.
    if (given.find('[') != std::string::npos || given.find(':') != given.rfind(':')) {
        TAP_LOG(LOG_LEVEL_ERROR,
                "Invalid -c format specified: %s is not an IPv4 address and "
                "port (the collector address and the VXLAN receiver are IPv4 "
                "only)",
                given.c_str());
        return -1;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%s", given.c_str());
    char *save = nullptr;
    const char *host = strtok_r(text, ":", &save);
    const char *port = host != nullptr ? strtok_r(nullptr, ":", &save) : nullptr;

    if (host != nullptr && port == nullptr) {
        TAP_LOG(LOG_LEVEL_ERROR, "Invalid -c format specified: missing port");
        return -1;
    }
    uint16_t port_number = 0;
    if (port != nullptr && !read_port_option('c', port, &port_number))
        return -1;
    // Only a full dotted quad is a collector: no name resolution, no short
    // forms such as "10.1", and never the broadcast address that a bad text
    // would turn into.
    in_addr parsed{};
    const bool valid =
        host != nullptr && inet_pton(AF_INET, host, &parsed) == 1 && parsed.s_addr != INADDR_NONE;
    const in_addr_t address = parsed.s_addr;
    if (!valid) {
        TAP_LOG(LOG_LEVEL_ERROR, "Invalid -c format specified: bad collector address");
        return -1;
    }

    if (!settings.interface_name.empty()) {
        // The tap must never capture its own batches, or it would send them
        // again, and again. A batch larger than the path's MTU leaves in IP
        // fragments, and only the first one carries the port: the later ones
        // are excluded by their fragment offset. A filter of the user's own
        // comes in front of the exclusion, never instead of it.
        char exclusion[96];
        std::snprintf(exclusion, sizeof(exclusion),
                      "not (host %s and (port %u or ip[6:2] & 0x1fff != 0))", host, port_number);
        TAP_LOG(LOG_LEVEL_NORMAL, "Adding BPF filter '%s' to avoid capturing Zolt traffic",
                exclusion);
        settings.filter = settings.filter.empty() ? std::string(exclusion)
                                                  : "(" + settings.filter + ") and " + exclusion;
    }

    settings.collector_address = {};
    settings.collector_address.sin_family = AF_INET;
    settings.collector_address.sin_addr.s_addr = address;
    settings.collector_address.sin_port = htons(port_number);
    settings.collector_address_set = true;

    settings.collector_socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (settings.collector_socket < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to create socket %d/%s", errno, strerror(errno));
        return -1;
    }
    grow_socket_buffer(settings.collector_socket, SO_SNDBUF);
    // Connected, the socket sends batches without a route lookup each, and
    // learns of the collector's port being closed (see send_messages).
    settings.collector_connected =
        connect(settings.collector_socket,
                reinterpret_cast<const sockaddr *>(&settings.collector_address),
                sizeof(settings.collector_address)) == 0;
    if (!settings.collector_connected)
        TAP_LOG(LOG_LEVEL_DEBUG, "Unable to connect the collector socket [%s]", strerror(errno));
    return 0;
}

int parse_command_line(int argc, char **argv) {
    settings.collector_socket = -1;
    switch (read_options(argc, argv, remote_options)) {
    case options_read::done:
        break;
    case options_read::rejected:
        print_usage(1);
    case options_read::unreadable_file:
        return -1;
    }
    // The value's own error is the message: no usage, no "Missing ...".
    if (settings.option_refused)
        return -1;

    if (settings.cipher == nullptr && !settings.no_encryption) {
        TAP_LOG(LOG_LEVEL_ERROR, "Missing encryption key -k");
        print_usage(1);
    }
    if (settings.interface_name.empty() && settings.tzsp_port == 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Missing interface -i or -t");
        print_usage(1);
    }
    if (settings.collector_text.empty()) {
        TAP_LOG(LOG_LEVEL_ERROR, "Missing collector -c");
        print_usage(1);
    }
    return setup_collector();
}

void print_usage(int exit_status) {
    static const char *const lines[] = {
        "",
        nullptr, // title and version
        "",
        "Usage:",
        "zolt_remote <config filename>",
        "or",
        "zolt_remote -i <interface>|-t <TZSP port> -c <zolt_collector ip>:<zolt_collector port>",
        "    -k <key>|-K [-f <BPF filter>] [-s <len>] [-H <hosts>]",
        "    [-h] [-v] [-V]",
        "",
        "Options:",
        "   [--interface|-i] <interface>      | Interface name from which packets are captured",
        "   [--tzsp|-t] <port>                | TZSP collection port",
        "   [--collector|-c] <address>:<port> | Zolt collector IP:port",
        "   [--key|-k] <key>                  | Encryption key",
        "   [--disable-encryption|-K]         | Disable data encryption (faster but unsafe)",
        "   [--tap-id|-n] <num>               | Tap id used by the zolt_collector",
        "                                     | to identify the remote tap",
        "   [--filter|-f] <BPF>               | Capture filter",
        "   [-s] <len>                        | Max packet capture lenght",
        "   [--hosts|-H]                      | File containing IPv4 addresses to forward traffic",
        "                                     | to the collector. One IPv4 per line",
        "   [--help|-h]                       | Print the help",
        "   [--verbose|-v]                    | Verbose",
        "   [--version|-V]                    | Print version information",
        "",
        "Example:",
        "- zolt_remote -i eth0 -c 127.0.0.1:1234 -k fjord",
        "- zolt_remote -t 37008 -c 127.0.0.1:1234 -k fjord",
        "",
    };
    for (const char *line : lines) {
        if (line == nullptr)
            TAP_LOG(LOG_LEVEL_NORMAL, "%s %s", TITLE, VERSION);
        else
            TAP_LOG(LOG_LEVEL_NORMAL, "%s", line);
    }
    shutdown_remote(false);
    exit(exit_status);
}

void print_version() {
    std::printf("\nWelcome to %s v.%s\n\nVersion:       %s\n", TITLE, VERSION, VERSION);
    std::fflush(stdout);
    exit(0);
}

} // namespace remote
