#include "tap/collector/options.h"

#include "tap/collector/collector.h"
#include "tap/common/log.h"
#include "tap/common/options.h"
#include "tap/common/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace collector {

collector_settings settings;

namespace {

// -K and -o have no long form.
const struct option long_options[] = {
    {"interface", required_argument, nullptr, 'i'},
    {"egress", required_argument, nullptr, 'e'},
    {"pid-file", required_argument, nullptr, 'g'},
    {"daemon-mode", no_argument, nullptr, 'G'},
    {"port", required_argument, nullptr, 'p'},
    {"key", required_argument, nullptr, 'k'},
    {"help", no_argument, nullptr, 'h'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

const option_spec collector_options = {"p:k:Khi:e:g:Go:vV", long_options, "k", apply_option};

} // namespace

void reset_settings() {
    cipher_key_free(settings.cipher);
    settings = collector_settings{};
}

void apply_option(int letter, char *value) {
    switch (letter) {
    case 'i':
        settings.tap_device = value;
        break;
    case 'e':
        settings.egress = value;
        break;
    case 'g':
        settings.pid_file = value;
        break;
    case 'G':
        settings.daemon_mode = true;
        break;
    case 'p': {
        uint16_t port = 0;
        if (read_port_option('p', value, &port))
            settings.port = port;
        else
            settings.option_refused = true;
        break;
    }
    case 'k':
        if (!replace_cipher_key(&settings.cipher, value)) {
            TAP_LOG(LOG_LEVEL_ERROR, "Unable to initialize encryption");
            print_usage(1);
        }
        break;
    case 'h':
        print_usage(0);
    case 'v':
        raise_verbosity();
        break;
    case 'V':
        print_version();
    case 'K':
        settings.no_encryption = true;
        TAP_LOG(LOG_LEVEL_WARNING, "Data will not be encrypted (-K specified)");
        break;
    case 'o':
        settings.vxlan_receiver = value;
        break;
    default:
        TAP_LOG(LOG_LEVEL_ERROR, "Bad option %c", letter);
        break;
    }
}

int parse_command_line(int argc, char **argv) {
    switch (read_options(argc, argv, collector_options)) {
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
    if (settings.port == -1) {
        TAP_LOG(LOG_LEVEL_ERROR, "Missing collector port -p");
        print_usage(1);
    }
    return 0;
}

void print_usage(int exit_status) {
    static const char *const lines[] = {
        "",
        "Zolt collector 1.3.261015",
        "",
        "Usage:",
        "zolt_collector <config filename>",
        "or",
        "zolt_collector -p <port> -k <key>|-K [-i <interface>] [-o <ip>] [-h] [-V]",
        "",
        "Options:",
        "[--interface|-i] <interface>      | Virtual interface where received packets are injected",
        "[--egress|-e] <interface>         | Host interface on which received packets are injected",
        "[--port|-p] <port>                | Local (tap) collector port",
        "[-o] <ip>                         | VXLAN traffic receiver (e.g. OpenSwitch)",
        "[--key|-k] <key>                  | Encryption key",
        "[-K]                              | Disable data encryption (faster but unsafe)",
        "[--help|-h]                       | Print the help",
        "[--version|-V]                    | Print version information",
        "",
        "Example:",
        "- zolt_collector -p 1234 -k fjord -i zolt0",
        "",
    };
    for (const char *line : lines)
        TAP_LOG(LOG_LEVEL_NORMAL, "%s", line);
    shutdown_collector();
    std::exit(exit_status);
}

void print_version() {
    std::printf("\nWelcome to Zolt Collector v.%s\n\nVersion:       %s\n", COLLECTOR_VERSION,
                COLLECTOR_VERSION);
    std::exit(0);
}

} // namespace collector
