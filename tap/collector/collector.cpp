#include "tap/collector/collector.h"

#include "tap/common/log.h"

int collector_main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    TAP_LOG(LOG_LEVEL_NORMAL, "zolt_collector: not built yet");
    return 0;
}
