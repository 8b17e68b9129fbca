// Sends arbitrary names and URLs through the generated-name checks: a
// finalized module with the built-in host lists and a small suffix list, a
// flow that takes the risk, and every form of the host-name check.

#include "suffix_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using fuzz_support::check;

quon_module *make_module() {
    quon_module *module = quon_create_module(nullptr);
    check(module != nullptr);
    fuzz_support::load_suffix_text(module, "com\nnet\norg\nuk\nco.uk\n*.ck\n!www.ck\nio\nlocal\n");
    check(quon_finalize_initialization(module) == 0);
    return module;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static quon_module *const module = make_module();
    if (size == 0)
        return 0;
    // The first byte picks the check and its flags; the rest is the text.
    const uint8_t selector = data[0];
    char *text = static_cast<char *>(std::malloc(size));
    std::memcpy(text, data + 1, size - 1);
    text[size - 1] = '\0';

    auto *flow = static_cast<quon_flow *>(std::calloc(1, quon_flow_size()));
    bool flagged;
    if (selector & 1)
        flagged = quon_check_url_dga(module, flow, text);
    else
        flagged = quon_check_host_dga(module, flow, text, (selector & 2) != 0,
                                      (selector & 4) != 0, (selector & 8) != 0);
    // A verdict and the risk go together; a skipped check finds nothing.
    check(flagged == quon_has_risk(flow, QUON_SUSPICIOUS_DGA_DOMAIN));
    check(!flagged || (selector & 9) != 8);
    // The same verdict without a flow.
    if (selector & 1)
        check(quon_check_url_dga(module, nullptr, text) == flagged);
    else
        check(quon_check_host_dga(module, nullptr, text, (selector & 2) != 0, (selector & 4) != 0,
                                  (selector & 8) != 0) == flagged);
    quon_release_flow_data(flow);
    std::free(flow);
    std::free(text);
    return 0;
}
