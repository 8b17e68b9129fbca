// Test helper: an automaton that owns the texts of the patterns it was given.
#pragma once

#include "quon/core/quon.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace automaton_test {

class test_automaton {
public:
    explicit test_automaton(quon_automaton_match_fn callback = nullptr, unsigned features = 0)
        : automaton_(quon_automaton_create(callback)) {
        if (features != 0)
            quon_automaton_set_features(automaton_, features);
    }
    ~test_automaton() { quon_automaton_release(automaton_, QUON_AUTOMATON_RELEASE_NODES); }
    test_automaton(const test_automaton &) = delete;
    test_automaton &operator=(const test_automaton &) = delete;

    quon_automaton *get() const { return automaton_; }

    // Adds `text` with payload {number, number * 10}; the record is returned
    // through `used` when the caller wants to see what insertion wrote back.
    int add(std::string_view text, uint32_t number, uint8_t flags = 0,
            quon_automaton_pattern *used = nullptr) {
        texts_.emplace_back(text);
        quon_automaton_pattern pattern{};
        pattern.text = texts_.back().data();
        pattern.length = static_cast<uint16_t>(text.size());
        pattern.payload = {number, static_cast<uint64_t>(number) * 10};
        pattern.category = static_cast<int16_t>(number + 1);
        pattern.breed = static_cast<int16_t>(number + 2);
        pattern.level = static_cast<uint16_t>(number + 3);
        pattern.match_flags = flags;
        const int rc = quon_automaton_add_pattern(automaton_, &pattern);
        if (used != nullptr)
            *used = pattern;
        return rc;
    }

    int compile() { return quon_automaton_compile(automaton_); }

    int search(std::string_view text, quon_automaton_text &record,
               quon_automaton_result *result = nullptr, uint16_t options = 0) {
        record = quon_automaton_text{};
        record.text = text.data();
        record.text_length = static_cast<uint16_t>(text.size());
        record.options = options;
        return quon_automaton_match(automaton_, &record, result);
    }

private:
    quon_automaton *automaton_;
    std::deque<std::string> texts_; // element addresses stay put as it grows
};

inline uint32_t number_of(const quon_automaton_match_entry *entry) {
    return entry != nullptr ? entry->payload.number : 0;
}

// A search written out as text: for every callback call the position and the
// list's numbers ('+' accepted, '-' not), then the result and the four slots.
// Automata built with `trace_callback` can be compared through it.
inline std::string *trace_sink = nullptr;

inline int trace_callback(quon_automaton_text *search, quon_automaton_text *,
                          quon_automaton_result *) {
    if (trace_sink == nullptr)
        return 0;
    *trace_sink += std::to_string(search->position) + ":";
    for (uint16_t k = 0; k < search->list_count; ++k) {
        *trace_sink += std::to_string(search->current_list[k].payload.number);
        *trace_sink += (k < 32 && (search->accepted_mask >> k) & 1) ? "+ " : "- ";
    }
    *trace_sink += "; ";
    return 0;
}

inline std::string trace(quon_automaton *automaton, std::string_view text) {
    std::string out;
    trace_sink = &out;
    quon_automaton_text record{};
    record.text = text.data();
    record.text_length = static_cast<uint16_t>(text.size());
    const int rc = quon_automaton_match(automaton, &record, nullptr);
    trace_sink = nullptr;
    out += "rc=" + std::to_string(rc) + " slots " + std::to_string(number_of(record.exact)) + " " +
           std::to_string(number_of(record.start)) + " " + std::to_string(number_of(record.end)) +
           " " + std::to_string(number_of(record.substring));
    return out;
}

} // namespace automaton_test
