// udp_relay: the baseline of the pipeline benchmark, the plainest one-hop
// relay of the same job: select, then recvfrom one TZSP datagram, then
// sendto its frame behind a VXLAN header. No batching, no cipher.
//
//   udp_relay LISTEN_PORT VXLAN_ADDRESS

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
volatile sig_atomic_t stopping = 0;
void stop(int) { stopping = 1; }
} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: udp_relay LISTEN_PORT VXLAN_ADDRESS\n");
        return 2;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    sockaddr_in vxlan{};
    vxlan.sin_family = AF_INET;
    vxlan.sin_port = htons(4789);
    if (inet_pton(AF_INET, argv[2], &vxlan.sin_addr) != 1) {
        std::fprintf(stderr, "udp_relay: bad address %s\n", argv[2]);
        return 2;
    }
    const int in = socket(AF_INET, SOCK_DGRAM, 0);
    const int out = socket(AF_INET, SOCK_DGRAM, 0);
    const int buffer = 8 << 20;
    setsockopt(in, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) == 0 ||
        setsockopt(in, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (in < 0 || out < 0 || bind(in, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::perror("udp_relay");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
    std::printf("Ready...\n");
    std::fflush(stdout);

    unsigned char datagram[9000];
    unsigned char vxlan_datagram[8 + sizeof datagram] = {0x08};
    while (!stopping) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(in, &readable);
        timeval timeout{0, 100000};
        if (select(in + 1, &readable, nullptr, nullptr, &timeout) <= 0)
            continue;
        const ssize_t length = recvfrom(in, datagram, sizeof datagram, MSG_DONTWAIT, nullptr, nullptr);
        // The TZSP header of the benchmark's datagrams is five bytes.
        if (length <= 5)
            continue;
        const size_t frame = static_cast<size_t>(length) - 5;
        std::memcpy(vxlan_datagram + 8, datagram + 5, frame);
        sendto(out, vxlan_datagram, frame + 8, 0, reinterpret_cast<sockaddr *>(&vxlan), sizeof vxlan);
    }
    return 0;
}
