// Frames per second that zolt_remote forwards from TZSP input to its
// collector without loss: a paced sender on loopback, the remote of the same
// build, and a receiver that decrypts the batches and counts their records.
// Each run sends at one rate; the `lost` counter tells whether it kept up.

#include "tap/common/cipher.h"
#include "tap/common/wire.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

const char *KEY = "benchmark-key";

std::string remote_path() {
    if (const char *path = getenv("ZOLT_REMOTE"))
        return path;
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string dir(self, length > 0 ? static_cast<size_t>(length) : 0);
    dir = dir.substr(0, dir.rfind('/')); // .../bench
    return dir.substr(0, dir.rfind('/')) + "/tap/zolt_remote";
}

int bound_udp(uint16_t &port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int big = 8 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void BM_TzspForward(benchmark::State &state) {
    const size_t frame_size = static_cast<size_t>(state.range(0));
    const int64_t rate = state.range(1); // frames per second
    const int64_t frames = std::min<int64_t>(rate * 2, 400000);

    uint16_t collector_port = 0;
    const int collector = bound_udp(collector_port);
    uint16_t tzsp_port = 0;
    close(bound_udp(tzsp_port)); // a free port for the remote

    const std::string remote = remote_path();
    const std::string tzsp_arg = std::to_string(tzsp_port);
    const std::string collector_arg = "127.0.0.1:" + std::to_string(collector_port);
    const char *argv[] = {remote.c_str(), "-t", tzsp_arg.c_str(), "-c", collector_arg.c_str(),
                          "-k", KEY, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, remote.c_str(), &actions, nullptr, const_cast<char **>(argv), environ) != 0) {
        state.SkipWithError(("cannot start " + remote).c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    cipher_context *context = nullptr;
    cipher_key_setup(&context, KEY, static_cast<int>(strlen(KEY)));
    std::atomic<int64_t> records{0};
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        std::vector<uint8_t> datagram(BATCH_DATAGRAM_MAX);
        std::vector<uint8_t> plain(BATCH_DATAGRAM_MAX);
        while (!done) {
            pollfd waiting{collector, POLLIN, 0};
            if (poll(&waiting, 1, 100) <= 0)
                continue;
            const ssize_t got = recv(collector, datagram.data(), datagram.size(), 0);
            if (got < static_cast<ssize_t>(BATCH_HEADER_SIZE))
                continue;
            ctr_counter_block counter{static_cast<uint64_t>(got), static_cast<uint64_t>(got)};
            ctr_crypt(plain.data(), datagram.data(), static_cast<uint64_t>(got), &counter, context);
            records += plain[BATCH_COUNT_OFFSET];
        }
    });

    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(tzsp_port);
    // Version 1, type 0 (received), encapsulation 1 (Ethernet), END tag.
    std::vector<uint8_t> tzsp(5 + frame_size, 0x5A);
    const uint8_t header[] = {1, 0, 0, 1, 1};
    std::copy(std::begin(header), std::end(header), tzsp.begin());

    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < frames; ++i) {
            const auto due = start + std::chrono::nanoseconds(i * 1000000000LL / rate);
            while (std::chrono::steady_clock::now() < due) {
            }
            sendto(sender, tzsp.data(), tzsp.size(), 0, reinterpret_cast<sockaddr *>(&target),
                   sizeof(target));
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // quiet interval flushes
        state.counters["offered_fps"] = static_cast<double>(frames) / seconds;
        state.counters["delivered"] = static_cast<double>(records.load());
        state.counters["lost"] = static_cast<double>(frames - records.load());
    }

    done = true;
    receiver.join();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(sender);
    close(collector);
    cipher_key_free(context);
}

BENCHMARK(BM_TzspForward)
    ->ArgsProduct({{64, 1400}, {50000, 100000, 200000, 400000}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
