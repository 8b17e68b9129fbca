// Helpers of the flow-risk tests: a finalized module, a flow that frees its
// notes, and the flow's risks read back as (id, note) pairs.
#pragma once

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace risk_test {

// A module, finalized after the optional set-up ran on the fresh one.
class Module {
  public:
    explicit Module(const std::function<void(quon_module *)> &setup = {}) {
        module_ = quon_create_module(nullptr);
        if (module_ && setup)
            setup(module_);
        if (module_)
            finalized_ = quon_finalize_initialization(module_) == 0;
    }
    ~Module() { quon_destroy_module(module_); }
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    quon_module *get() const { return module_; }
    bool ready() const { return module_ && finalized_; }

  private:
    quon_module *module_ = nullptr;
    bool finalized_ = false;
};

// A zeroed flow whose notes and host name are freed with it.
struct Flow {
    quon_flow flow{};
    Flow() = default;
    ~Flow() {
        for (uint8_t i = 0; i < flow.risk_note_count; i++)
            quon_release_memory(flow.risk_notes[i].text);
        quon_release_memory(flow.host_name);
        // Parsing a SYN keeps its fingerprint.
        if (flow.l4_protocol == 6) {
            quon_release_memory(flow.l4.tcp.tcp_fingerprint);
            quon_release_memory(flow.l4.tcp.tcp_fingerprint_raw);
        }
    }
    Flow(const Flow &) = delete;
    Flow &operator=(const Flow &) = delete;
    quon_flow *operator->() { return &flow; }
    quon_flow *get() { return &flow; }
};

// Every raised risk with its note ("" when it has none).
inline std::map<uint32_t, std::string> risks_of(const quon_flow &flow) {
    std::map<uint32_t, std::string> out;
    for (uint32_t risk = 0; risk < 64; risk++)
        if (flow.risk & (uint64_t{1} << risk))
            out[risk] = "";
    for (uint8_t i = 0; i < flow.risk_note_count; i++)
        out[flow.risk_notes[i].risk] = flow.risk_notes[i].text;
    return out;
}

} // namespace risk_test
