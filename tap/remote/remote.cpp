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

    // Safe inside a signal handler.
    stop_requested = 1;
    if (pcap_t *handle = capture_handle; handle != nullptr)
        pcap_breakloop(handle);
    if (const int fd = settings.collector_socket; fd >= 0) {
        settings.collector_socket = -1;
        close(fd);
    }

    if (from_signal)
        return;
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
}

void start_running() {
    if (!settings.pid_file.empty())
        write_pid_file(settings.pid_file.c_str());
    install_shutdown_handler();
    TAP_LOG(LOG_LEVEL_NORMAL, "Running...");
}

int wait_for_input(int fd) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    // Set afresh every round: select may change it.
    timeval timeout{1, 10000};
    return select(fd + 1, &readable, nullptr, nullptr, &timeout);
}

std::unique_ptr<batch_sender> make_batch_sender() {
    auto sender = std::make_unique<batch_sender>();
    sender->socket_fd = settings.collector_socket;
    sender->collector = settings.collector_address;
    sender->cipher = settings.cipher;
    sender->encrypt = !settings.no_encryption;
    return sender;
}

int remote_main(int argc, char **argv) {
    // A failed collector set-up is not fatal here: the loop reports
    // "Socket error" and the program shuts down.
    (void)parse_command_line(argc, argv);
    TAP_LOG(LOG_LEVEL_NORMAL, "Welcome to %s v.%s", TITLE, VERSION);
    if (!settings.interface_name.empty())
        run_capture_loop();
    else
        run_tzsp_loop();
    shutdown_remote(false);
    return 0;
}

} // namespace remote
