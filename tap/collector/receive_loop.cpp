#include "tap/collector/receive_loop.h"

#include "tap/collector/collector.h"
#include "tap/collector/options.h"
#include "tap/common/log.h"
#include "tap/common/runtime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

extern char **environ;

namespace collector {

namespace {

std::atomic<int> receiving_socket{-1};
static_assert(std::atomic<int>::is_always_lock_free);

remote_tap_table process_remote_taps;

// The loop's buffers: the context plus the datagram as received.
struct loop_buffers {
    receive_context context;
    uint8_t received[BATCH_DATAGRAM_MAX];
};

void forward_to_vxlan(frame_outputs &outputs, uint8_t *vxlan_datagram, const uint8_t *frame,
                      uint16_t length) {
    std::memcpy(vxlan_datagram, VXLAN_HEADER, VXLAN_HEADER_SIZE);
    std::memcpy(vxlan_datagram + VXLAN_HEADER_SIZE, frame, length);
    const int expected = static_cast<int>(length + VXLAN_HEADER_SIZE);
    const ssize_t sent = sendto(outputs.vxlan_socket, vxlan_datagram, expected, 0,
                                reinterpret_cast<const sockaddr *>(&outputs.vxlan_destination),
                                sizeof(outputs.vxlan_destination));
    if (sent != expected)
        TAP_LOG(LOG_LEVEL_WARNING, "VXLAN Send error [sent %d instead of %d] %d/%s",
                static_cast<int>(sent), expected, errno, strerror(errno));
}

// False when the TAP device refuses frames altogether (EIO): the rest of the
// datagram is then dropped.
bool forward_to_tap(frame_outputs &outputs, const uint8_t *frame, uint16_t length) {
    const ssize_t written = write(outputs.tap_fd, frame, length);
    if (written > 0) {
        TAP_LOG(LOG_LEVEL_DEBUG, "Sent %d bytes on %s", static_cast<int>(written),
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

// Walks the records of a checked datagram, never past its length.
void forward_records(receive_context *context, const uint8_t *datagram, size_t length) {
    frame_outputs &outputs = context->outputs;
    const unsigned count = datagram[BATCH_COUNT_OFFSET];
    size_t offset = BATCH_HEADER_SIZE;
    for (unsigned i = 0; i < count; ++i) {
        if (offset + RECORD_HEADER_SIZE > length)
            return;
        packet_record_header header;
        std::memcpy(&header, datagram + offset, RECORD_HEADER_SIZE);
        header_from_wire(&header);
        TAP_LOG(LOG_LEVEL_DEBUG, "Received %d bytes packet [pkt %u/%u]", header.captured_length,
                i, count);

        const size_t frame_offset = offset + RECORD_HEADER_SIZE;
        if (frame_offset + header.captured_length > length)
            return;
        const uint8_t *frame = datagram + frame_offset;

        if (outputs.vxlan_socket >= 0)
            forward_to_vxlan(outputs, context->vxlan_datagram, frame, header.captured_length);
        // A frame of 0 or 1 bytes is no frame a link would take.
        if (header.captured_length > 1) {
            if (outputs.egress != nullptr)
                pcap_sendpacket(outputs.egress, frame, header.captured_length);
            if (outputs.tap_fd >= 0 && !forward_to_tap(outputs, frame, header.captured_length))
                return;
        }
        offset = frame_offset + header.captured_length;
    }
}

bool header_is_valid(const uint8_t *datagram, size_t length) {
    return length >= BATCH_HEADER_SIZE && datagram[0] <= BATCH_VERSION &&
           std::memcmp(datagram + 1, BATCH_MAGIC, sizeof(BATCH_MAGIC)) == 0;
}

bool bring_link_up(const char *device) {
    const char *const arguments[] = {"ip", "link", "set", "dev", device, "up", nullptr};
    pid_t child = 0;
    // The device name is an argument of its own: no shell ever sees it.
    if (posix_spawnp(&child, "ip", nullptr, nullptr, const_cast<char *const *>(arguments),
                     environ) != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
        TAP_LOG(LOG_LEVEL_DEBUG, "Command [ip link set dev %s up] failed", outputs.tap_name);
    return 0;
}

void open_vxlan_output(frame_outputs &outputs, const std::string &receiver) {
    const in_addr_t address = inet_addr(receiver.c_str());
    // Never send to the broadcast address that an unreadable text turns into.
    if (address == INADDR_NONE) {
        TAP_LOG(LOG_LEVEL_ERROR, "Invalid -o address specified: %s", receiver.c_str());
        TAP_LOG(LOG_LEVEL_ERROR, "VXLAN export will be disabled");
        return;
    }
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
    // A port outside 0-65535 is refused rather than bound modulo 65536.
    if (port < 0 || port > UINT16_MAX ||
        bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) < 0) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to bind port %ld", port);
        close(fd);
        return -1;
    }
    grow_socket_buffer(fd, SO_RCVBUF);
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
}

void receive_until_closed(loop_buffers &buffers) {
    for (;;) {
        const int fd = receiving_socket.load();
        if (fd < 0)
            return;
        sockaddr_in sender{};
        socklen_t sender_length = sizeof(sender);
        const ssize_t length = recvfrom(fd, buffers.received, sizeof(buffers.received), 0,
                                        reinterpret_cast<sockaddr *>(&sender), &sender_length);
        // The shutdown handler closes the socket: the receive fails and the
        // loop ends here, as it does on any other receive error.
        if (length < 0)
            return;
        handle_datagram(&buffers.context, buffers.received, static_cast<size_t>(length), sender);
    }
}

} // namespace

void close_receiving_socket() {
    const int fd = receiving_socket.exchange(-1);
    if (fd >= 0)
        close(fd);
}

void handle_datagram(receive_context *context, uint8_t *datagram, size_t length,
                     const sockaddr_in &sender) {
    ++context->datagrams_received;
    if (length > BATCH_DATAGRAM_MAX)
        length = BATCH_DATAGRAM_MAX;

    uint8_t *data = datagram;
    if (context->cipher != nullptr) {
        ctr_counter_block counter{length, length};
        if (ctr_crypt(context->decrypted, datagram, length, &counter, context->cipher) != 0) {
            TAP_LOG(LOG_LEVEL_WARNING, "Decoding error [len: %d]", static_cast<int>(length));
            return;
        }
        data = context->decrypted;
    }

    // Wrong key, a different -K setting, damage or another protocol all end
    // here, silently.
    if (!header_is_valid(data, length)) {
        ++context->datagrams_discarded;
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

    switch_user_and_daemonize(settings.daemon_mode);
    install_shutdown_handler();
    if (!settings.pid_file.empty())
        write_pid_file(settings.pid_file.c_str());
    TAP_LOG(LOG_LEVEL_NORMAL, "Ready...");

    receive_until_closed(*buffers);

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
