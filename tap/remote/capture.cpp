// The capture input: frames read from an interface with libpcap.

#include "tap/common/log.h"
#include "tap/common/runtime.h"
#include "tap/remote/batch.h"
#include "tap/remote/hosts.h"
#include "tap/remote/remote.h"
#include "tap/remote/settings.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace remote {

namespace {

// Put in front of raw-IP packets so that every record holds an Ethernet
// frame: no addresses, EtherType IPv4 (also for IPv6 packets).
constexpr uint8_t RAW_IP_LINK_HEADER[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00};

// libpcap's read timeout: frames wait in the kernel's capture buffer at most
// this long before the loop sees them, so that a frame waits about a second
// in all (this plus the batch's quiet interval).
constexpr int CAPTURE_READ_TIMEOUT_MS = 100;
// Frames taken from libpcap per wake at most, so that a flood cannot keep
// the loop from its stop flag and its due batch.
constexpr int CAPTURE_DISPATCH_MAX = 512;

// What the frame handler works with.
struct capture_state {
    batch_buffer *batch;
    batch_sender *sender;
    int datalink;
    bool raw_ip;
    bool warned;
};

void on_frame(u_char *user, const pcap_pkthdr *header, const u_char *bytes) {
    auto *state = reinterpret_cast<capture_state *>(user);
    TAP_LOG(LOG_LEVEL_TRACE, "Captured packet with len = %u", header->len);
    if (hosts_table_loaded() && !hosts_filter_pass(bytes, header->caplen, state->datalink))
        return;
    const std::span<const uint8_t> link =
        state->raw_ip ? std::span<const uint8_t>(RAW_IP_LINK_HEADER) : std::span<const uint8_t>();
    const batch_frame frame{static_cast<uint32_t>(header->ts.tv_sec),
                            static_cast<uint32_t>(header->ts.tv_usec),
                            static_cast<uint32_t>(header->len + link.size()),
                            link,
                            {bytes, header->caplen}};
    // Frames cut by the snapshot length, or merged by the network card
    // beyond it, travel with what was captured.
    if (batch_carried_length(frame) != frame.original_length && !state->warned) {
        TAP_LOG(LOG_LEVEL_WARNING, "Frame bigger than max (%u > %u)",
                static_cast<unsigned>(batch_carried_length(frame)), frame.original_length);
        TAP_LOG(LOG_LEVEL_WARNING, "Please disable LRO/GRO on your NIC (ethtool -K <NIC> "
                                   "gro off gso off tso off)");
        state->warned = true;
    }
    batch_append(state->batch, state->sender, frame);
}

// At a stop: the frames libpcap has not handed over yet (the kernel passes
// them on within the read timeout) still go into the batch. Status as
// pcap_dispatch's when it fails, else 0.
int drain_capture(pcap_t *handle, capture_state *state) {
    const int fd = pcap_fileno(handle);
    const int64_t deadline = monotonic_usec() + 2 * CAPTURE_READ_TIMEOUT_MS * 1000 + 50000;
    for (;;) {
        const int got = pcap_dispatch(handle, -1, on_frame, reinterpret_cast<u_char *>(state));
        if (got < 0 && got != PCAP_ERROR_BREAK)
            return got;
        const int64_t left = deadline - monotonic_usec();
        if (left <= 0)
            return 0;
        pollfd waiting{fd, POLLIN, 0};
        poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left / 1000 + 1, 20)));
    }
}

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
                                    CAPTURE_READ_TIMEOUT_MS, error);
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
    // The loop waits with select; libpcap only hands over what is there.
    if (pcap_setnonblock(handle, 1, error) < 0)
        TAP_LOG(LOG_LEVEL_WARNING, "pcap_setnonblock error: %s", error);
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
    capture_state state{batch.get(), sender.get(), datalink, raw_ip, false};
    auto *user = reinterpret_cast<u_char *>(&state);

    const int fd = pcap_fileno(handle);
    bool capture_failed = false;
    while (!stop_requested) {
        const int ready = wait_for_input(fd, *batch);
        if (ready == 0) {
            batch_send_if_pending(batch.get(), sender.get());
            continue;
        }
        // 0: nothing there (the handle does not block); PCAP_ERROR_BREAK: the
        // shutdown handler. Anything else is an error of the capture itself,
        // such as the interface going away: retrying would spin on it
        // forever.
        const int result = pcap_dispatch(handle, CAPTURE_DISPATCH_MAX, on_frame, user);
        if (result < 0 && result != PCAP_ERROR_BREAK) {
            TAP_LOG(LOG_LEVEL_ERROR, "%s", pcap_geterr(handle));
            capture_failed = true;
            break;
        }
        batch_send_if_due(batch.get(), sender.get(), monotonic_usec());
        // The batches finished in this wake leave with one call.
        send_queued_batches(sender.get());
    }
    if (!capture_failed && drain_capture(handle, &state) < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "%s", pcap_geterr(handle));
        capture_failed = true;
    }
    // Records already captured still go out, at a stop as after a failure.
    batch_send_if_pending(batch.get(), sender.get());
    report_send_failures(&sender->errors, true);

    pcap_stat stats{};
    if (pcap_stats(handle, &stats) == 0)
        TAP_LOG(LOG_LEVEL_NORMAL, "Packet stats [%u packets sent][%u capture drops]",
                sender->datagrams_sent, stats.ps_drop);
    capture_handle = nullptr;
    pcap_close(handle);
    return capture_failed ? -1 : 0;
}

} // namespace remote
