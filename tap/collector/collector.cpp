#include "tap/collector/collector.h"

#include "tap/collector/options.h"
#include "tap/collector/receive_loop.h"
#include "tap/common/log.h"

namespace collector {

namespace {
bool shutdown_done = false;
} // namespace

void on_shutdown_signal(int signal_number) {
    (void)signal_number;
    close_receiving_socket();
}

void shutdown_collector() {
    if (shutdown_done)
        return;
    close_receiving_socket();
    TAP_LOG(LOG_LEVEL_NORMAL, "Shutting down...");
    cipher_key_free(settings.cipher);
    settings.cipher = nullptr;
    shutdown_done = true;
}

} // namespace collector

int collector_main(int argc, char **argv) {
    // Every failed check or set-up step ends the program with status 1 after
    // its message; only a stop by signal ends it with 0.
    if (collector::parse_command_line(argc, argv) != 0) {
        collector::shutdown_collector();
        return 1;
    }
    TAP_LOG(LOG_LEVEL_NORMAL, "Welcome to collector v.%s", collector::COLLECTOR_VERSION);
    const int result = collector::run_receive_loop(collector::settings.port);
    collector::shutdown_collector();
    return result == 0 ? 0 : 1;
}
