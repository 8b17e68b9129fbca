#pragma once

// zolt_remote's process-wide settings and state, owned by the program for its
// whole run.

#include "tap/common/cipher.h"

#include <netinet/in.h>
#include <pcap/pcap.h>

#include <csignal>
#include <cstdint>
#include <string>

namespace remote {

inline constexpr const char *TITLE = "Zolt remote/virtual tap";
inline constexpr const char *VERSION = "1.3.261015";
inline constexpr int DEFAULT_SNAPSHOT_LENGTH = 65536;

struct remote_settings {
    std::string collector_text; // -c
    std::string filter;         // -f
    std::string pid_file;       // -g
    std::string interface_name; // -i
    uint16_t tzsp_port = 0;     // -t, 0 = not given
    int snapshot_length = DEFAULT_SNAPSHOT_LENGTH;
    bool daemon_mode = false;   // -G
    bool no_encryption = false; // -K
    bool option_refused = false; // a value was refused (its error is logged)
    cipher_context *cipher = nullptr;

    sockaddr_in collector_address{};
    bool collector_address_set = false;
    int collector_socket = -1;
    bool collector_connected = false;
};

extern remote_settings settings;

// Set by the shutdown function; both loops test it after every wait.
extern volatile sig_atomic_t stop_requested;
// The open capture handle, so that the shutdown handler can break its loop.
extern pcap_t *volatile capture_handle;

} // namespace remote
