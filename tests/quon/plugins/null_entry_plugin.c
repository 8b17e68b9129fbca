/* A plug-in whose entry function returns no descriptor: refused. */
#include "quon/core/plugin.h"

quon_plugin_descriptor *PluginEntryFctn(void) { return NULL; }
