// udp_receiver: the far end of the pipeline benchmark. Binds ADDRESS:PORT,
// prints "ready", then counts datagrams (recvmmsg) until IDLE_MS pass
// without one after the first, and prints the count and whether every
// datagram had EXPECTED_SIZE bytes (1 or 0).
//
//   udp_receiver ADDRESS PORT EXPECTED_SIZE IDLE_MS

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
constexpr unsigned batch = 64;
constexpr size_t room = 65536;
} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: udp_receiver ADDRESS PORT EXPECTED_SIZE IDLE_MS\n");
        return 2;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &local.sin_addr) != 1) {
        std::fprintf(stderr, "udp_receiver: bad address %s\n", argv[1]);
        return 2;
    }
    const size_t expected = std::strtoul(argv[3], nullptr, 10);
    const int idle_ms = std::atoi(argv[4]);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int buffer = 64 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) == 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::perror("udp_receiver");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<unsigned char> memory(batch * room);
    iovec parts[batch];
    mmsghdr messages[batch] = {};
    for (unsigned i = 0; i < batch; i++) {
        parts[i] = {memory.data() + i * room, room};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    unsigned long count = 0;
    bool sizes_ok = true;
    pollfd wait{fd, POLLIN, 0};
    // The first datagram may be long in coming; after it, silence ends.
    while (poll(&wait, 1, count == 0 ? -1 : idle_ms) > 0) {
        const int got = recvmmsg(fd, messages, batch, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < got; i++) {
            sizes_ok &= messages[i].msg_len == expected;
            count++;
        }
    }
    std::printf("%lu %d\n", count, sizes_ok ? 1 : 0);
    close(fd);
    return 0;
}
