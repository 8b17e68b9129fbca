// The module's knob values. For now the record holds the per-protocol and
// per-risk switch masks that the registry and the lifecycle read; the scalar
// and file-name knobs join it with the knob table.
#ifndef QUON_CORE_CONFIG_H
#define QUON_CORE_CONFIG_H

#include "quon/core/quon.h"

// Risk ids 0..60 have a bit each.
constexpr uint16_t quon_risk_mask_bits = 61;

struct quon_config {
    quon_bitmask enable;       // protocols that are detected at all
    quon_bitmask log;          // protocols whose events are logged
    quon_bitmask ip_list_load; // protocols whose built-in address list loads
    quon_bitmask monitoring;   // protocols kept under monitoring
    quon_bitmask risk;         // risks that may be raised
    quon_bitmask risk_info;    // risks whose note is stored
};

#endif
