/* The descriptor a plug-in hands the engine. The plug-in owns it; the engine
 * only reads it. Plug-ins are built against these offsets (those of a 64-bit
 * build): version at 0, the plug-in's own fields up to 39, then the hooks. */
#ifndef QUON_CORE_PLUGIN_H
#define QUON_CORE_PLUGIN_H

#include "quon/core/quon.h"

#include <assert.h>
#include <stddef.h>

/* C and C++ both: plug-ins may be written in either. */
#ifdef __cplusplus
extern "C" {
#endif

typedef struct quon_plugin_descriptor {
    uint32_t api_version; /* QUON_API_VERSION */
    uint8_t plugin_fields[36];
    /* Each hook may be NULL: an absent hook is not called. */
    void (*module_hook)(quon_module *module);
    void (*flow_free_hook)(void *plugin_data);
    /* Adds the plug-in's keys to a flow's exported record, inside its open
     * "quon" block. */
    void (*json_hook)(quon_module *module, quon_flow *flow, quon_serializer *serializer);
} quon_plugin_descriptor;

/* The one symbol a plug-in exports: returns its descriptor. */
quon_plugin_descriptor *PluginEntryFctn(void);

#ifdef __cplusplus
}
#endif

static_assert(sizeof(void *) != 8 || offsetof(quon_plugin_descriptor, module_hook) == 40, "module_hook at 40");
static_assert(sizeof(void *) != 8 || offsetof(quon_plugin_descriptor, flow_free_hook) == 48, "flow_free_hook at 48");
static_assert(sizeof(void *) != 8 || offsetof(quon_plugin_descriptor, json_hook) == 56, "json_hook at 56");

#endif
