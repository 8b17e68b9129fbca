#include "tap/remote/remote.h"

#include "tap/common/log.h"
#include "tap/common/runtime.h"
#include "tap/remote/hosts.h"
#include "tap/remote/options.h"
#include "tap/remote/settings.h"

#include <sys/select.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace remote {

remote_settings settings;
volatile sig_atomic_t stop_requested = 0;
pcap_t *volatile capture_handle = nullptr;

namespace {
bool shutdown_done = false;
} // namespace

void shutdown_remote(bool from_signal) {
    if (shutdown_done)
        return;

    // Safe inside a signal handler. The socket to the collector stays open:
    // the loop sends its pending batch through it once it sees the flag.
    stop_requested = 1;
    if (pcap_t *handle = capture_handle; handle != nullptr)
        pcap_breakloop(handle);

    if (from_signal)
        return;
    if (settings.collector_socket >= 0) {
        close(settings.collector_socket);
        settings.collector_socket = -1;
    }
    TAP_LOG(LOG_LEVEL_NORMAL, "Shutting down...");
    hosts_table_free();
    shutdown_done = true;
}

void on_shutdown_signal(int signal_number) {
    (void)signal_number;
    shutdown_remote(true);
}

void install_shutdown_handler() {
    struct sigaction action {};
    action.sa_handler = on_shutdown_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A hang-up (the terminal closed) stops the tap as cleanly as SIGTERM,
    // unless it is ignored (nohup, or the daemon).
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
}

bool prepare_pid_file() {
    return settings.pid_file.empty() || create_pid_file(settings.pid_file.c_str());
}

void start_running() {
    write_pid_file();
    install_shutdown_handler();
    TAP_LOG(LOG_LEVEL_NORMAL, "Running...");
}

int wait_for_input(int fd, const batch_buffer &batch) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    // Set afresh every round: select may change it.
    const int64_t wait = batch_wait_usec(&batch, monotonic_usec());
    timeval timeout{static_cast<time_t>(wait / 1000000), static_cast<suseconds_t>(wait % 1000000)};
    return select(fd + 1, &readable, nullptr, nullptr, &timeout);
}

std::unique_ptr<batch_sender> make_batch_sender() {
    auto sender = std::make_unique<batch_sender>();
    sender->socket_fd = settings.collector_socket;
    sender->collector = settings.collector_address;
    sender->cipher = settings.cipher;
    sender->encrypt = !settings.no_encryption;
    sender->connected = settings.collector_connected;
    sender->queue_limit = SEND_QUEUE_SLOTS;
    if (sender->connected)
        sender->segment_limit = udp_segment_limit(sender->socket_fd);
    return sender;
}

int remote_main(int argc, char **argv) {
    // Every failed check or set-up step ends the program with status 1
    // after its message; only a stop by signal ends it with 0.
    if (parse_command_line(argc, argv) != 0) {
        shutdown_remote(false);
        return 1;
    }
    TAP_LOG(LOG_LEVEL_NORMAL, "Welcome to %s v.%s", TITLE, VERSION);
    const int result = settings.interface_name.empty() ? run_tzsp_loop() : run_capture_loop();
    shutdown_remote(false);
    return result == 0 ? 0 : 1;
}

} // namespace remote
