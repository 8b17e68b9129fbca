// Sends arbitrary names through host-name matching: a finalized module with
// the built-in host lists, a small suffix list and a category host, a flow
// that takes the classification and the name risks, and the sub-protocol
// form with its wildcard.

#include "suffix_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using fuzz_support::check;

quon_module *make_module() {
    quon_module *module = quon_create_module(nullptr);
    check(module != nullptr);
    fuzz_support::load_suffix_text(module,
                                   "com\nnet\norg\nuk\nco.uk\n*.ck\n!www.ck\nio\namazonaws.com\n");
    check(quon_add_category_host(module, "shop.co.uk", 27, 4) == 0);
    check(quon_finalize_initialization(module) == 0);
    return module;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static quon_module *const module = make_module();
    if (size == 0)
        return 0;
    // The first byte picks the master and the form; the rest is the name,
    // handed over without a terminating NUL.
    const uint8_t selector = data[0];
    const auto *name = reinterpret_cast<const char *>(data + 1);
    const auto length = static_cast<uint16_t>(size - 1 > UINT16_MAX ? UINT16_MAX : size - 1);
    char *copy = static_cast<char *>(std::malloc(length > 0 ? length : 1));
    std::memcpy(copy, name, length);

    auto *flow = static_cast<quon_flow *>(std::calloc(1, quon_flow_size()));
    const uint16_t masters[] = {0, QUON_PROTO_HTTP, QUON_PROTO_DNS, QUON_PROTO_TLS};
    const uint16_t master = masters[selector & 3];
    quon_host_match match{};
    if (selector & 4) {
        quon_match_host_subprotocol(module, flow, master, copy, length);
    } else {
        const uint16_t found =
            quon_match_host_name(module, flow, copy, length, &match, master, (selector & 8) != 0);
        check(found == 0 || found == match.protocol || found == master);
        check(match.protocol < 65535);
    }
    quon_release_flow_data(flow);
    std::free(flow);
    std::free(copy);
    return 0;
}
