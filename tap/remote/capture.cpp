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

constexpr int DATALINK_RAW_IP = 12;

// Put in front of raw-IP packets so that every record holds an Ethernet
// frame: no addresses, EtherType IPv4 (also for IPv6 packets).
constexpr uint8_t RAW_IP_LINK_HEADER[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00};

void apply_filter(pcap_t *handle) {
    if (settings.filter.empty())
        return;
    bpf_program program{};
    if (pcap_compile(handle, &program, settings.filter.c_str(), 1, 0xFFFFFF00) < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Invalid BPF filter syntax: '%s'", pcap_geterr(handle));
        return;
    }
    if (pcap_setfilter(handle, &program) < 0)
        TAP_LOG(LOG_LEVEL_ERROR, "BPF filter error: '%s'", pcap_geterr(handle));
    else
        TAP_LOG(LOG_LEVEL_NORMAL, "Set BPF filter to '%s'", settings.filter.c_str());
    pcap_freecode(&program);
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

    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t *handle = pcap_open_live(settings.interface_name.c_str(), settings.snapshot_length, 1,
                                    1000, error);
    if (handle == nullptr) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to open interface %s: %s",
                settings.interface_name.c_str(), error);
        return -1;
    }
    capture_handle = handle;
    TAP_LOG(LOG_LEVEL_NORMAL, "Capturing traffic from %s", settings.interface_name.c_str());

    const int datalink = pcap_datalink(handle);
    const bool raw_ip = datalink == DATALINK_RAW_IP;
    if (pcap_setdirection(handle, PCAP_D_INOUT) < 0)
        TAP_LOG(LOG_LEVEL_ERROR, "pcap_setdirection error: %s", pcap_geterr(handle));
    apply_filter(handle);

    switch_user_and_daemonize(settings.daemon_mode);
    start_running();

    const std::unique_ptr<batch_sender> sender = make_batch_sender();
    auto batch = std::make_unique<batch_buffer>();
    batch_reset(batch.get());

    const int fd = pcap_fileno(handle);
    bool warned = false;
    while (!stop_requested) {
        const int ready = wait_for_input(fd);
        if (ready == 0) {
            batch_send_if_pending(batch.get(), sender.get());
            continue;
        }

        pcap_pkthdr *header = nullptr;
        const u_char *bytes = nullptr;
        if (pcap_next_ex(handle, &header, &bytes) != 1)
            continue;
        TAP_LOG(LOG_LEVEL_DEBUG, "Captured packet with len = %u", header->len);

        if (hosts_table_loaded() && !hosts_filter_pass(bytes, header->caplen, datalink))
            continue;

        const std::span<const uint8_t> link =
            raw_ip ? std::span<const uint8_t>(RAW_IP_LINK_HEADER) : std::span<const uint8_t>();
        const batch_frame frame{static_cast<uint32_t>(header->ts.tv_sec),
                                static_cast<uint32_t>(header->ts.tv_usec),
                                static_cast<uint32_t>(header->len + link.size()),
                                link,
                                {bytes, header->caplen}};
        // Frames cut by the snapshot length, or merged by the network card
        // beyond it, travel with what was captured.
        if (batch_carried_length(frame) != frame.original_length && !warned) {
            TAP_LOG(LOG_LEVEL_WARNING, "Frame bigger than max (%u > %u)",
                    static_cast<unsigned>(batch_carried_length(frame)), frame.original_length);
            TAP_LOG(LOG_LEVEL_WARNING,
                    "Please disable LRO/GRO on your NIC (ethtool -K <NIC> gro off gso off tso off)");
            warned = true;
        }
        batch_append(batch.get(), sender.get(), frame);
    }

    pcap_stat stats{};
    if (pcap_stats(handle, &stats) == 0)
        TAP_LOG(LOG_LEVEL_NORMAL, "Packet stats [%u packets sent][%u capture drops]",
                sender->datagrams_sent, stats.ps_drop);
    capture_handle = nullptr;
    pcap_close(handle);
    return 0;
}

} // namespace remote
