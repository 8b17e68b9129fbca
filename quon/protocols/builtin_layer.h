// The built-in dissectors as the engine sees them: their order of
// registration and the table (quon/core/protocol_layer.h) through which the
// engine reaches them.
#ifndef QUON_PROTOCOLS_BUILTIN_LAYER_H
#define QUON_PROTOCOLS_BUILTIN_LAYER_H

#include "quon/core/protocol_layer.h"

// Calls the registration function of every built-in dissector in the fixed
// order; empty slots register nothing.
void quon_register_builtin_dissectors(quon_module *module);
// Number of slots of that order, and the source stem of one of them.
uint32_t quon_builtin_dissector_slots(void);
const char *quon_builtin_dissector_stem(uint32_t position);
// The registration function of one slot (NULL past the last), so that the
// slots can be registered one at a time to see what each one adds.
using quon_dissector_registration_fn = void (*)(quon_module *module);
quon_dissector_registration_fn quon_builtin_dissector_registration(uint32_t position);

// The table of the built-in dissectors that quon_create_module installs.
extern const quon_protocol_layer quon_builtin_protocol_layer;

#endif
