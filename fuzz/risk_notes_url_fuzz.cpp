// Feeds arbitrary texts to the URL check and, split at the first zero byte,
// as notes of one risk: notes stay within their count, a joined note within
// its cap (a first note is kept whole), and the
// URL check answers only with its three risk ids.

#include "quon/core/flow.h"
#include "quon/core/quon.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

quon_module *shared_module() {
    static quon_module *module = [] {
        quon_module *created = quon_create_module(nullptr);
        check(created != nullptr && quon_finalize_initialization(created) == 0);
        return created;
    }();
    return module;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quon_module *module = shared_module();
    const std::string input(reinterpret_cast<const char *>(data), size);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    check(flow != nullptr);

    const uint32_t found = quon_check_url(module, flow, input.c_str());
    check(found == 0 || found == QUON_URL_POSSIBLE_XSS || found == QUON_URL_POSSIBLE_SQL_INJECTION ||
          found == QUON_HTTP_SUSPICIOUS_URL);

    // Every zero-separated piece is a text for one risk, and for a risk of
    // its own chosen by its first byte.
    for (size_t at = 0; at <= size;) {
        const char *piece = input.c_str() + at;
        const size_t length = std::strlen(piece);
        quon_raise_risk(module, flow, QUON_MINOR_ISSUES, piece);
        if (length > 0)
            quon_raise_risk(module, flow, static_cast<uint8_t>(piece[0]) % 64, piece);
        at += length + 1;
    }
    check(flow->risk_note_count <= 8);
    for (uint8_t i = 0; i < flow->risk_note_count; i++) {
        check(std::strlen(flow->risk_notes[i].text) <= std::max<size_t>(1023, size));
        check(flow->risk & (uint64_t{1} << flow->risk_notes[i].risk));
    }
    char text[256];
    quon_risk_notes_text(flow, text, sizeof(text), true);
    quon_risk_notes_text(flow, text, sizeof(text), false);

    for (uint8_t i = 0; i < flow->risk_note_count; i++)
        quon_release_memory(flow->risk_notes[i].text);
    quon_release_memory(flow);
    return 0;
}
