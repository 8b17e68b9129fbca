#pragma once

#include "tap/remote/batch.h"

#include <memory>

namespace remote {

// The program: options, welcome line, capture or TZSP loop, shutdown.
int remote_main(int argc, char **argv);

// The shutdown function. Through a signal only the signal-safe half runs:
// stop flag set, capture loop broken; the loop then sends what is pending.
// From the main flow it closes the socket to the collector, logs "Shutting
// down..." and releases the hosts table, once.
void shutdown_remote(bool from_signal);
void on_shutdown_signal(int signal_number);

// Installs on_shutdown_signal for SIGTERM, SIGINT and (unless ignored)
// SIGHUP.
void install_shutdown_handler();


// Creates the PID file, when one is set, while the starting user's rights
// still hold; false after its error when it cannot be created.
bool prepare_pid_file();

// The last steps before either loop runs: PID file written, shutdown
// handler, "Running...".
void start_running();

// Waits for the descriptor to become readable, at most the quiet interval
// and never past the moment the pending batch is due: >0 readable, 0 timed
// out, <0 interrupted or failed (as select).
int wait_for_input(int fd, const batch_buffer &batch);

// The sender both loops hand their batches to: the socket, address and
// cipher of the settings.
std::unique_ptr<batch_sender> make_batch_sender();

// 0 when the loop ran and was stopped; -1 when a set-up step failed or the
// capture failed (the interface went away). Either way the message is
// logged.
int run_tzsp_loop();
int run_capture_loop();

} // namespace remote
