#include "tap/remote/remote.h"

#include "tap/common/log.h"

int remote_main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    TAP_LOG(LOG_LEVEL_NORMAL, "zolt_remote: options and input loops are not built yet");
    return 0;
}
