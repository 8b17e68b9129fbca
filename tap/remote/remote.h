#pragma once

#include "tap/remote/batch.h"

#include <memory>

namespace remote {

// The program: options, welcome line, capture or TZSP loop, shutdown.
int remote_main(int argc, char **argv);

// The shutdown function. Through a signal only the signal-safe half runs:
// stop flag, capture loop broken, socket to the collector closed. From the
// main flow it also logs "Shutting down..." and releases the hosts table,
// once.
void shutdown_remote(bool from_signal);
void on_shutdown_signal(int signal_number);

// Installs on_shutdown_signal for SIGTERM and SIGINT.
void install_shutdown_handler();


// The last steps before either loop runs: PID file, shutdown handler,
// "Running...".
void start_running();

// Waits up to 1.01 s for the descriptor to become readable: >0 readable,
// 0 quiet interval, <0 interrupted or failed (as select).
int wait_for_input(int fd);

// The sender both loops hand their batches to: the socket, address and
// cipher of the settings.
std::unique_ptr<batch_sender> make_batch_sender();

int run_tzsp_loop();
int run_capture_loop();

} // namespace remote
