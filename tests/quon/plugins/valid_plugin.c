/* A plug-in that loads and does nothing: a descriptor of the right version
 * without hooks. Its constructor counts the times it was loaded in the
 * environment variable QUON_TEST_PLUGIN_LOADS, and its destructor counts the
 * times it was closed in QUON_TEST_PLUGIN_CLOSES. */
#include "quon/core/plugin.h"

#include <stdio.h>
#include <stdlib.h>

static quon_plugin_descriptor descriptor = {QUON_API_VERSION, {0}, NULL, NULL, NULL};

static void count(const char *name) {
    const char *text = getenv(name);
    char number[16];
    snprintf(number, sizeof number, "%d", (text ? atoi(text) : 0) + 1);
    setenv(name, number, 1);
}

__attribute__((constructor)) static void loaded(void) { count("QUON_TEST_PLUGIN_LOADS"); }
__attribute__((destructor)) static void closed(void) { count("QUON_TEST_PLUGIN_CLOSES"); }

quon_plugin_descriptor *PluginEntryFctn(void) { return &descriptor; }
