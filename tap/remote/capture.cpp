// The capture input: frames read from an interface with libpcap.

#include "tap/common/log.h"
#include "tap/common/runtime.h"
#include "tap/remote/batch.h"
#include "tap/remote/hosts.h"
#include "tap/remote/remote.h"
#include "tap/remote/settings.h"

#include <pcap/pcap.h>
#include <unistd.h>

#include <memory>

namespace remote {

namespace {

// Put in front of raw-IP packets so that every record holds an Ethernet
// frame: no addresses, EtherType IPv4 (also for IPv6 packets).
constexpr uint8_t RAW_IP_LINK_HEADER[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00};

// A filter that does not compile or install stops the tap: capturing
// without it would forward what the user meant to leave out, and lose the
// exclusion of the tap's own batches.
bool apply_filter(pcap_t *handle) {
    bpf_program program{};
    if (pcap_compile(handle, &program, settings.filter.c_str(), 1, 0xFFFFFF00) < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Invalid BPF filter syntax: '%s'", pcap_geterr(handle));
        return false;
    }
    const bool installed = pcap_setfilter(handle, &program) == 0;
    if (installed)
        TAP_LOG(LOG_LEVEL_NORMAL, "Set BPF filter to '%s'", settings.filter.c_str());
    else
        TAP_LOG(LOG_LEVEL_ERROR, "BPF filter error: '%s'", pcap_geterr(handle));
    pcap_freecode(&program);
    return installed;
}

// Opens the interface and sets it up; nullptr after the message when that
// fails.
pcap_t *open_capture() {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t *handle = pcap_open_live(settings.interface_name.c_str(), settings.snapshot_length, 1,
                                    1000, error);
    if (handle == nullptr) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to open interface %s: %s",
                settings.interface_name.c_str(), error);
        return nullptr;
    }
    // A record carries no link type: the collector takes every frame for
    // Ethernet, so only Ethernet and raw IP (which gets an Ethernet header)
    // can be forwarded. "any" and other cooked or radio captures cannot.
    const int datalink = pcap_datalink(handle);
    if (datalink != DLT_EN10MB && datalink != DLT_RAW) {
        const char *name = pcap_datalink_val_to_name(datalink);
        TAP_LOG(LOG_LEVEL_ERROR,
                "Unable to capture on %s: link type %s is neither Ethernet nor raw IP",
                settings.interface_name.c_str(), name != nullptr ? name : "unknown");
        pcap_close(handle);
        return nullptr;
    }
    TAP_LOG(LOG_LEVEL_NORMAL, "Capturing traffic from %s", settings.interface_name.c_str());
    if (pcap_setdirection(handle, PCAP_D_INOUT) < 0)
        TAP_LOG(LOG_LEVEL_ERROR, "pcap_setdirection error: %s", pcap_geterr(handle));
    if (!apply_filter(handle)) {
        pcap_close(handle);
        return nullptr;
    }
    return handle;
}

} // namespace

int run_capture_loop() {
    if (getgid() != 0 && getuid() != 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Please start this tool as superuser");
        return -1;
    }
    if (settings.collector_socket < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Socket error");
        return -1;
    }
    pcap_t *handle = open_capture();
    if (handle == nullptr)
        return -1;
    if (!prepare_pid_file()) {
        pcap_close(handle);
        return -1;
    }
    capture_handle = handle;
    const int datalink = pcap_datalink(handle);
    const bool raw_ip = datalink == DLT_RAW;

    switch_user_and_daemonize(settings.daemon_mode);
    start_running();

    const std::unique_ptr<batch_sender> sender = make_batch_sender();
    auto batch = std::make_unique<batch_buffer>();
    batch_reset(batch.get());

    const int fd = pcap_fileno(handle);
    bool warned = false;
    bool capture_failed = false;
    while (!stop_requested) {
        const int ready = wait_for_input(fd, *batch);
        if (ready == 0) {
            batch_send_if_pending(batch.get(), sender.get());
            continue;
        }

        pcap_pkthdr *header = nullptr;
        const u_char *bytes = nullptr;
        const int result = pcap_next_ex(handle, &header, &bytes);
        if (result != 1) {
            // 0: the read time-out; PCAP_ERROR_BREAK: the shutdown handler.
            // Anything else is an error of the capture itself, such as the
            // interface going away: retrying would spin on it forever.
            if (result != 0 && result != PCAP_ERROR_BREAK) {
                TAP_LOG(LOG_LEVEL_ERROR, "%s", pcap_geterr(handle));
                capture_failed = true;
                break;
            }
            batch_send_if_due(batch.get(), sender.get(), monotonic_usec());
            continue;
        }
        TAP_LOG(LOG_LEVEL_DEBUG, "Captured packet with len = %u", header->len);

        if (!hosts_table_loaded() || hosts_filter_pass(bytes, header->caplen, datalink)) {
            const std::span<const uint8_t> link = raw_ip
                                                      ? std::span<const uint8_t>(RAW_IP_LINK_HEADER)
                                                      : std::span<const uint8_t>();
            const batch_frame frame{static_cast<uint32_t>(header->ts.tv_sec),
                                    static_cast<uint32_t>(header->ts.tv_usec),
                                    static_cast<uint32_t>(header->len + link.size()),
                                    link,
                                    {bytes, header->caplen}};
            // Frames cut by the snapshot length, or merged by the network
            // card beyond it, travel with what was captured.
            if (batch_carried_length(frame) != frame.original_length && !warned) {
                TAP_LOG(LOG_LEVEL_WARNING, "Frame bigger than max (%u > %u)",
                        static_cast<unsigned>(batch_carried_length(frame)), frame.original_length);
                TAP_LOG(LOG_LEVEL_WARNING, "Please disable LRO/GRO on your NIC (ethtool -K <NIC> "
                                           "gro off gso off tso off)");
                warned = true;
            }
            batch_append(batch.get(), sender.get(), frame);
        }
        batch_send_if_due(batch.get(), sender.get(), monotonic_usec());
    }
    // Records already captured still go out, at a stop as after a failure.
    batch_send_if_pending(batch.get(), sender.get());

    pcap_stat stats{};
    if (pcap_stats(handle, &stats) == 0)
        TAP_LOG(LOG_LEVEL_NORMAL, "Packet stats [%u packets sent][%u capture drops]",
                sender->datagrams_sent, stats.ps_drop);
    capture_handle = nullptr;
    pcap_close(handle);
    return capture_failed ? -1 : 0;
}

} // namespace remote
