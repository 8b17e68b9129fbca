/* A plug-in built for the previous API version: refused. */
#include "quon/core/plugin.h"

static quon_plugin_descriptor descriptor = {QUON_API_VERSION - 1, {0}, NULL, NULL, NULL};

quon_plugin_descriptor *PluginEntryFctn(void) { return &descriptor; }
