// The knob table: every tunable of a detection module as a named row with its
// default, range, type and field in quon_config.
#ifndef QUON_CORE_KNOBS_H
#define QUON_CORE_KNOBS_H

#include "quon/core/config.h"
#include "quon/core/quon.h"

#include <cstddef>

enum quon_knob_type : uint32_t {
    QUON_KNOB_BOOL = 0,
    QUON_KNOB_INT = 1,
    QUON_KNOB_PROTOCOL_MASK = 2,
    QUON_KNOB_FILENAME = 3,
    QUON_KNOB_RISK_MASK = 4,
};

// Run after a successful set; a negative answer refuses the value.
using quon_knob_check_fn = int (*)(quon_module *module, void *field, const char *protocol,
                                   const char *parameter);

struct quon_knob {
    const char *protocol;      // scope; nullptr for global knobs
    const char *parameter;     // nullptr only in the end row
    const char *default_value; // nullptr: none
    const char *min;           // range texts of integer knobs, else nullptr
    const char *max;
    quon_knob_type type;
    size_t field;              // offset in quon_config
    quon_knob_check_fn check;  // may be nullptr
};

// The scope text of the four per-protocol mask rows.
inline constexpr const char *quon_any_protocol_scope = "$PROTO_NAME_OR_ID";

// The rows in table order, ended by a row whose parameter is nullptr.
const quon_knob *quon_knob_table();
size_t quon_knob_count();

#endif
