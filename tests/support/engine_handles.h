#pragma once

// Owning handles for engine tests: a module (optionally configured before
// it is finalized), a zero-filled flow, and a temporary file with given
// contents that is removed again.

#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace zolt_test {

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
using ModulePtr = std::unique_ptr<quon_module, ModuleDeleter>;

inline ModulePtr new_module() { return ModulePtr(quon_create_module(nullptr)); }

// NULL when creation or finalization fails.
inline ModulePtr finalized_module(const std::function<void(quon_module *)> &configure = {}) {
    ModulePtr module = new_module();
    if (module && configure)
        configure(module.get());
    if (!module || quon_finalize_initialization(module.get()) != 0)
        return nullptr;
    return module;
}

struct FlowDeleter {
    void operator()(quon_flow *flow) const { quon_dispose_flow(flow); }
};
using FlowPtr = std::unique_ptr<quon_flow, FlowDeleter>;

inline FlowPtr new_flow() {
    return FlowPtr(static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size())));
}

class TempFile {
public:
    explicit TempFile(const std::string &contents) {
        char name[] = "/tmp/zolt_test_file_XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, contents.data(), contents.size()),
                      static_cast<ssize_t>(contents.size()));
            close(fd);
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

} // namespace zolt_test
