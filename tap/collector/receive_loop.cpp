#include "tap/collector/receive_loop.h"

#include "tap/collector/collector.h"
#include "tap/collector/options.h"
#include "tap/common/log.h"
#include "tap/common/runtime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace collector {

namespace {

std::atomic<int> receiving_socket{-1};
static_assert(std::atomic<int>::is_always_lock_free);

remote_tap_table process_remote_taps;

// Datagrams taken from the socket with one call.
constexpr size_t RECEIVE_BATCH = 16;

// The loop's buffers: the context plus the datagrams as received.
struct loop_buffers {
    receive_context context;
    uint8_t received[RECEIVE_BATCH][BATCH_DATAGRAM_MAX];
};

void add_vxlan_message(receive_context *context, const uint8_t *frame, uint16_t length) {
    frame_outputs &outputs = context->outputs;
    const unsigned index = context->vxlan_count++;
    iovec *parts = context->vxlan_parts[index];
    parts[0] = {const_cast<uint8_t *>(VXLAN_HEADER), VXLAN_HEADER_SIZE};
    parts[1] = {const_cast<uint8_t *>(frame), length};
    mmsghdr &message = context->vxlan_messages[index];
    message = {};
    if (!outputs.vxlan_connected) {
        message.msg_hdr.msg_name = &outputs.vxlan_destination;
        message.msg_hdr.msg_namelen = sizeof(outputs.vxlan_destination);
    }
    message.msg_hdr.msg_iov = parts;
    message.msg_hdr.msg_iovlen = 2;
}

void add_egress_message(receive_context *context, const uint8_t *frame, uint16_t length) {
    const unsigned index = context->egress_count++;
    context->egress_parts[index] = {const_cast<uint8_t *>(frame), length};
    mmsghdr &message = context->egress_messages[index];
    message = {};
    message.msg_hdr.msg_iov = &context->egress_parts[index];
    message.msg_hdr.msg_iovlen = 1;
}

// False when the TAP device refuses frames altogether (EIO): the rest of the
// datagram is then dropped.
bool forward_to_tap(frame_outputs &outputs, const uint8_t *frame, uint16_t length) {
    const ssize_t written = write(outputs.tap_fd, frame, length);
    if (written > 0) {
        TAP_LOG(LOG_LEVEL_TRACE, "Sent %d bytes on %s", static_cast<int>(written),
                outputs.tap_name);
        return true;
    }
    const int error = errno;
    TAP_LOG(LOG_LEVEL_WARNING, "Unable to send %d bytes %d/%s", length, error, strerror(error));
    if (error != EIO)
        return true;
    TAP_LOG(LOG_LEVEL_ERROR, "Please make sure you executed:");
    TAP_LOG(LOG_LEVEL_ERROR, "sudo ip tuntap add dev %s mode tap", outputs.tap_name);
    TAP_LOG(LOG_LEVEL_ERROR, "sudo ifconfig %s up", outputs.tap_name);
    return false;
}

// Walks the records of a checked datagram, never past its length. Each
// frame goes to the TAP device at once; its VXLAN and egress copies are
// gathered and leave together (in order, each output after the other)
// once the walk ends, or with the next flush_outputs() when held.
void forward_records(receive_context *context, const uint8_t *datagram, size_t length) {
    frame_outputs &outputs = context->outputs;
    const unsigned count = datagram[BATCH_COUNT_OFFSET];
    if (context->vxlan_count + count > OUTPUT_QUEUE_MAX ||
        context->egress_count + count > OUTPUT_QUEUE_MAX)
        flush_outputs(context);
    size_t offset = BATCH_HEADER_SIZE;
    for (unsigned i = 0; i < count; ++i) {
        if (offset + RECORD_HEADER_SIZE > length)
            break;
        packet_record_header header;
        std::memcpy(&header, datagram + offset, RECORD_HEADER_SIZE);
        header_from_wire(&header);
        TAP_LOG(LOG_LEVEL_TRACE, "Received %d bytes packet [pkt %u/%u]", header.captured_length, i,
                count);

        const size_t frame_offset = offset + RECORD_HEADER_SIZE;
        if (frame_offset + header.captured_length > length)
            break;
        const uint8_t *frame = datagram + frame_offset;

        if (outputs.vxlan_socket >= 0)
            add_vxlan_message(context, frame, header.captured_length);
        // A frame of 0 or 1 bytes is no frame a link would take.
        if (header.captured_length > 1) {
            if (outputs.egress != nullptr)
                add_egress_message(context, frame, header.captured_length);
            if (outputs.tap_fd >= 0 && !forward_to_tap(outputs, frame, header.captured_length))
                break;
        }
        offset = frame_offset + header.captured_length;
    }
    if (!context->hold_output)
        flush_outputs(context);
}

// Why a (decrypted) datagram is no batch, or nullptr when its header is
// good. The reason text is written into `text`.
const char *header_problem(const uint8_t *datagram, size_t length, char *text, size_t size) {
    if (length < BATCH_HEADER_SIZE)
        std::snprintf(text, size, "%zu bytes, shorter than a batch header", length);
    else if (std::memcmp(datagram + 1, BATCH_MAGIC, sizeof(BATCH_MAGIC)) != 0)
        std::snprintf(text, size, "no batch magic"); // the usual sign of a wrong key
    else if (datagram[0] > BATCH_VERSION)
        std::snprintf(text, size, "unknown version %u", datagram[0]);
    else
        return nullptr;
    return text;
}

uint64_t sender_key(const sockaddr_in &sender) {
    return static_cast<uint64_t>(ntohs(sender.sin_port)) << 32 | ntohl(sender.sin_addr.s_addr);
}

// A wrong key or a -K on one side only makes every datagram fail the header
// check; without a word in the log that looks like a dead link. Each
// discarded datagram shows with -v, and the first of each sender always.
void report_discarded(discard_hints &hinted, const sockaddr_in &sender, const char *problem) {
    char address[16];
    const char *address_text =
        ipv4_to_text(ntohl(sender.sin_addr.s_addr), address, sizeof(address));
    const unsigned port = ntohs(sender.sin_port);
    TAP_LOG(LOG_LEVEL_DEBUG, "Discarded datagram from %s:%u: %s", address_text, port, problem);

    report_unhinted_discards(hinted, false);
    ++hinted.discarded_in_interval;
    const uint64_t key = sender_key(sender);
    for (const uint64_t known : hinted.senders)
        if (known == key)
            return;
    hinted.senders[hinted.next] = key;
    hinted.next = (hinted.next + 1) % DISCARD_HINT_SLOTS;
    if (hinted.hints_in_interval >= DISCARD_HINTS_PER_INTERVAL) {
        ++hinted.unhinted_senders;
        return;
    }
    ++hinted.hints_in_interval;
    TAP_LOG(LOG_LEVEL_WARNING, "Discarding datagrams from %s:%u (%s): wrong key or -K mismatch?",
            address_text, port, problem);
}

} // namespace

void report_unhinted_discards(discard_hints &hinted, bool final) {
    const int64_t now = monotonic_usec();
    if (hinted.interval_start_usec == 0)
        hinted.interval_start_usec = now;
    if (!final && now - hinted.interval_start_usec < DISCARD_REPORT_INTERVAL_USEC)
        return;
    if (hinted.unhinted_senders != 0)
        TAP_LOG(LOG_LEVEL_WARNING,
                "Discarded %u datagrams in the last %d s; %u more senders than the %u named: "
                "wrong key or -K mismatch?",
                hinted.discarded_in_interval,
                static_cast<int>((now - hinted.interval_start_usec + 500000) / 1000000),
                hinted.unhinted_senders, DISCARD_HINTS_PER_INTERVAL);
    hinted.interval_start_usec = now;
    hinted.hints_in_interval = 0;
    hinted.unhinted_senders = 0;
    hinted.discarded_in_interval = 0;
}

namespace {

// Sets the TAP device's link up with the interface-flags request, as the
// ip tool would; false with errno set when that fails.
bool bring_link_up(const char *device) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct ifreq request {};
    std::memcpy(request.ifr_name, device, strnlen(device, IFNAMSIZ - 1));
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    const int error = errno;
    close(fd);
    errno = error;
    return up;
}

// -2 when the driver cannot be opened, -3 when the device cannot be attached.
int attach_tap_device(frame_outputs &outputs, const std::string &name) {
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to open tun/tap: %s[%d]. Is the tun kernel module loaded?\n",
                strerror(errno), errno);
        return -2;
    }
    struct ifreq request {};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        const int error = errno;
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to open %s: %s[%d]. Is the tun kernel module loaded?\n",
                name.c_str(), strerror(error), error);
        close(fd);
        return -3;
    }
    // The name the kernel gave the device (the option's first 15 characters).
    std::memcpy(outputs.tap_name, request.ifr_name, IFNAMSIZ);
    outputs.tap_name[IFNAMSIZ - 1] = '\0';
    outputs.tap_fd = fd;

    if (!bring_link_up(outputs.tap_name))
        TAP_LOG(LOG_LEVEL_WARNING, "Unable to set %s up [%s]", outputs.tap_name, strerror(errno));
    return 0;
}

void open_vxlan_output(frame_outputs &outputs, const std::string &receiver) {
    // A full dotted quad only (no short forms such as "10.1"), and never the
    // broadcast address that an unreadable text used to turn into.
    in_addr parsed{};
    if (receiver.find(':') != std::string::npos) {
        TAP_LOG(LOG_LEVEL_ERROR,
                "Invalid -o address specified: %s is not an IPv4 address (the collector address "
                "and the VXLAN receiver are IPv4 only)",
                receiver.c_str());
        TAP_LOG(LOG_LEVEL_ERROR, "VXLAN export will be disabled");
        return;
    }
    if (inet_pton(AF_INET, receiver.c_str(), &parsed) != 1 || parsed.s_addr == INADDR_NONE) {
        TAP_LOG(LOG_LEVEL_ERROR, "Invalid -o address specified: %s", receiver.c_str());
        TAP_LOG(LOG_LEVEL_ERROR, "VXLAN export will be disabled");
        return;
    }
    const in_addr_t address = parsed.s_addr;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to create socket %d/%s", errno, strerror(errno));
        TAP_LOG(LOG_LEVEL_ERROR, "VXLAN export will be disabled");
        return;
    }
    outputs.vxlan_socket = fd;
    outputs.vxlan_destination.sin_family = AF_INET;
    outputs.vxlan_destination.sin_addr.s_addr = address;
    outputs.vxlan_destination.sin_port = htons(VXLAN_PORT);
    // Unconnected, each send names the destination instead.
    outputs.vxlan_connected =
        connect(fd, reinterpret_cast<const sockaddr *>(&outputs.vxlan_destination),
                sizeof(outputs.vxlan_destination)) == 0;
    if (outputs.vxlan_connected)
        outputs.vxlan_segment_limit = udp_segment_limit(fd);
}

int open_receiving_socket(long port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to create socket %d/%s", errno, strerror(errno));
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    // A port outside 1-65535 is refused rather than bound modulo 65536.
    const bool is_port = port >= 1 && port <= UINT16_MAX;
    if (!is_port)
        errno = EINVAL;
    if (!is_port || bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to bind port %ld: %s", port, strerror(errno));
        close(fd);
        return -1;
    }
    grow_socket_buffer(fd, SO_RCVBUF);
    deepen_receive_buffer(fd);
    receiving_socket.store(fd);
    return 0;
}

void install_shutdown_handler() {
    struct sigaction action {};
    action.sa_handler = on_shutdown_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the interrupted receive must fail and end the loop.
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A hang-up (the terminal closed) stops the collector as cleanly as
    // SIGTERM, unless it is ignored (nohup, or the daemon).
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
}

void receive_until_closed(loop_buffers &buffers) {
    mmsghdr messages[RECEIVE_BATCH] = {};
    iovec parts[RECEIVE_BATCH];
    sockaddr_in senders[RECEIVE_BATCH];
    for (;;) {
        const int fd = receiving_socket.load();
        if (fd < 0)
            return;
        for (size_t i = 0; i < RECEIVE_BATCH; ++i) {
            parts[i] = {buffers.received[i], sizeof(buffers.received[i])};
            senders[i] = {};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof(senders[i]);
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // Waits for the first datagram, then takes what else is queued.
        const int count = recvmmsg(fd, messages, RECEIVE_BATCH, MSG_WAITFORONE, nullptr);
        // The shutdown handler closes the socket: the receive fails and the
        // loop ends here, as it does on any other receive error.
        if (count < 0)
            return;
        for (int i = 0; i < count; ++i)
            handle_datagram(&buffers.context, buffers.received[i], messages[i].msg_len,
                            senders[i]);
        // The frames of every datagram taken leave together.
        flush_outputs(&buffers.context);
    }
}

} // namespace

void close_receiving_socket() {
    const int fd = receiving_socket.exchange(-1);
    if (fd >= 0)
        close(fd);
}

void flush_outputs(receive_context *context) {
    frame_outputs &outputs = context->outputs;
    if (context->vxlan_count > 0) {
        send_joined(outputs.vxlan_socket, context->vxlan_messages, context->vxlan_count,
                    &outputs.vxlan_segment_limit, context->vxlan_sends, context->vxlan_controls,
                    &context->vxlan_errors);
        context->vxlan_count = 0;
    }
    if (context->egress_count > 0) {
        // The egress handle's packet socket is bound to its interface: each
        // message is one frame, as pcap_sendpacket would send it.
        const int fd = outputs.egress_fd >= 0
                           ? outputs.egress_fd
                           : (outputs.egress != nullptr ? pcap_fileno(outputs.egress) : -1);
        send_messages(fd, context->egress_messages, context->egress_count, &context->egress_errors);
        context->egress_count = 0;
    }
}

void handle_datagram(receive_context *context, uint8_t *datagram, size_t length,
                     const sockaddr_in &sender) {
    ++context->datagrams_received;
    if (length > BATCH_DATAGRAM_MAX)
        length = BATCH_DATAGRAM_MAX;

    uint8_t *data = datagram;
    if (context->cipher != nullptr) {
        ctr_counter_block counter{length, length};
        // In place: the frames are sent from where they lie.
        if (ctr_crypt(datagram, datagram, length, &counter, context->cipher) != 0) {
            TAP_LOG(LOG_LEVEL_WARNING, "Decoding error [len: %d]", static_cast<int>(length));
            return;
        }
    }

    // Wrong key, a different -K setting, damage or another protocol all end
    // here.
    char problem_text[64];
    if (const char *problem = header_problem(data, length, problem_text, sizeof(problem_text))) {
        ++context->datagrams_discarded;
        report_discarded(context->hinted, sender, problem);
        return;
    }
    // The reserved field carries nothing this collector uses.
    data[4] = 0;
    data[5] = 0;
    if (data[0] < BATCH_VERSION)
        TAP_LOG(LOG_LEVEL_WARNING, "Received outdated packet: please update your zolt_remote");

    if (context->remote_taps != nullptr)
        account_remote_tap(context->remote_taps, sender);
    forward_records(context, data, length);
}

int run_receive_loop(long port) {
    auto buffers = std::make_unique<loop_buffers>();
    receive_context &context = buffers->context;
    frame_outputs &outputs = context.outputs;

    if (!settings.egress.empty()) {
        char error[PCAP_ERRBUF_SIZE] = {};
        outputs.egress = pcap_open_live(settings.egress.c_str(), 65536, 1, 1000, error);
        if (outputs.egress == nullptr) {
            TAP_LOG(LOG_LEVEL_ERROR, "Unable to open egress interface %s: %s",
                    settings.egress.c_str(), error);
            return -1;
        }
        outputs.egress_fd = pcap_fileno(outputs.egress);
    }

    clear_remote_tap_table(&process_remote_taps);
    context.remote_taps = &process_remote_taps;
    context.cipher = settings.no_encryption ? nullptr : settings.cipher;

    const auto close_egress = [&outputs] {
        if (outputs.egress != nullptr)
            pcap_close(outputs.egress);
        outputs.egress = nullptr;
    };

    if (!settings.tap_device.empty() && getgid() != 0 && getuid() != 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Please start this tool as superuser");
        close_egress();
        return -1;
    }

    if (!settings.vxlan_receiver.empty())
        open_vxlan_output(outputs, settings.vxlan_receiver);

    if (open_receiving_socket(port) != 0) {
        close_egress();
        return -1;
    }

    if (!settings.tap_device.empty()) {
        const int result = attach_tap_device(outputs, settings.tap_device);
        if (result != 0) {
            close_receiving_socket();
            close_egress();
            return result;
        }
    }

    // Created while the starting user's rights still hold, and before
    // detaching, so that a failure is seen.
    if (!settings.pid_file.empty() && !create_pid_file(settings.pid_file.c_str())) {
        if (outputs.tap_fd >= 0)
            close(outputs.tap_fd);
        close_receiving_socket();
        close_egress();
        return -1;
    }
    if (outputs.tap_fd < 0 && outputs.egress == nullptr && outputs.vxlan_socket < 0)
        TAP_LOG(LOG_LEVEL_WARNING, "No usable output: received frames go nowhere (give -i, -e "
                                   "or a valid -o)");
    switch_user_and_daemonize(settings.daemon_mode);
    write_pid_file();
    install_shutdown_handler();
    TAP_LOG(LOG_LEVEL_NORMAL, "Ready...");

    context.hold_output = true;
    receive_until_closed(*buffers);
    flush_outputs(&context);
    report_unhinted_discards(context.hinted, true);
    report_send_failures(&context.vxlan_errors, true);
    report_send_failures(&context.egress_errors, true);

    if (outputs.tap_fd >= 0)
        close(outputs.tap_fd);
    if (context.datagrams_received > 0)
        TAP_LOG(LOG_LEVEL_NORMAL, "Received %u packets [%u discarded]", context.datagrams_received,
                context.datagrams_discarded);
    else
        TAP_LOG(LOG_LEVEL_NORMAL, "No packet received");
    close_egress();
    // The VXLAN socket stays open to the end of the process.
    return 0;
}

} // namespace collector
