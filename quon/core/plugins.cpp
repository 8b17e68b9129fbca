// Plug-ins: shared objects of a directory that extend a module before
// finalization. Each exposes "PluginEntryFctn", which returns its
// descriptor; the module hook runs once at finalization (it may register
// dissectors), the flow-data hook at flow release and the JSON hook at
// export (those two are called from there).
//
// The directory is trusted: loading runs the objects' constructors. Only
// regular files are opened, the limit is checked before opening, and every
// object that is refused is closed again.

#include "quon/core/module.h"
#include "quon/core/plugin.h"
#include "quon/core/quon.h"
#include "quon/lib/directory_files.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

using plugin_entry_fn = quon_plugin_descriptor *(*)();

// A name is a candidate when it does not start with '.' and its text from
// the last '.' on is exactly ".so".
bool candidate_name(const char *name) {
    if (name[0] == '.')
        return false;
    const char *dot = std::strrchr(name, '.');
    return dot && std::strcmp(dot, ".so") == 0;
}

bool regular_file(const char *path) {
    struct stat status {};
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

// Opens and checks one candidate; false (with the object closed again) when
// it is refused.
bool load_one(quon_module *module, const char *path) {
    if (module->plugin_count >= quon_max_plugins)
        return false;
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    auto entry = reinterpret_cast<plugin_entry_fn>(dlsym(handle, "PluginEntryFctn"));
    quon_plugin_descriptor *descriptor = entry ? entry() : nullptr;
    if (!descriptor || descriptor->api_version != QUON_API_VERSION) {
        dlclose(handle);
        return false;
    }
    module->plugins[module->plugin_count++] = {handle, descriptor};
    return true;
}

} // namespace

extern "C" {

int quon_load_plugins(quon_module *module, const char *directory) {
    if (!module || !directory)
        return -1;
    return quon::load_directory_files(directory, [&](const char *name) {
        if (!candidate_name(name))
            return quon::directory_entry::skipped;
        char path[1024];
        const int length = std::snprintf(path, sizeof path, "%s/%s", directory, name);
        // A path that does not fit is a failed candidate, never a cut one.
        const bool fits = length > 0 && static_cast<size_t>(length) < sizeof path;
        if (fits && !regular_file(path))
            return quon::directory_entry::skipped;
        return fits && load_one(module, path) ? quon::directory_entry::loaded
                                              : quon::directory_entry::failed;
    });
}

void quon_unload_plugins(quon_module *module) {
    if (!module)
        return;
    for (uint32_t i = 0; i < module->plugin_count; i++)
        if (module->plugins[i].handle)
            dlclose(module->plugins[i].handle);
    std::memset(module->plugins, 0, sizeof module->plugins);
    module->plugin_count = 0;
}

int quon_run_plugin_hooks(quon_module *module) {
    if (!module)
        return 0;
    for (uint32_t i = 0; i < module->plugin_count; i++) {
        const quon_plugin_descriptor *descriptor = module->plugins[i].descriptor;
        if (descriptor && descriptor->module_hook)
            descriptor->module_hook(module);
    }
    return 0;
}

} // extern "C"
