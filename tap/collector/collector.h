#pragma once

// Entry point of zolt_collector: options, then the receive loop.
int collector_main(int argc, char **argv);

namespace collector {

// SIGTERM and SIGINT handler: closes the receiving socket, which ends the
// blocking receive. Only what is safe inside a handler.
void on_shutdown_signal(int signal_number);

// Shutdown from the main flow (after the loop, or from the usage text): closes
// the receiving socket if still open, logs "Shutting down..." and releases the
// key. Acts once.
void shutdown_collector();

} // namespace collector
