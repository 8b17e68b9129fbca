// Configuration files: lines of "parameter,value" or
// "protocol,parameter,value", each applied with quon_set_config.
#ifndef QUON_CORE_CONFIG_FILE_H
#define QUON_CORE_CONFIG_FILE_H

#include "quon/core/quon.h"

// 0; -1 bad arguments; -2 malformed line; else the failing set's code.
int quon_load_config_file(quon_module *module, FILE *stream);

#endif
