// udp_sender: the load of the pipeline benchmark. Sends COUNT copies of one
// datagram (a TZSP header and a test frame of SIZE bytes) to HOST:PORT at
// RATE datagrams per second, in bursts of one sendmmsg call, and prints the
// rate it achieved.
//
//   udp_sender HOST PORT SIZE COUNT RATE

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr unsigned burst = 32;
// TZSP: version 1, type 0 (received), encapsulated Ethernet, end tag.
constexpr unsigned char tzsp_header[] = {1, 0, 0, 1, 1};

std::vector<unsigned char> test_frame(size_t size) {
    const unsigned char ethernet[] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x88, 0xB5};
    std::vector<unsigned char> frame(ethernet, ethernet + sizeof ethernet);
    for (size_t i = 0; frame.size() < size; i++)
        frame.push_back(static_cast<unsigned char>(i));
    frame.resize(size);
    return frame;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: udp_sender HOST PORT SIZE COUNT RATE\n");
        return 2;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &target.sin_addr) != 1) {
        std::fprintf(stderr, "udp_sender: bad address %s\n", argv[1]);
        return 2;
    }
    const size_t size = std::strtoul(argv[3], nullptr, 10);
    const unsigned long count = std::strtoul(argv[4], nullptr, 10);
    const double rate = std::strtod(argv[5], nullptr);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        std::perror("udp_sender");
        return 1;
    }
    std::vector<unsigned char> datagram(tzsp_header, tzsp_header + sizeof tzsp_header);
    const std::vector<unsigned char> frame = test_frame(size);
    datagram.insert(datagram.end(), frame.begin(), frame.end());

    iovec part{datagram.data(), datagram.size()};
    mmsghdr messages[burst] = {};
    for (mmsghdr &message : messages) {
        message.msg_hdr.msg_iov = &part;
        message.msg_hdr.msg_iovlen = 1;
    }
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    unsigned long sent = 0;
    while (sent < count) {
        const unsigned now = static_cast<unsigned>(count - sent < burst ? count - sent : burst);
        const int done = sendmmsg(fd, messages, now, 0);
        if (done < 0) {
            std::perror("udp_sender: sendmmsg");
            return 1;
        }
        sent += static_cast<unsigned long>(done);
        const std::chrono::duration<double> due(static_cast<double>(sent) / rate);
        const auto ahead = start + std::chrono::duration_cast<clock::duration>(due) - clock::now();
        if (ahead > std::chrono::microseconds(50))
            std::this_thread::sleep_for(ahead);
    }
    const std::chrono::duration<double> elapsed = clock::now() - start;
    std::printf("%.0f\n", static_cast<double>(sent) / elapsed.count());
    close(fd);
    return 0;
}
