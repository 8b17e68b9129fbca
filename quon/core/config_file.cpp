// Configuration files. The line reader arrives with the rule and list file
// loaders; until then a file is accepted and none of its lines is applied.

#include "quon/core/config_file.h"

int quon_load_config_file(quon_module *module, FILE *stream) {
    if (!module || !stream)
        return -1;
    return 0;
}
